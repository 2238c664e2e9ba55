/*
 * Draws the Default skin and the small menu and tray images in code with QPainter. Every picture
 * is painted antialiased on a transparent premultiplied canvas. The skin pictures and the LED
 * strip are then flattened by FlattenOnKey to opaque RGB, where see-through pixels turn into the
 * magenta key colour, while the menu and tray images keep their alpha. Small images are drawn in a
 * 16-unit space scaled to the requested size. WriteDefaultSkin saves the flattened pictures and a
 * matching Skin.ini into a folder.
 */
#include "skin/artwork.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <system_error>

namespace moltbell::artwork {

namespace {

using Layout = DefaultSkinLayout;

// The colour FlattenOnKey writes for the see-through pixels of the flattened pictures.
constexpr QRgb kKey = qRgb(255, 0, 255);

const QColor kOutline(0x1b, 0x22, 0x2b);
const QColor kPanelTop(0x0f, 0x15, 0x1c);
const QColor kPanelBottom(0x22, 0x2d, 0x39);
const QColor kLit(0xe4, 0xf3, 0xff);
const QColor kUnlit(0x2b, 0x37, 0x44);
// Edge pixels of the outline are settled against this grey, which reads as a
// soft edge on light and dark desktops alike.
const QColor kEdgeBackdrop(0x80, 0x80, 0x80);

// The body is inset three pixels from every edge of the skin, leaving room for the two-pixel
// outline and its antialiased fringe.
const QRectF kBody(3, 3, Layout::kWidth - 6, Layout::kHeight - 6);
constexpr double kBodyRadius = 11;
// The LED display's glass, in skin pixels; PanelColourAtStripRow uses its top and height to match
// the strip to it.
const QRectF kPanel(27, 38, 54, 24);
constexpr double kPanelRadius = 5;

struct BodyColours {
    QColor light;
    QColor dark;
};

// Empty and any unlisted role share the grey-blue colours.
BodyColours ColoursOf(SkinRole role) {
    switch (role) {
    case SkinRole::Full:
        return {QColor(0x9c, 0xe6, 0x8f), QColor(0x2e, 0x9b, 0x47)};
    case SkinRole::Full2:
        return {QColor(0xff, 0x9a, 0x86), QColor(0xc4, 0x25, 0x22)};
    case SkinRole::Empty:
    default:
        return {QColor(0xc3, 0xd0, 0xe0), QColor(0x6c, 0x80, 0x99)};
    }
}

// Premultiplied, which FlattenOnKey's blending relies on: it adds the stored colour as it is,
// without multiplying it by alpha.
QImage TransparentCanvas(int width, int height) {
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    return canvas;
}

// Pixels more transparent than `threshold` become the key colour; the others
// are composited over `backdrop` (per row, so a gradient can be followed).
template <typename BackdropOfRow>
QImage FlattenOnKey(const QImage& drawing, int threshold, BackdropOfRow backdropOfRow) {
    // RGB32 holds no alpha, so every output pixel is either the key colour or fully composited.
    QImage flat(drawing.size(), QImage::Format_RGB32);
    for (int y = 0; y < drawing.height(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(drawing.constScanLine(y));
        QRgb* to = reinterpret_cast<QRgb*>(flat.scanLine(y));
        const QColor under = backdropOfRow(y);
        for (int x = 0; x < drawing.width(); ++x) {
            const int alpha = qAlpha(from[x]);
            // The threshold decides how much of the antialiased fringe survives: SkinPicture
            // passes 110, which drops the faint outer edge, and LedStrip passes 1, which keeps
            // every pixel that is not fully transparent.
            if (alpha < threshold) {
                to[x] = kKey;
                continue;
            }
            // Source-over with a premultiplied source: for example, red 100 at alpha 128 over grey
            // 128 gives 100 + 128 × 127 / 255 = 163 in integer arithmetic.
            auto over = [&](int premultiplied, int back) { return premultiplied + back * (255 - alpha) / 255; };
            to[x] = qRgb(over(qRed(from[x]), under.red()), over(qGreen(from[x]), under.green()),
                         over(qBlue(from[x]), under.blue()));
        }
    }
    return flat;
}

// Per-channel linear blend, where t 0 gives a and t 1 gives b; the result is opaque.
QColor Mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

QColor WithAlpha(QColor colour, int alpha) {
    colour.setAlpha(alpha);
    return colour;
}

// ---- the widget picture ---------------------------------------------------

void DrawBody(QPainter& p, const QPainterPath& body, const BodyColours& colours) {
    QLinearGradient fill(0, kBody.top(), 0, kBody.bottom());
    fill.setColorAt(0.0, colours.light);
    fill.setColorAt(1.0, colours.dark);
    p.fillPath(body, fill);

    // A soft light from the upper left.
    QRadialGradient gloss(kBody.left() + 22, kBody.top() + 6, 70);
    // The highlight fades from faint white at its centre to nothing at radius 70.
    gloss.setColorAt(0.0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillPath(body, gloss);
}

// The flap is clipped to the body so its corners stay inside the rounded outline; save and restore
// undo the clip and pens before the rims are drawn.
void DrawFlap(QPainter& p, const QPainterPath& body, const BodyColours& colours) {
    const QPointF left(kBody.left() + 3, kBody.top() + 5);
    const QPointF tip(kBody.center().x(), kPanel.top() - 3);
    const QPointF right(kBody.right() - 3, kBody.top() + 5);

    QPainterPath flap;
    flap.moveTo(kBody.topLeft());
    flap.lineTo(left);
    flap.lineTo(tip);
    flap.lineTo(right);
    flap.lineTo(kBody.topRight());
    flap.closeSubpath();
    p.save();
    p.setClipPath(body);
    p.fillPath(flap, QColor(255, 255, 255, 38));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(WithAlpha(colours.dark.darker(170), 200), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A dark crease with a light line just below it, which together read as a fold.
    p.drawPolyline(QPolygonF({left, tip, right}));
    p.setPen(QPen(QColor(255, 255, 255, 90), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({left + QPointF(0, 1.5), tip + QPointF(0, 1.6), right + QPointF(0, 1.5)}));
    p.restore();
}

void DrawPanel(QPainter& p) {
    // A light rim below and a dark one around make the panel look set in.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 110), 1.2));
    // The rim is widened more at the bottom (1.4) than at the top (0.6), so its light shows mostly
    // below the panel.
    p.drawRoundedRect(kPanel.adjusted(-1.2, -0.6, 1.2, 1.4), kPanelRadius + 1, kPanelRadius + 1);
    QLinearGradient glass(0, kPanel.top(), 0, kPanel.bottom());
    glass.setColorAt(0.0, kPanelTop);
    glass.setColorAt(1.0, kPanelBottom);
    p.setBrush(glass);
    p.setPen(QPen(QColor(0x0a, 0x0e, 0x12), 1.0));
    p.drawRoundedRect(kPanel, kPanelRadius, kPanelRadius);
}

void DrawRims(QPainter& p, const QPainterPath& body) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 130), 1.2));
    // Inset and radius shrink by the same 1.7, so the highlight follows the outline's curve; the
    // outline is drawn last so it covers the edges of the fills.
    p.drawRoundedRect(kBody.adjusted(1.7, 1.7, -1.7, -1.7), kBodyRadius - 1.7, kBodyRadius - 1.7);
    p.setPen(QPen(kOutline, 2.0));
    p.drawPath(body);
}

// ---- the LED strip --------------------------------------------------------

// Segments a to g of a seven-segment digit, one bit each (a = bit 0).
constexpr std::array<unsigned, 10> kSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// The segments on the pixel grid of a 9 x 16 glyph: two pixels thick, with a
// notch at each corner, so the digits stay crisp at this small size.
struct SegmentRect {
    // Pixel offsets and sizes inside the glyph.
    int x, y, w, h;
};
constexpr std::array<SegmentRect, 7> kSegmentRects = {{
    {2, 0, 5, 2},   // a
    {7, 2, 2, 5},   // b
    {7, 9, 2, 5},   // c
    {2, 14, 5, 2},  // d
    {0, 9, 2, 5},   // e
    {0, 2, 2, 5},   // f
    {2, 7, 5, 2},   // g
}};
// Offset of the glyph inside its cell.
constexpr int kGlyphLeft = 1;
constexpr int kGlyphTop = 1;

// All seven segments are drawn every time, the unlit ones in kUnlit, so a digit keeps the dim
// shape of the others around it.
void DrawSegments(QPainter& p, int cellLeft, int cellTop, unsigned litSegments) {
    for (size_t s = 0; s < kSegmentRects.size(); ++s) {
        const SegmentRect& r = kSegmentRects[s];
        // Bit s of litSegments lights segment s of kSegmentRects, in the order a to g.
        const bool lit = (litSegments >> s) & 1U;
        p.fillRect(cellLeft + kGlyphLeft + r.x, cellTop + kGlyphTop + r.y, r.w, r.h, lit ? kLit : kUnlit);
    }
}

QColor PanelColourAtStripRow(int row) {
    // Maps a strip row to where it lands on the panel: a row at skin y 50 gives t = (50.5 − 38) /
    // 24 ≈ 0.52. Clamping gives rows outside the panel its end colours.
    const double t = (Layout::kLedY + row + 0.5 - kPanel.top()) / kPanel.height();
    return Mix(kPanelTop, kPanelBottom, std::clamp(t, 0.0, 1.0));
}

// ---- small images ---------------------------------------------------------

QPainterPath Envelope(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// The V of the flap reaches 55% of the way down the envelope.
void DrawSmallEnvelope(QPainter& p, const QRectF& r, const QColor& light, const QColor& dark, const QColor& line) {
    QLinearGradient fill(0, r.top(), 0, r.bottom());
    fill.setColorAt(0, light);
    fill.setColorAt(1, dark);
    p.setPen(QPen(line, 1.0));
    p.setBrush(fill);
    p.drawPath(Envelope(r, 1.5));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(line, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(r.left() + 1, r.top() + 1), QPointF(r.center().x(), r.top() + r.height() * 0.55),
                              QPointF(r.right() - 1, r.top() + 1)}));
}

// The stand is drawn first so that the frame drawn after it covers its top.
void DrawMonitor(QPainter& p, const QColor& light, const QColor& dark) {
    const QColor frame(0x3a, 0x42, 0x4e);
    // The stand is lighter than the frame so that it shows on dark menus too.
    p.setPen(QPen(frame, 1.0));
    p.setBrush(QColor(0x7a, 0x84, 0x92));
    p.drawRect(QRectF(6.5, 11.5, 3, 2.5));
    p.drawRoundedRect(QRectF(3.5, 13.5, 9, 2), 1, 1);
    p.setPen(QPen(frame.darker(130), 1.0));
    p.setBrush(QColor(0x5a, 0x64, 0x72));
    p.drawRoundedRect(QRectF(0.5, 1.5, 15, 11), 1.5, 1.5);
    QLinearGradient screen(0, 3, 0, 11);
    screen.setColorAt(0, light);
    screen.setColorAt(1, dark);
    p.setPen(Qt::NoPen);
    p.setBrush(screen);
    p.drawRect(QRectF(2, 3, 12, 8));
    p.setBrush(QColor(255, 255, 255, 90));
    // A translucent white band across the top two units of the screen, as glare.
    p.drawRect(QRectF(2, 3, 12, 2));
}

void DrawCheckEnvelope(QPainter& p) {
    // The envelope fills the lower half, with a red arrow above it whose point dips into its top.
    DrawSmallEnvelope(p, QRectF(0.5, 7.5, 15, 8), QColor(0xfb, 0xfb, 0xf6), QColor(0xd6, 0xdb, 0xe2),
                      QColor(0x4a, 0x52, 0x60));
    const QColor red(0xdc, 0x3a, 0x2c);
    p.setPen(QPen(red.darker(160), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.setBrush(red);
    p.drawPolygon(QPolygonF({QPointF(6, 0.5), QPointF(10, 0.5), QPointF(10, 3.5), QPointF(13, 3.5), QPointF(8, 8.5),
                             QPointF(3, 3.5), QPointF(6, 3.5)}));
}

void DrawWindow(QPainter& p) {
    p.setPen(QPen(QColor(0x2f, 0x3d, 0x52), 1.0));
    p.setBrush(QColor(0xfa, 0xfb, 0xfd));
    // Coordinates ending in .5 put one-unit lines on pixel centres, which keeps them sharp at 16
    // pixels.
    p.drawRect(QRectF(0.5, 1.5, 15, 13));
    QLinearGradient title(0, 2, 0, 5);
    title.setColorAt(0, QColor(0x6c, 0xa6, 0xf0));
    title.setColorAt(1, QColor(0x2f, 0x6c, 0xc8));
    p.setPen(Qt::NoPen);
    p.setBrush(title);
    // The title bar, then a small white box at its right end and three grey text lines below it.
    p.drawRect(QRectF(1, 2, 14, 3.5));
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawRect(QRectF(12, 3, 2, 1.5));
    p.setBrush(QColor(0xc8, 0xd2, 0xde));
    p.drawRect(QRectF(2.5, 7, 7, 1));
    p.drawRect(QRectF(2.5, 9, 10, 1));
    p.drawRect(QRectF(2.5, 11, 8, 1));
}

void DrawFolder(QPainter& p) {
    const QColor edge(0x9a, 0x6e, 0x12);
    p.setPen(QPen(edge, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.setBrush(QColor(0xe8, 0xb0, 0x3c));
    // The back with its tab; the lighter front face drawn next overlaps it from y 6.5 down.
    p.drawPolygon(QPolygonF({QPointF(0.5, 2.5), QPointF(5.5, 2.5), QPointF(7, 4.5), QPointF(15.5, 4.5),
                             QPointF(15.5, 14.5), QPointF(0.5, 14.5)}));
    QLinearGradient front(0, 6, 0, 14);
    front.setColorAt(0, QColor(0xff, 0xdc, 0x7a));
    front.setColorAt(1, QColor(0xf2, 0xbc, 0x48));
    p.setBrush(front);
    p.drawPolygon(QPolygonF({QPointF(0.5, 14.5), QPointF(2, 6.5), QPointF(15.5, 6.5), QPointF(15.5, 14.5)}));
}

void DrawCheckList(QPainter& p) {
    p.setPen(QPen(QColor(0x6a, 0x72, 0x80), 1.0));
    p.setBrush(QColor(0xfd, 0xfd, 0xfb));
    p.drawRect(QRectF(2.5, 0.5, 11, 15));
    const QColor green(0x2e, 0x9b, 0x47);
    for (int row = 0; row < 3; ++row) {
        // Three rows four units apart, each a green tick followed by a grey bar.
        const double y = 4 + row * 4;
        p.setPen(QPen(green, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(4, y), QPointF(5.2, y + 1.3), QPointF(7.2, y - 1.4)}));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x9a, 0xa4, 0xb2));
        p.drawRect(QRectF(8.5, y - 0.5, 4, 1));
    }
}

}  // namespace

QImage SkinPicture(SkinRole role) {
    const BodyColours colours = ColoursOf(role);
    QImage drawing = TransparentCanvas(Layout::kWidth, Layout::kHeight);
    {
        // The painter lives in its own block so that it has finished before FlattenOnKey reads the
        // pixels.
        QPainter p(&drawing);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath body;
        body.addRoundedRect(kBody, kBodyRadius, kBodyRadius);
        DrawBody(p, body, colours);
        DrawFlap(p, body, colours);
        // Rims come before the panel, so the panel and its own rim sit on top of the body's
        // highlight.
        DrawRims(p, body);
        DrawPanel(p);
        // An idle display: the unlit segments where a single digit stands.
        if (role == SkinRole::Empty) DrawSegments(p, Layout::kLedX, Layout::kLedY, 0);
    }
    // One grey backdrop for every row: the edge pixels the 110 threshold keeps are blended toward
    // grey.
    return FlattenOnKey(drawing, 110, [](int) { return kEdgeBackdrop; });
}

QImage LedStrip() {
    // Ten cells side by side, digit d starting at x d × kCellWidth; drawn without antialiasing, so
    // segment edges fall on exact pixels.
    QImage drawing = TransparentCanvas(10 * Layout::kCellWidth, Layout::kCellHeight);
    {
        QPainter p(&drawing);
        for (int digit = 0; digit < 10; ++digit) DrawSegments(p, digit * Layout::kCellWidth, 0, kSegments[static_cast<size_t>(digit)]);
    }
    // Each row is blended over the panel colour at its height, and pixels between segments become
    // the key colour.
    return FlattenOnKey(drawing, 1, PanelColourAtStripRow);
}

std::string SkinIni() {
    // Led_X, Led_Y and Center come from the same layout constants the pictures are drawn with, so
    // the digits land on the drawn panel.
    return "[Config]\n"
           "Led_X=" + std::to_string(Layout::kLedX) + "\n"
           "Led_Y=" + std::to_string(Layout::kLedY) + "\n"
           "Center=" + std::string(Layout::kCenter ? "1" : "0") + "\n"
           "\n"
           "[About]\n"
           "skinname=Default\n"
           "author=The Moltbell developers\n";
}

bool WriteDefaultSkin(const std::filesystem::path& folder, std::string& error) {
    std::error_code ec;
    // Also succeeds without an error when the folder already exists.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot create " + folder.string() + ": " + ec.message();
        return false;
    }
    // Opened in binary mode so the text is written byte for byte; the stream is checked after
    // close, so a failed flush is caught too.
    std::ofstream ini(folder / "Skin.ini", std::ios::binary | std::ios::trunc);
    ini << SkinIni();
    ini.close();
    if (!ini) {
        error = "cannot write " + (folder / "Skin.ini").string();
        return false;
    }
    // Every picture is drawn here, before any bitmap is saved.
    const std::pair<const char*, QImage> bitmaps[] = {
        {"Led.bmp", LedStrip()},
        {"Empty.bmp", SkinPicture(SkinRole::Empty)},
        {"Full.bmp", SkinPicture(SkinRole::Full)},
        {"Full2.bmp", SkinPicture(SkinRole::Full2)},
    };
    // The first failure stops the loop and leaves Skin.ini and any bitmaps written before it in
    // place.
    for (const auto& [name, image] : bitmaps) {
        const std::filesystem::path file = folder / name;
        // Converted to 24-bit RGB before it is saved as BMP.
        if (!image.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(file.string()), "BMP")) {
            error = "cannot write " + file.string();
            return false;
        }
    }
    return true;
}

QImage MenuImage(int index, int size) {
    // An index outside 0 to kMenuImageCount − 1, or a size of 0 or less, gives a null image.
    if (index < 0 || index >= kMenuImageCount || size <= 0) return {};
    QImage image = TransparentCanvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Every small image is drawn in a 16 × 16 space; at size 32, each unit becomes two pixels.
    p.scale(size / 16.0, size / 16.0);
    switch (index) {
    case 0: DrawCheckEnvelope(p); break;
    case 1: DrawWindow(p); break;
    case 2: DrawFolder(p); break;
    case 3: DrawCheckList(p); break;
    case 4: DrawMonitor(p, QColor(0x8c, 0xf0, 0x9a), QColor(0x1f, 0x9a, 0x3e)); break;
    // Index 4 gets the green monitor; 5 and any other valid index past 4 get the red one.
    default: DrawMonitor(p, QColor(0xff, 0x94, 0x86), QColor(0xc0, 0x23, 0x1b)); break;
    }
    return image;
}

QImage TrayEnvelope(TrayState state, int size) {
    if (size <= 0) return {};
    // Full and Full2 map to their own skin roles, and every other state to Empty's colours.
    SkinRole role = state == TrayState::Full ? SkinRole::Full : state == TrayState::Full2 ? SkinRole::Full2 : SkinRole::Empty;
    const BodyColours colours = ColoursOf(role);
    QImage image = TransparentCanvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    DrawSmallEnvelope(p, QRectF(0.5, 2.5, 15, 11), colours.light, colours.dark, kOutline);
    return image;
}

QImage WarningMark(int size) {
    if (size <= 0) return {};
    QImage image = TransparentCanvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    p.setPen(QPen(QColor(0x5a, 0x08, 0x08), 1.2));
    p.setBrush(QColor(0xd9, 0x21, 0x1c));
    p.drawEllipse(QRectF(0.8, 0.8, 14.4, 14.4));
    // The "!" as two shapes: no font is needed.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The "!" is a rounded bar for the stroke and a disc for the dot.
    p.drawRoundedRect(QRectF(6.7, 3.0, 2.6, 6.8), 1.1, 1.1);
    p.drawEllipse(QRectF(6.7, 10.9, 2.6, 2.6));
    return image;
}

QRect WarningMarkPlace(const QSize& picture) {
    // The mark is half the picture's smaller side, at most 20 pixels: for 64 × 64 that is 20 at
    // (43, 43), for 16 × 16 it is 8 at (7, 7), and below 16 there is no mark.
    const int size = std::min(20, std::min(picture.width(), picture.height()) / 2);
    if (size < 8) return {};
    return QRect(picture.width() - size - 1, picture.height() - size - 1, size, size);
}

void DrawWarningMark(QImage& picture) {
    const QRect place = WarningMarkPlace(picture.size());
    if (place.isEmpty()) return;
    // The loop below writes 32-bit pixels directly, so the picture must be RGB32 first.
    if (picture.format() != QImage::Format_RGB32) picture = picture.convertToFormat(QImage::Format_RGB32);
    // The top-left pixel is taken as the picture's see-through colour; its alpha bits are forced
    // on, so comparisons ignore them.
    const QRgb key = picture.pixel(0, 0) | 0xff000000u;
    const QImage mark = WarningMark(place.width());
    for (int y = 0; y < mark.height(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(mark.constScanLine(y));
        QRgb* to = reinterpret_cast<QRgb*>(picture.scanLine(place.top() + y)) + place.left();
        for (int x = 0; x < mark.width(); ++x) {
            const int alpha = qAlpha(from[x]);
            if (alpha == 0) continue;
            const bool overKey = (to[x] | 0xff000000u) == key;
            // Faint fringe pixels over see-through areas are dropped rather than left as grey
            // specks.
            if (overKey && alpha < 128) continue;
            // Over the see-through colour the mark's edge counts as opaque.
            const QRgb under = overKey ? qRgb(0x80, 0x80, 0x80) : to[x];
            auto over = [&](int premultiplied, int back) { return premultiplied + back * (255 - alpha) / 255; };
            QRgb result = qRgb(over(qRed(from[x]), qRed(under)), over(qGreen(from[x]), qGreen(under)),
                               over(qBlue(from[x]), qBlue(under)));
            // Flipping the lowest red bit keeps a blended pixel from landing exactly on the
            // see-through colour and becoming a hole.
            if ((result | 0xff000000u) == key) result = qRgb(qRed(result) ^ 1, qGreen(result), qBlue(result));
            to[x] = result;
        }
    }
}

QImage WithWarningMark(const QImage& trayImage) {
    if (trayImage.isNull()) return trayImage;
    QImage marked = trayImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The mark is five eighths of the width and at least 8 pixels: 16 gives 10 and 48 gives 30. It
    // is placed flush with the bottom-right corner.
    const int size = std::max(8, marked.width() * 5 / 8);
    QPainter p(&marked);
    // Drawn with the painter's default source-over mode, so the tray image keeps its alpha around
    // the mark.
    p.drawImage(QPoint(marked.width() - size, marked.height() - size), WarningMark(size));
    return marked;
}

}  // namespace moltbell::artwork
