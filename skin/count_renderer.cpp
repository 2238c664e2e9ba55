#include "skin/count_renderer.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace moltbell {

namespace {

constexpr QRgb kRgbMask = 0x00FFFFFF;

QImage AsRgb32(const QImage& image) {
    return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

// Block copy of a w x h rectangle from (sx, sy) in src to (dx, dy) in dst,
// clipped to both images. Positions are wide so that no skin value can
// overflow them.
void CopyRect(const QImage& src, long long sx, long long sy, long long w, long long h, QImage& dst, long long dx,
              long long dy) {
    // Clip against the source, then against the destination, moving both ends.
    long long left = std::max({0LL, -sx, -dx});
    long long top = std::max({0LL, -sy, -dy});
    long long right = std::min({w, src.width() - sx, dst.width() - dx});
    long long bottom = std::min({h, src.height() - sy, dst.height() - dy});
    if (left >= right || top >= bottom) return;
    size_t bytes = static_cast<size_t>(right - left) * sizeof(QRgb);
    for (long long y = top; y < bottom; ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(src.constScanLine(static_cast<int>(sy + y))) + sx + left;
        QRgb* to = reinterpret_cast<QRgb*>(dst.scanLine(static_cast<int>(dy + y))) + dx + left;
        std::memcpy(to, from, bytes);
    }
}

}  // namespace

const QImage& TCountRenderer::Render(int count, const QImage& picture) {
    base_ = picture.isNull() ? QImage() : AsRgb32(picture).copy();
    if (count == 0) return base_;

    const std::string text = std::to_string(count);
    const long long n = static_cast<long long>(text.size());
    const long long offset = skin_.CenterDigits ? ((n - 1) * skin_.DigitWidth) / 2 : 0;

    draw_ = QImage(skin_.ImaLED.size(), QImage::Format_RGB32);
    if (draw_.isNull()) return base_;  // no LED strip: no digits
    draw_.fill(kLedBackground);
    for (long long i = 0; i < n; ++i) {
        char c = text[static_cast<size_t>(i)];
        if (c >= '0' && c <= '9') DrawLedDigit(static_cast<int>(i * skin_.DigitWidth), c - '0');
    }
    DrawDigitsTransparent(static_cast<long long>(skin_.LedX) - offset, skin_.LedY);
    return base_;
}

void TCountRenderer::DrawLedDigit(int X, int Digit) {
    if (Digit < 0 || Digit > 9 || draw_.isNull() || skin_.ImaLED.isNull()) return;
    const long long width = skin_.DigitWidth;
    CopyRect(AsRgb32(skin_.ImaLED), Digit * width, 0, width, skin_.DigitHeight, draw_, X, 0);
}

// Every pixel of the bottom-left pixel's colour is left out; with a fuchsia
// strip that drops both the cell backgrounds and the unused columns.
void TCountRenderer::DrawDigitsTransparent(long long left, long long top) {
    if (base_.isNull()) return;
    const QRgb key = draw_.pixel(0, draw_.height() - 1) & kRgbMask;
    const long long x0 = std::max(0LL, -left);
    const long long x1 = std::min<long long>(draw_.width(), base_.width() - left);
    const long long y0 = std::max(0LL, -top);
    const long long y1 = std::min<long long>(draw_.height(), base_.height() - top);
    for (long long y = y0; y < y1; ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(draw_.constScanLine(static_cast<int>(y)));
        QRgb* to = reinterpret_cast<QRgb*>(base_.scanLine(static_cast<int>(top + y)));
        for (long long x = x0; x < x1; ++x) {
            if ((from[x] & kRgbMask) != key) to[left + x] = from[x];
        }
    }
}

}  // namespace moltbell
