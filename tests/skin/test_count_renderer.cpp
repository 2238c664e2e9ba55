/*
 * Checks TCountRenderer pixel by pixel against an expectation built independently. Expected paints
 * each digit's test-cell strokes onto a copy of the picture, and SamePixels compares colours while
 * ignoring alpha. Each test builds a skin with SkinWith from a TestStrip, whose cells carry
 * DigitColour strokes, then constructs a renderer and calls Render. Some tests also inspect the
 * renderer's ImaDraw buffer afterwards, or call DrawLedDigit once a Render has set that buffer up.
 * Every test calls test::QtTestApp() before it touches any image.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "skin/count_renderer.h"
#include "support/qt_test_app.h"
#include "skin/skin_fixtures.h"

namespace moltbell {
namespace {

using test::DigitColour;
using test::Plain;
using test::TestStrip;

// Background of the test pictures; its red of 10 is below the red of every DigitColour (at least
// 20), so any wrongly copied stroke shows up as a difference.
constexpr QRgb kPaper = qRgb(10, 20, 30);

// What the widget must show: the picture with, for every digit character i,
// the strokes of that digit's test cell at (left + i * cell, top), clipped.
QImage Expected(const QImage& picture, const std::string& digits, int cellWidth, int cellHeight, long long left,
                long long top) {
    // Works on an RGB32 copy, so the caller's picture stays untouched and setPixel takes plain RGB
    // values.
    QImage expected = picture.convertToFormat(QImage::Format_RGB32);
    for (size_t i = 0; i < digits.size(); ++i) {
        // Non-digit characters such as the '-' of a negative count take a cell position but draw
        // nothing: "-45" at left 10 with 10-pixel cells puts '4' at 20 and '5' at 30.
        if (digits[i] < '0' || digits[i] > '9') continue;
        // Mirrors TestStrip: column 0 of each cell and the bottom row are background, which the
        // renderer treats as transparent, so they never change the picture.
        for (int x = 1; x < cellWidth; ++x)
            for (int y = 0; y < cellHeight - 1; ++y) {
                // Computed in long long so that a left of -7, or one far outside the picture, is
                // only clipped here and cannot wrap around.
                long long px = left + static_cast<long long>(i) * cellWidth + x, py = top + y;
                if (px >= 0 && py >= 0 && px < expected.width() && py < expected.height())
                    expected.setPixel(static_cast<int>(px), static_cast<int>(py), DigitColour(digits[i] - '0'));
            }
    }
    return expected;
}

// Reports the first differing pixel, which says more than "images differ".
::testing::AssertionResult SamePixels(const QImage& actual, const QImage& expected) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << " instead of "
                                             << expected.width() << "x" << expected.height();
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if ((actual.pixel(x, y) & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF))
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                                     << actual.pixel(x, y) << " instead of " << expected.pixel(x, y);
    return ::testing::AssertionSuccess();
}

TSkinPackage SkinWith(const QImage& strip, int ledX, int ledY, bool center) {
    TSkinPackage skin;
    skin.ImaLED = strip;
    // Integer division: a 105-pixel strip still gives 10-pixel cells, and a 7-pixel strip gives 0,
    // which the renderer must cope with.
    skin.DigitWidth = strip.width() / 10;
    skin.DigitHeight = strip.height();
    skin.LedX = ledX;
    skin.LedY = ledY;
    skin.CenterDigits = center;
    return skin;
}

// One row of the placement table: the count to show, the cell width of its strip, the skin's Led_X
// and Led_Y, and where the first cell must start.
struct PlacementCase {
    const char* what;
    int count;
    int cellWidth;
    bool center;
    int ledX, ledY;
    long long expectedLeft;  // where the first digit's cell starts
};

TEST(CountRenderer, DigitsGoWhereTheSkinSays) {
    test::QtTestApp();
    // Centred counts must start at LedX minus half of (digits - 1) cells, rounded down. For
    // example, 42 with 9-pixel cells at 30 gives 30 - 9/2 = 26, 1234 gives 30 - 27/2 = 17, and 987
    // centred at 3 gives 3 - 10 = -7. Uncentred counts start at LedX, and a single digit sits at
    // LedX either way.
    const PlacementCase cases[] = {
        {"one digit, not centred", 7, 10, false, 20, 5, 20},
        {"one digit, centred: the same place", 7, 10, true, 20, 5, 20},
        {"12 centred with 10-pixel cells", 12, 10, true, 20, 5, 15},
        {"12 not centred", 12, 10, false, 20, 5, 20},
        {"two digits centred, 9-pixel cells", 42, 9, true, 30, 2, 26},
        {"three digits centred, 9-pixel cells", 123, 9, true, 30, 2, 21},
        {"four digits centred, 9-pixel cells", 1234, 9, true, 30, 2, 17},
        {"no Led_X and Led_Y: the top-left corner", 5, 10, false, 0, 0, 0},
        {"ten digits use all ten cells", 1234567890, 6, false, 0, 0, 0},
        {"clipped at the right edge", 987, 10, false, 65, 3, 65},
        {"clipped at the left edge", 987, 10, true, 3, 3, -7},
        {"clipped at the bottom edge", 55, 10, false, 10, 20, 10},
        {"clipped above the top edge", 55, 10, false, 10, -8, 10},
        {"a minus sign leaves its cell empty", -45, 10, false, 10, 5, 10},
    };
    // The picture is 80 x 30: cells from 65 run past x = 80, and 14-row cells at LedY 20 run past
    // y = 30, so those cases exercise clipping.
    const QImage picture = Plain(80, 30, kPaper);
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Fourteen rows, the same cell height that is passed to Expected.
        const QImage strip = TestStrip(c.cellWidth, 14);
        TSkinPackage skin = SkinWith(strip, c.ledX, c.ledY, c.center);
        TCountRenderer renderer(skin);
        // Render returns a reference into the renderer, so it is compared before the renderer goes
        // out of scope at the end of the iteration.
        const QImage& composed = renderer.Render(c.count, picture);
        EXPECT_TRUE(SamePixels(composed, Expected(picture, std::to_string(c.count), c.cellWidth, 14, c.expectedLeft,
                                                  c.ledY)));
    }
}

TEST(CountRenderer, CountZeroIsThePictureAlone) {
    test::QtTestApp();
    TSkinPackage skin = SkinWith(TestStrip(10, 14), 5, 5, true);
    TCountRenderer renderer(skin);
    QImage picture = Plain(40, 20, kPaper);
    picture.setPixel(3, 3, qRgb(255, 255, 255));
    // Count 0 must give back the picture exactly, including the white marker pixel.
    EXPECT_TRUE(SamePixels(renderer.Render(0, picture), picture));
    // The skin picture itself is never drawn on.
    renderer.Render(8, picture);
    // With Led_X 5 and Led_Y 5, digit 8's first stroke column lands at (6, 5); it must still be
    // paper, so Render drew on its own copy.
    EXPECT_EQ(picture.pixel(6, 5) & 0xFFFFFF, kPaper & 0xFFFFFF);
}

TEST(CountRenderer, ColumnsBeyondTenCellsAreNeverCopied) {
    test::QtTestApp();
    // 105 x 14: cells are 10 x 14 and the last five columns carry a colour that
    // must not reach the picture, even with all ten cells in use.
    const QImage strip = TestStrip(10, 14, 5, qRgb(1, 2, 3));
    TSkinPackage skin = SkinWith(strip, 0, 0, false);
    ASSERT_EQ(skin.DigitWidth, 10);
    TCountRenderer renderer(skin);
    const QImage picture = Plain(120, 20, kPaper);
    const QImage& composed = renderer.Render(1234567890, picture);
    EXPECT_TRUE(SamePixels(composed, Expected(picture, "1234567890", 10, 14, 0, 0)));
    // ImaDraw has the strip's full 105-pixel width, yet its five extra columns must hold the LED
    // background, not the tail colour.
    EXPECT_EQ(renderer.ImaDraw().size(), strip.size());
    for (int x = 100; x < 105; ++x) EXPECT_EQ(renderer.ImaDraw().pixel(x, 0) & 0xFFFFFF, kLedBackground & 0xFFFFFF);
}

TEST(CountRenderer, TheBottomLeftPixelIsTheTransparentColour) {
    test::QtTestApp();
    // A strip drawn on black instead of fuchsia: black drops out, and the
    // fuchsia right of the digit is what gets drawn.
    const QImage strip = TestStrip(10, 14, 0, 0, qRgb(0, 0, 0));
    TSkinPackage skin = SkinWith(strip, 0, 0, false);
    TCountRenderer renderer(skin);
    const QImage& composed = renderer.Render(7, Plain(100, 14, kPaper));
    // Column 0 of cell 7 is black, the transparent colour here, so the paper shows through.
    EXPECT_EQ(composed.pixel(0, 0) & 0xFFFFFF, kPaper & 0xFFFFFF);
    EXPECT_EQ(composed.pixel(1, 0) & 0xFFFFFF, DigitColour(7) & 0xFFFFFF);
    // (15, 5) lies outside the one drawn cell; the drawing area there holds the LED background,
    // which is not black, so it is painted over the paper.
    EXPECT_EQ(composed.pixel(15, 5) & 0xFFFFFF, kLedBackground & 0xFFFFFF);
}

TEST(CountRenderer, DrawLedDigitIsAPlainClippedBlockCopy) {
    test::QtTestApp();
    TSkinPackage skin = SkinWith(TestStrip(10, 14), 0, 0, false);
    TCountRenderer renderer(skin);
    // Render sets up ImaDraw, which DrawLedDigit draws into; it also puts digit 1 in the first
    // cell.
    renderer.Render(1, Plain(10, 10, kPaper));  // sets up ImaDraw
    renderer.DrawLedDigit(95, 3);               // half outside: clipped
    renderer.DrawLedDigit(0, 10);               // no such digit
    renderer.DrawLedDigit(0, -1);
    const QImage& draw = renderer.ImaDraw();
    // The cell at 95 would span columns 95 to 104, so only columns up to 99 of the 100-pixel
    // buffer are copied.
    EXPECT_EQ(draw.pixel(96, 0) & 0xFFFFFF, DigitColour(3) & 0xFFFFFF);
    EXPECT_EQ(draw.pixel(95, 0) & 0xFFFFFF, kLedBackground & 0xFFFFFF);  // the cell's own first column
    EXPECT_EQ(draw.pixel(1, 0) & 0xFFFFFF, DigitColour(1) & 0xFFFFFF);   // digit 1 of the count stays
}

TEST(CountRenderer, NothingFromASkinCanBreakTheRendering) {
    test::QtTestApp();
    const QImage picture = Plain(30, 20, kPaper);
    struct Case {
        const char* what;
        QImage strip;
        int ledX, ledY;
        bool center;
    } cases[] = {
        {"no LED strip at all", QImage(), 0, 0, true},
        {"a strip narrower than ten columns", Plain(7, 14, qRgb(9, 9, 9)), 0, 0, true},
        {"a one-pixel strip", Plain(1, 1, qRgb(9, 9, 9)), 0, 0, false},
        {"huge Led_X", TestStrip(10, 14), INT_MAX, 0, true},
        {"most negative Led_X", TestStrip(10, 14), INT_MIN, INT_MIN, true},
        {"huge Led_Y", TestStrip(10, 14), 0, INT_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSkinPackage skin = SkinWith(c.strip, c.ledX, c.ledY, c.center);
        TCountRenderer renderer(skin);
        // Every broken skin must leave the picture untouched, even for the largest int count with
        // its ten digits: whether the strip is missing, the cells are zero wide or the offsets sit
        // at INT_MAX or INT_MIN.
        EXPECT_TRUE(SamePixels(renderer.Render(2147483647, picture), picture));
    }
    TSkinPackage skin = SkinWith(TestStrip(10, 14), 0, 0, false);
    TCountRenderer renderer(skin);
    // A null picture yields a null result rather than an image.
    EXPECT_TRUE(renderer.Render(3, QImage()).isNull());
}

}  // namespace
}  // namespace moltbell
