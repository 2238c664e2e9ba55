#pragma once

// Small skin pictures for the rendering tests, and BMP files written from them.

#include <QImage>
#include <QString>
#include <filesystem>

#include "skin/skin_package.h"

namespace moltbell::test {

// The colour of the strokes of digit d in a test strip.
inline QRgb DigitColour(int d) { return qRgb(20 + 20 * d, 200 - 10 * d, 40 + d); }

// A LED strip of ten cells on fuchsia: in cell d every pixel but the cell's
// first column and the strip's bottom row has DigitColour(d). Columns beyond
// ten cells get `tailColour`.
inline QImage TestStrip(int cellWidth, int height, int extraColumns = 0, QRgb tailColour = qRgb(1, 2, 3),
                        QRgb background = kLedBackground) {
    QImage strip(cellWidth * 10 + extraColumns, height, QImage::Format_RGB32);
    strip.fill(background);
    for (int d = 0; d < 10; ++d)
        for (int x = 1; x < cellWidth; ++x)
            for (int y = 0; y < height - 1; ++y) strip.setPixel(d * cellWidth + x, y, DigitColour(d));
    for (int x = cellWidth * 10; x < strip.width(); ++x)
        for (int y = 0; y < height; ++y) strip.setPixel(x, y, tailColour);
    return strip;
}

inline QImage Plain(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

inline void SaveBmp(const QImage& image, const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    if (!image.save(QString::fromStdString(file.string()), "BMP")) throw std::runtime_error("cannot write bmp");
}

}  // namespace moltbell::test
