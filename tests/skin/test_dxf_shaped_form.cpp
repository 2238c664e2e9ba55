#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <memory>
#include <random>
#include <vector>

#include "skin/dxf_shaped_form.h"
#include "skin/picture_outline.h"
#include "support/qt_test_app.h"
#include "skin/skin_fixtures.h"
#include "skin/skin_package.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

using test::Plain;

constexpr QRgb kHole = qRgb(255, 0, 255);
constexpr QRgb kInk = qRgb(30, 60, 90);

// A shaped control that records the drags it hands to the window system and
// can refuse them, as a platform without system moves does.
class RecordingShapedForm : public TdxfShapedForm {
public:
    using TdxfShapedForm::TdxfShapedForm;
    int systemMoves = 0;
    bool systemMoveWorks = true;

protected:
    bool StartSystemMove() override {
        ++systemMoves;
        return systemMoveWorks;
    }
};

struct Form {
    QApplication& app = test::QtTestApp();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Form() { window->resize(200, 150); }
};

// The pixels of `area` the region covers, one flag per pixel, row by row.
std::vector<bool> Coverage(const QRegion& region, const QRect& area) {
    std::vector<bool> covered(static_cast<size_t>(area.width()) * static_cast<size_t>(area.height()));
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (area.contains(x, y))
                    covered[static_cast<size_t>(y - area.top()) * static_cast<size_t>(area.width()) +
                            static_cast<size_t>(x - area.left())] = true;
    return covered;
}

// Every pixel of the picture must be inside the region exactly when its
// colour differs from the top-left one.
::testing::AssertionResult RegionFollowsPicture(const QRegion& region, const QImage& picture, QPoint origin) {
    const QRgb key = picture.pixel(0, 0) & 0xFFFFFF;
    const std::vector<bool> covered = Coverage(region, QRect(origin, picture.size()));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            bool opaque = (picture.pixel(x, y) & 0xFFFFFF) != key;
            if (covered[static_cast<size_t>(y) * static_cast<size_t>(picture.width()) + static_cast<size_t>(x)] != opaque)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ")";
        }
    if (!region.isEmpty() && !QRect(origin, picture.size()).contains(region.boundingRect()))
        return ::testing::AssertionFailure() << "region reaches outside the picture";
    return ::testing::AssertionSuccess();
}

TEST(ShapedForm, TheOwnerMustBeAForm) {
    Form form;
    QWidget child(form.window.get());
    EXPECT_THROW(TdxfShapedForm shaped(&child), EInvalidCast);
    EXPECT_THROW(TdxfShapedForm shaped(nullptr), EInvalidCast);
    try {
        TdxfShapedForm shaped(&child);
    } catch (const EInvalidCast& e) {
        EXPECT_STREQ(e.what(), "Invalid class typecast");
    }
}

TEST(ShapedForm, Defaults) {
    Form form;
    auto* shaped = new TdxfShapedForm(form.window.get());
    EXPECT_FALSE(shaped->Active());
    EXPECT_EQ(shaped->CaptionColor(), qRgb(0, 0, 0));
    EXPECT_TRUE(shaped->AlwaysMove());
    EXPECT_EQ(shaped->size(), QSize(105, 105));
    EXPECT_EQ(shaped->OwnerForm(), form.window.get());
    EXPECT_EQ(shaped->parentWidget(), form.window.get());
    EXPECT_EQ(shaped->SavedBorderStyle(), form.window->windowFlags());
    shaped->SetPicture(Plain(40, 30, kInk));
    EXPECT_EQ(shaped->size(), QSize(40, 30));  // auto-size
}

TEST(ShapedForm, OutlineOfSmallPictures) {
    Form form;
    auto* shaped = new TdxfShapedForm(form.window.get());

    QImage onePixel = Plain(10, 10, kHole);
    onePixel.setPixel(5, 5, kInk);
    shaped->SetPicture(onePixel);
    shaped->SetActive(true);
    EXPECT_EQ(form.window->mask(), QRegion(5, 5, 1, 1));
    EXPECT_TRUE(form.window->windowFlags().testFlag(Qt::FramelessWindowHint));

    QImage run = Plain(12, 4, kHole);
    for (int x = 2; x <= 7; ++x) run.setPixel(x, 1, kInk);
    shaped->SetPicture(run);
    shaped->SetActive(true);
    EXPECT_EQ(form.window->mask(), QRegion(QRect(QPoint(2, 1), QPoint(7, 1))));  // (2, 1) to (8, 2)

    // A run reaching the right edge belongs to the outline too.
    QImage edge = Plain(8, 3, kHole);
    for (int x = 5; x < 8; ++x) edge.setPixel(x, 2, kInk);
    shaped->SetPicture(edge);
    shaped->SetActive(true);
    EXPECT_EQ(form.window->mask(), QRegion(5, 2, 3, 1));
}

TEST(ShapedForm, OutlineOfAPictureWithHoles) {
    Form form;
    auto* shaped = new TdxfShapedForm(form.window.get());
    // A ring: a filled disc with a hole in the middle and a margin around it.
    QImage ring = Plain(41, 41, kHole);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) {
            int d2 = (x - 20) * (x - 20) + (y - 20) * (y - 20);
            if (d2 <= 18 * 18 && d2 >= 8 * 8) ring.setPixel(x, y, d2 % 3 ? kInk : qRgb(0, 0, 0));
        }
    shaped->SetPicture(ring);
    shaped->SetActive(true);
    EXPECT_TRUE(RegionFollowsPicture(form.window->mask(), ring, QPoint(0, 0)));
    EXPECT_FALSE(form.window->mask().contains(QPoint(20, 20)));

    // A solid block gives a single rectangle: identical rows share one band.
    QImage block = Plain(30, 30, kHole);
    for (int y = 5; y < 25; ++y)
        for (int x = 3; x < 28; ++x) block.setPixel(x, y, kInk);
    EXPECT_EQ(PictureOutline(block, QPoint(0, 0)).rectCount(), 1);
}

TEST(ShapedForm, OutlineFollowsTheControlsPlaceInTheForm) {
    Form form;
    auto* panel = new QWidget(form.window.get());
    panel->move(10, 20);
    auto* shaped = new TdxfShapedForm(form.window.get(), panel);
    shaped->move(7, 3);
    QImage onePixel = Plain(10, 10, kHole);
    onePixel.setPixel(5, 5, kInk);
    shaped->SetPicture(onePixel);
    shaped->SetActive(true);
    EXPECT_EQ(form.window->mask(), QRegion(22, 28, 1, 1));
}

TEST(ShapedForm, RandomPicturesMatchTheirOutline) {
    test::QtTestApp();
    std::mt19937 random(20261213);
    for (int round = 0; round < 40; ++round) {
        const int width = 1 + static_cast<int>(random() % 70), height = 1 + static_cast<int>(random() % 50);
        QImage picture = Plain(width, height, kHole);
        // Rows repeat often, so bands get merged, and change often enough to split.
        const unsigned density = 1 + random() % 4;
        for (int y = 0; y < height; ++y) {
            if (y > 0 && random() % 3 == 0) {
                for (int x = 0; x < width; ++x) picture.setPixel(x, y, picture.pixel(x, y - 1));
                continue;
            }
            for (int x = 0; x < width; ++x)
                if (random() % density == 0) picture.setPixel(x, y, (random() & 1) ? kInk : qRgb(0, 0, 0));
        }
        const QPoint origin(static_cast<int>(random() % 9), static_cast<int>(random() % 9));
        const QRegion region = PictureOutline(picture, origin);
        EXPECT_TRUE(RegionFollowsPicture(region, picture, origin)) << "round " << round;
        // The banded form is the one QRegion itself builds.
        QRegion united;
        for (const QRect& r : region) united += r;
        EXPECT_EQ(region, united) << "round " << round;
    }
}

TEST(ShapedForm, AnIntricatePictureStaysWhole) {
    test::QtTestApp();
    // A checkerboard has one run per two pixels: beyond the table's capacity the
    // remaining rows are taken whole, nothing of the picture is lost.
    QImage board = Plain(1100, 1100, kHole);
    for (int y = 0; y < board.height(); ++y)
        for (int x = 1 - (y & 1); x < board.width(); x += 2) board.setPixel(x, y, kInk);
    const QRegion region = PictureOutline(board, QPoint(0, 0));
    EXPECT_LE(region.rectCount(), kMaxOutlineRects + 1);
    const int exactRows = kMaxOutlineRects / 550;
    const std::vector<bool> covered = Coverage(region, board.rect());
    for (int y = 0; y < board.height(); ++y)
        for (int x = 0; x < board.width(); ++x) {
            const bool opaque = ((x + y) & 1) == 1;
            const bool in = covered[static_cast<size_t>(y) * 1100 + static_cast<size_t>(x)];
            if (y < exactRows)
                ASSERT_EQ(in, opaque) << x << ", " << y;
            else
                ASSERT_TRUE(in) << x << ", " << y;
        }
}

TEST(ShapedForm, ActivatingAndDeactivating) {
    Form form;
    const Qt::WindowFlags original = form.window->windowFlags();
    auto* shaped = new TdxfShapedForm(form.window.get());
    QImage picture = Plain(20, 20, kHole);
    for (int y = 4; y < 9; ++y)
        for (int x = 2; x < 15; ++x) picture.setPixel(x, y, kInk);
    shaped->SetPicture(picture);

    shaped->SetActive(true);
    const QRegion first = form.window->mask();
    EXPECT_EQ(shaped->SavedBorderStyle(), original);
    shaped->SetActive(true);
    EXPECT_EQ(form.window->mask(), first);
    // The second activation saw the form already without its frame.
    EXPECT_TRUE(shaped->SavedBorderStyle().testFlag(Qt::FramelessWindowHint));

    shaped->SetActive(false);
    EXPECT_FALSE(shaped->Active());
    EXPECT_TRUE(form.window->mask().isEmpty());  // the whole rectangle again
    EXPECT_EQ(form.window->windowFlags(), shaped->SavedBorderStyle());

    // Once: the frame comes back.
    Form other;
    auto* once = new TdxfShapedForm(other.window.get());
    once->SetPicture(picture);
    once->SetActive(true);
    once->SetActive(false);
    EXPECT_EQ(other.window->windowFlags(), original);
}

TEST(ShapedForm, PicturesThatGiveNoOutline) {
    Form form;
    auto* shaped = new TdxfShapedForm(form.window.get());
    // An empty control leaves the window as it is.
    form.window->setMask(QRegion(1, 1, 5, 5));
    shaped->SetActive(true);
    EXPECT_EQ(form.window->mask(), QRegion(1, 1, 5, 5));
    EXPECT_FALSE(form.window->windowFlags().testFlag(Qt::FramelessWindowHint));
    // A picture of one colour has no runs: no region at all.
    shaped->SetPicture(Plain(30, 30, kInk));
    shaped->SetActive(true);
    EXPECT_TRUE(form.window->mask().isEmpty());
}

// A skin picture of one colour, read from its bitmap as a skin's are: it
// has no outline, so the whole rectangle shows, cut by no mask and painted
// opaque, whichever way the see-through goes.
TEST(ShapedForm, APictureOfOneColourShowsItsWholeRectangle) {
    test::TempDir dir;
    test::SaveBmp(Plain(37, 21, kHole), dir / "Plain/Empty.bmp");
    QImage picture;
    ASSERT_TRUE(LoadSkinBitmap(dir / "Plain/Empty.bmp", picture));
    ASSERT_EQ(picture.size(), QSize(37, 21));
    for (bool maskWindow : {true, false}) {
        SCOPED_TRACE(maskWindow ? "mask" : "alpha");
        Form form;
        form.window->setAttribute(Qt::WA_TranslucentBackground);
        auto* shaped = new TdxfShapedForm(form.window.get());
        std::vector<QRegion> raised;
        shaped->OnInputRegion = [&](QWidget*, const QRegion& region) { raised.push_back(region); };
        shaped->SetMaskWindow(maskWindow);
        shaped->SetPicture(picture);
        shaped->SetActive(true);
        form.window->resize(picture.size());
        EXPECT_TRUE(shaped->PictureRegion(picture, QPoint()).isEmpty());
        EXPECT_TRUE(form.window->mask().isEmpty());  // no cut: the whole window
        if (!maskWindow) {
            ASSERT_FALSE(raised.empty());
            EXPECT_TRUE(raised.back().isEmpty());  // the whole window takes clicks
        }
        const QImage& painted = shaped->PaintedPicture();
        ASSERT_EQ(painted.size(), picture.size());
        int notShown = 0;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x)
                if (painted.pixel(x, y) != kHole) ++notShown;  // opaque, in the picture's colour
        EXPECT_EQ(notShown, 0) << "see-through pixels in a picture without outline";
        // The window as drawn over something else: the picture everywhere.
        QImage onto(picture.size(), QImage::Format_ARGB32_Premultiplied);
        onto.fill(qRgb(0, 200, 0));
        form.window->render(&onto, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(onto.pixel(0, 0), kHole);
        EXPECT_EQ(onto.pixel(36, 20), kHole);
        EXPECT_EQ(onto.pixel(18, 10), kHole);
    }
}

TEST(ShapedForm, OutlivingItsOwnerIsHarmless) {
    Form holder;
    auto owner = std::make_unique<QWidget>();
    auto* shaped = new TdxfShapedForm(owner.get(), holder.window.get());
    shaped->SetPicture(Plain(10, 10, kInk));
    owner.reset();
    EXPECT_EQ(shaped->OwnerForm(), nullptr);
    shaped->SetActive(true);
    shaped->SetActive(false);
    EXPECT_TRUE(holder.window->mask().isEmpty());
}

TEST(ShapedForm, SeeThroughPixelsArePaintedClear) {
    Form form;
    auto* shaped = new TdxfShapedForm(form.window.get());
    // A 32-bit picture whose alpha says nothing (all 0), as bitmaps may
    // carry it: only the colour decides.
    QImage picture(6, 3, QImage::Format_ARGB32);
    picture.fill(qRgba(255, 0, 255, 0));
    picture.setPixel(1, 1, qRgba(30, 60, 90, 0));
    picture.setPixel(2, 1, qRgba(0, 0, 0, 0));
    picture.setPixel(5, 2, qRgba(255, 0, 255, 255));  // the key colour, whatever its alpha
    shaped->SetPicture(picture);
    const QImage& painted = shaped->PaintedPicture();
    ASSERT_EQ(painted.size(), picture.size());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool opaque = (x == 1 || x == 2) && y == 1;
            EXPECT_EQ(qAlpha(painted.pixel(x, y)), opaque ? 255 : 0) << x << ", " << y;
            if (opaque) {
                EXPECT_EQ(painted.pixel(x, y) & 0xFFFFFF, picture.pixel(x, y) & 0xFFFFFF) << x;
            }
        }
    EXPECT_TRUE(SeeThroughPicture(QImage()).isNull());

    // What the control paints: whatever lies beneath shows through the
    // see-through pixels.
    QImage onto(6, 3, QImage::Format_ARGB32_Premultiplied);
    onto.fill(qRgb(0, 200, 0));
    shaped->render(&onto, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(onto.pixel(0, 0), qRgb(0, 200, 0));
    EXPECT_EQ(onto.pixel(5, 2), qRgb(0, 200, 0));
    EXPECT_EQ(onto.pixel(1, 1), qRgb(30, 60, 90));
    EXPECT_EQ(onto.pixel(2, 1), qRgb(0, 0, 0));
}

TEST(ShapedForm, WithoutTheMaskOnlyTheClicksFollowTheOutline) {
    Form form;
    auto* shaped = new TdxfShapedForm(form.window.get());
    std::vector<QRegion> raised;
    shaped->OnInputRegion = [&](QWidget* owner, const QRegion& region) {
        EXPECT_EQ(owner, form.window.get());
        raised.push_back(region);
    };
    EXPECT_TRUE(shaped->MaskWindow());
    QImage picture = Plain(10, 10, kHole);
    picture.setPixel(5, 5, kInk);
    const QRegion outline(5, 5, 1, 1);
    shaped->SetMaskWindow(false);  // not active: nothing to apply yet
    EXPECT_TRUE(raised.empty());
    shaped->SetMaskWindow(true);
    shaped->SetPicture(picture);
    shaped->SetActive(true);
    EXPECT_EQ(form.window->mask(), outline);
    EXPECT_TRUE(raised.empty());  // the mask limits the clicks itself

    shaped->SetMaskWindow(false);
    EXPECT_TRUE(form.window->mask().isEmpty());  // the whole rectangle is shown
    EXPECT_EQ(raised, std::vector<QRegion>{outline});
    shaped->SetActive(true);
    EXPECT_TRUE(form.window->mask().isEmpty());
    EXPECT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised.back(), outline);
    // A window shown (or made anew) gets the input shape again.
    form.window->show();
    EXPECT_GT(raised.size(), 2u);
    EXPECT_EQ(raised.back(), outline);

    // The mask takes over again: the clicks go back to the whole window,
    // and the mask limits them.
    shaped->SetMaskWindow(true);
    EXPECT_EQ(form.window->mask(), outline);
    EXPECT_EQ(raised.back(), QRegion());
    const size_t count = raised.size();
    form.window->hide();
    form.window->show();
    EXPECT_EQ(raised.size(), count);

    shaped->SetMaskWindow(false);
    shaped->SetActive(false);
    EXPECT_TRUE(form.window->mask().isEmpty());
    EXPECT_EQ(raised.back(), QRegion());
    // A picture without outline leaves the clicks to the whole window.
    shaped->SetPicture(Plain(8, 8, kInk));
    shaped->SetActive(true);
    EXPECT_EQ(raised.back(), QRegion());
}

void Press(QWidget* target, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

TEST(ShapedForm, PressingDragsTheForm) {
    Form form;
    auto* shaped = new RecordingShapedForm(form.window.get());
    QImage picture = Plain(20, 10, kHole);
    for (int x = 2; x < 18; ++x) picture.setPixel(x, 5, qRgb(0, 0, 0));
    for (int x = 2; x < 18; ++x) picture.setPixel(x, 6, kInk);
    shaped->SetPicture(picture);
    form.window->show();

    // Not active: no drag at all.
    Press(shaped, QPoint(4, 5));
    EXPECT_EQ(shaped->systemMoves, 0);

    shaped->SetActive(true);
    shaped->SetAlwaysMove(false);
    Press(shaped, QPoint(4, 5));  // a black pixel: the caption colour
    EXPECT_EQ(shaped->systemMoves, 1);
    Press(shaped, QPoint(4, 6));  // another colour
    EXPECT_EQ(shaped->systemMoves, 1);

    shaped->SetAlwaysMove(true);
    Press(shaped, QPoint(4, 6));
    EXPECT_EQ(shaped->systemMoves, 2);

    QMouseEvent right(QEvent::MouseButtonPress, QPointF(4, 5), shaped->mapToGlobal(QPointF(4, 5)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(shaped, &right);
    EXPECT_EQ(shaped->systemMoves, 2);
}

TEST(ShapedForm, DragsTheFormItselfWhereTheSystemCannot) {
    Form form;
    form.window->move(100, 100);
    auto* shaped = new RecordingShapedForm(form.window.get());
    shaped->systemMoveWorks = false;
    shaped->SetPicture(Plain(20, 20, kInk));
    form.window->show();
    shaped->SetActive(true);
    const QPoint start = form.window->pos();

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(start + QPoint(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(shaped, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(start + QPoint(45, 35)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(shaped, &move);
    EXPECT_EQ(form.window->pos(), start + QPoint(40, 30));

    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(start + QPoint(45, 35)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(shaped, &release);
    QMouseEvent later(QEvent::MouseMove, QPointF(5, 5), QPointF(start + QPoint(90, 90)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(shaped, &later);
    EXPECT_EQ(form.window->pos(), start + QPoint(40, 30));
}

}  // namespace
}  // namespace moltbell
