#pragma once

// The outline of a picture as a window region: the horizontal runs of pixels
// whose colour (RGB) differs from the top-left pixel's, a run ending at a
// pixel of that colour or at the picture's right edge. Rows with the same runs
// as the row above share one band, the banded form QRegion keeps, so the
// region is handed over in one piece (QRegion::setRects) with no per-run
// allocation or union.
//
// At most kMaxOutlineRects rectangles are followed exactly; past that the
// remaining rows are covered whole, so no picture can make the outline cost
// more than a few megabytes. An empty picture, or one without any pixel of
// another colour, gives an empty region.

#include <QImage>
#include <QPoint>
#include <QRegion>

namespace moltbell {

inline constexpr int kMaxOutlineRects = 1 << 18;

QRegion PictureOutline(const QImage& picture, QPoint origin);

// The same see-through pixels as alpha, for a compositor to show the desktop
// through: the picture in premultiplied ARGB with every pixel of the
// top-left colour (RGB) fully transparent and every other pixel opaque. A
// picture of that colour alone, which has no outline, is opaque all over, as
// a window without an outline is shown whole. Null for an empty picture.
QImage SeeThroughPicture(const QImage& picture);

}  // namespace moltbell
