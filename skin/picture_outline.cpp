#include "skin/picture_outline.h"

#include <algorithm>
#include <vector>

namespace moltbell {

namespace {

constexpr QRgb kRgbMask = 0x00FFFFFF;

// Pixels are compared as colours: RGB only, whatever the picture's format.
QImage AsPixels(const QImage& picture) {
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return picture;
    default:
        return picture.convertToFormat(QImage::Format_ARGB32);
    }
}

// Appends the runs of one row: pixels of another colour than `key`, each run
// ended by a key pixel or by the right edge.
void CollectRuns(const QRgb* line, int width, QRgb key, QPoint origin, int y, std::vector<QRect>& row) {
    int start = -1;
    for (int x = 0; x < width; ++x) {
        bool transparent = (line[x] & kRgbMask) == key;
        if (start < 0 && !transparent) {
            start = x;
        } else if (start >= 0 && transparent) {
            row.emplace_back(origin.x() + start, origin.y() + y, x - start, 1);
            start = -1;
        }
    }
    if (start >= 0) row.emplace_back(origin.x() + start, origin.y() + y, width - start, 1);
}

bool SameSpans(const QRect* band, const std::vector<QRect>& row) {
    return std::equal(row.begin(), row.end(), band,
                      [](const QRect& a, const QRect& b) { return a.left() == b.left() && a.width() == b.width(); });
}

}  // namespace

QRegion PictureOutline(const QImage& picture, QPoint origin) {
    if (picture.isNull()) return {};
    const QImage pixels = AsPixels(picture);
    const QRgb key = pixels.pixel(0, 0) & kRgbMask;
    const int width = pixels.width();
    const int height = pixels.height();

    // Rows with the same runs as the row above extend its band, which is the
    // banded y-x form QRegion::setRects expects.
    std::vector<QRect> rects;
    std::vector<QRect> row;
    size_t bandStart = 0;
    int bandLastRow = -2;
    for (int y = 0; y < height; ++y) {
        row.clear();
        CollectRuns(reinterpret_cast<const QRgb*>(pixels.constScanLine(y)), width, key, origin, y, row);
        if (row.empty()) continue;
        size_t bandSize = rects.size() - bandStart;
        if (bandLastRow == y - 1 && bandSize == row.size() && SameSpans(rects.data() + bandStart, row)) {
            for (size_t i = bandStart; i < rects.size(); ++i) rects[i].setBottom(rects[i].bottom() + 1);
        } else if (rects.size() + row.size() > static_cast<size_t>(kMaxOutlineRects)) {
            // Too intricate to follow: the remaining rows are shown whole.
            const QRect rest(origin.x(), origin.y() + y, width, height - y);
            if (bandLastRow == y - 1 && bandSize == 1 && rects.back().left() == rest.left() &&
                rects.back().width() == rest.width())
                rects.back().setBottom(rest.bottom());
            else
                rects.push_back(rest);
            break;
        } else {
            bandStart = rects.size();
            rects.insert(rects.end(), row.begin(), row.end());
        }
        bandLastRow = y;
    }
    QRegion region;
    if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

QImage SeeThroughPicture(const QImage& picture) {
    if (picture.isNull()) return {};
    // Colours compared as the outline compares them; once every pixel is
    // either opaque or clear, the premultiplied form holds the same values.
    QImage painted = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = painted.pixel(0, 0) & kRgbMask;
    bool shown = false;
    for (int y = 0; y < painted.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(painted.scanLine(y));
        for (int x = 0; x < painted.width(); ++x) {
            const bool clear = (line[x] & kRgbMask) == key;
            line[x] = clear ? 0 : line[x] | 0xFF000000;
            shown = shown || !clear;
        }
    }
    // A picture of the see-through colour alone has no outline, and a window
    // without one shows its whole rectangle: so does the picture, rather
    // than nothing over a compositor and black without one.
    if (!shown) painted.fill(key | 0xFF000000);
    painted.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return painted;
}

}  // namespace moltbell
