// The real program under Xvfb, over a striped backdrop: without a
// compositor the window is cut to the picture's outline; when xcompmgr
// comes, the cut goes (as under a compositor that ignores it) and the
// desktop shows through the see-through pixels by alpha alone, while the
// clicks still follow the outline; when it goes, the cut is back. A skin
// with a round hole shows the desktop through the hole, also with the
// widget's constant opacity on top. A skin picture of one colour, which
// has no outline, shows its whole rectangle with and without a compositor.
// The screenshots stay in the build folder (see_through_*.png) for a human
// to look at.

#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "settings/settings_files.h"
#include "skin/count_renderer.h"
#include "skin/picture_outline.h"
#include "skin/skin_package.h"
#include "support/temp_dir.h"
#include "x_desktop.h"

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;

constexpr int kLeft = 120;
constexpr int kTop = 90;
constexpr QRgb kFuchsia = 0xFFFF00FF;
constexpr QRgb kInk = 0xFF203C8C;

class SeeThroughTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "icewm", "xcompmgr", "import", "xwininfo"})
            ASSERT_TRUE(HaveTool(tool)) << tool;
        fs::create_directories(program);
        fs::copy_file(MOLTBELL_EXECUTABLE, program / "moltbell");
        fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", program / "Default",
                 fs::copy_options::recursive);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }

    void WriteSettings(const std::string& skin, int alphaPercent) {
        DialogSettings settings;
        settings.Alpha = alphaPercent;
        WriteDialogSettings(program, settings, skin, "English");
        WriteWindowPosition(program, kLeft, kTop);
    }

    std::unique_ptr<ChildProcess> StartWidget(const Desktop& desktop) {
        std::vector<std::string> env = desktop.Env();
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        return std::make_unique<ChildProcess>(std::vector<std::string>{(program / "moltbell").string()}, env,
                                              (dir / "moltbell.log").string());
    }

    // The picture the widget shows for no mail with the skin in `folder`.
    static QImage EmptyPicture(const fs::path& folder) {
        TSkinPackage skin;
        skin.Load(folder);
        TCountRenderer renderer(skin);
        return renderer.Render(0, skin.PictureForCount(0, 30)).copy();
    }

    static void EndWidget(ChildProcess& widget) {
        widget.Signal(SIGTERM);
        EXPECT_TRUE(widget.Wait(20000)) << "SIGTERM did not end the widget";
    }

    TempDir dir;
    fs::path program = dir / "program";
    fs::path runtime = dir / "run";
};

::testing::AssertionResult SeeThrough(const QImage& screen, const QImage& picture) {
    if (!ShowsPicture(screen, picture, kLeft, kTop)) return ::testing::AssertionFailure() << "picture not shown";
    QPoint covered = FirstCoveredHole(screen, picture, kLeft, kTop);
    if (covered != QPoint(-1, -1))
        return ::testing::AssertionFailure() << "the desktop does not show at (" << covered.x() << ", "
                                             << covered.y() << ") of the picture";
    return ::testing::AssertionSuccess();
}

TEST_F(SeeThroughTest, MaskWithoutACompositorAlphaWithOneAndBackWhenItGoes) {
    WriteSettings("Default", 100);
    const QImage picture = EmptyPicture(program / "Default");
    const QRegion outline = PictureOutline(picture, QPoint(0, 0));
    Desktop desktop(dir.path());
    ASSERT_FALSE(desktop.display().empty()) << "Xvfb did not start";
    desktop.ShowBackdrop();
    auto widget = StartWidget(desktop);
    const fs::path shot = fs::path(MOLTBELL_ARTEFACT_DIR) / "see_through_no_compositor.png";

    xcb_window_t window = 0;
    ASSERT_TRUE(WaitUntil([&] {
        window = desktop.WidgetWindow(kLeft, kTop);
        return window != 0 && SeeThrough(desktop.Screenshot(shot), picture);
    })) << SeeThrough(desktop.Screenshot(shot), picture).message() << "; see " << shot << "\n"
         << readFile(dir / "moltbell.log");
    // Without a compositor alpha means nothing: the window is cut.
    EXPECT_TRUE(desktop.BoundingShaped(window));

    // A compositor comes: the window keeps its rectangle, the clicks follow
    // the outline, and alpha alone lets the desktop through.
    desktop.StartCompositor();
    ASSERT_TRUE(WaitUntil([&] { return desktop.CompositorReady(); })) << "xcompmgr did not start";
    EXPECT_TRUE(WaitUntil([&] { return !desktop.BoundingShaped(window) && desktop.InputRegion(window) == outline; }))
        << "bounding shaped: " << desktop.BoundingShaped(window);
    const fs::path composited = fs::path(MOLTBELL_ARTEFACT_DIR) / "see_through_default.png";
    EXPECT_TRUE(WaitUntil([&] { return SeeThrough(desktop.Screenshot(composited), picture); }))
        << SeeThrough(desktop.Screenshot(composited), picture).message() << "; see " << composited;

    // It goes: cut again, and the clicks go back to the whole window.
    desktop.StopCompositor();
    EXPECT_TRUE(WaitUntil([&] {
        return desktop.BoundingShaped(window) && desktop.InputRegion(window) == QRegion(0, 0, picture.width(), picture.height());
    }));
    EXPECT_TRUE(WaitUntil([&] { return SeeThrough(desktop.Screenshot(shot), picture); }))
        << SeeThrough(desktop.Screenshot(shot), picture).message() << "; see " << shot;
    EndWidget(*widget);
}

// A body with rounded corners and a round hole in the middle, on fuchsia.
QImage HolePicture() {
    QImage picture(96, 72, QImage::Format_RGB32);
    picture.fill(kFuchsia);
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(kInk));
    painter.drawRoundedRect(QRect(0, 0, 96, 72), 16, 16);
    painter.setBrush(QColor(kFuchsia));
    painter.drawEllipse(QPoint(48, 36), 18, 18);
    painter.setBrush(QColor(Qt::white));
    painter.drawRect(QRect(10, 56, 20, 8));  // a second colour in the body
    return picture;
}

// Every opaque pixel is the picture's colour laid over the backdrop with
// `opacity`, give or take `tolerance` per channel.
::testing::AssertionResult BlendedOverBackdrop(const QImage& screen, const QImage& picture, double opacity,
                                               int tolerance) {
    const QRgb hole = picture.pixel(0, 0);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb own = picture.pixel(x, y);
            if (own == hole) continue;
            const QRgb under = Desktop::BackdropAt(kLeft + x, kTop + y);
            const QRgb seen = screen.pixel(kLeft + x, kTop + y);
            auto mix = [&](int a, int b) { return int(a * opacity + b * (1 - opacity) + 0.5); };
            if (std::abs(qRed(seen) - mix(qRed(own), qRed(under))) > tolerance ||
                std::abs(qGreen(seen) - mix(qGreen(own), qGreen(under))) > tolerance ||
                std::abs(qBlue(seen) - mix(qBlue(own), qBlue(under))) > tolerance)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex << seen;
        }
    return ::testing::AssertionSuccess();
}

TEST_F(SeeThroughTest, RoundHoleShowsTheDesktopUnderAConstantOpacity) {
    const QImage hole = HolePicture();
    fs::create_directories(program / "Hole");
    ASSERT_TRUE(hole.save(QString::fromStdString((program / "Hole" / "Empty.bmp").string()), "BMP"));
    std::ofstream(program / "Hole" / "Skin.ini") << "[About]\r\nskinname=Hole\r\n";
    WriteSettings("Hole", 80);  // 204 of 255
    const QImage picture = EmptyPicture(program / "Hole");
    ASSERT_EQ(picture, hole.convertToFormat(picture.format()));

    // No window manager: xcompmgr takes the opacity from the windows at the
    // top of the tree, and icewm does not copy it to its frames.
    Desktop desktop(dir.path(), {});
    ASSERT_FALSE(desktop.display().empty()) << "Xvfb did not start";
    desktop.ShowBackdrop();
    desktop.StartCompositor();
    ASSERT_TRUE(WaitUntil([&] { return desktop.CompositorReady(); })) << "xcompmgr did not start";
    auto widget = StartWidget(desktop);

    xcb_window_t window = 0;
    ASSERT_TRUE(WaitUntil([&] { return (window = desktop.WidgetWindow(kLeft, kTop)) != 0; }))
        << readFile(dir / "moltbell.log");
    EXPECT_TRUE(WaitUntil([&] {
        return !desktop.BoundingShaped(window) && desktop.InputRegion(window) == PictureOutline(picture, QPoint(0, 0));
    }));
    const fs::path shot = fs::path(MOLTBELL_ARTEFACT_DIR) / "see_through_hole.png";
    const double opacity = 204.0 / 255.0;
    EXPECT_TRUE(WaitUntil([&] {
        QImage screen = desktop.Screenshot(shot);
        return FirstCoveredHole(screen, picture, kLeft, kTop) == QPoint(-1, -1) &&
               BlendedOverBackdrop(screen, picture, opacity, 3);
    })) << BlendedOverBackdrop(desktop.Screenshot(shot), picture, opacity, 3).message() << "; see " << shot;
    const QPoint covered = FirstCoveredHole(desktop.Screenshot(shot), picture, kLeft, kTop);
    EXPECT_EQ(covered, QPoint(-1, -1)) << "the desktop does not show through the hole at " << covered.x() << ", "
                                       << covered.y();
    EndWidget(*widget);
}

// The first pixel of the picture's rectangle on the screen that does not
// show `colour`, or (-1, -1).
QPoint FirstPixelNotShown(const QImage& screen, QSize size, QRgb colour) {
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (!screen.valid(kLeft + x, kTop + y) || screen.pixel(kLeft + x, kTop + y) != colour) return {x, y};
    return {-1, -1};
}

// Every pixel of a one-colour picture is of the see-through colour, so the
// picture has no outline: the window is not cut and is painted whole, not
// left clear (the desktop over a compositor, black without one).
TEST_F(SeeThroughTest, APictureOfOneColourShowsItsWholeRectangle) {
    const QSize size(64, 40);
    fs::create_directories(program / "Plain");
    QImage plain(size, QImage::Format_RGB32);
    plain.fill(kInk);
    ASSERT_TRUE(plain.save(QString::fromStdString((program / "Plain" / "Empty.bmp").string()), "BMP"));
    std::ofstream(program / "Plain" / "Skin.ini") << "[About]\r\nskinname=Plain\r\n";
    WriteSettings("Plain", 100);
    ASSERT_EQ(EmptyPicture(program / "Plain").size(), size);

    Desktop desktop(dir.path());
    ASSERT_FALSE(desktop.display().empty()) << "Xvfb did not start";
    desktop.ShowBackdrop();
    auto widget = StartWidget(desktop);
    xcb_window_t window = 0;
    ASSERT_TRUE(WaitUntil([&] { return (window = desktop.WidgetWindow(kLeft, kTop)) != 0; }))
        << readFile(dir / "moltbell.log");
    const fs::path shot = fs::path(MOLTBELL_ARTEFACT_DIR) / "see_through_one_colour.png";
    EXPECT_TRUE(WaitUntil([&] { return FirstPixelNotShown(desktop.Screenshot(shot), size, kInk) == QPoint(-1, -1); }))
        << "without a compositor, (" << FirstPixelNotShown(desktop.Screenshot(shot), size, kInk).x() << ", "
        << FirstPixelNotShown(desktop.Screenshot(shot), size, kInk).y() << ") is not shown; see " << shot;

    desktop.StartCompositor();
    ASSERT_TRUE(WaitUntil([&] { return desktop.CompositorReady(); })) << "xcompmgr did not start";
    const fs::path composited = fs::path(MOLTBELL_ARTEFACT_DIR) / "see_through_one_colour_composited.png";
    // The compositor needs a moment for its first picture of the window.
    EXPECT_TRUE(WaitUntil([&] {
        return FirstPixelNotShown(desktop.Screenshot(composited), size, kInk) == QPoint(-1, -1);
    })) << "with a compositor, (" << FirstPixelNotShown(desktop.Screenshot(composited), size, kInk).x() << ", "
        << FirstPixelNotShown(desktop.Screenshot(composited), size, kInk).y() << ") is not shown; see " << composited;
    // The whole rectangle takes clicks.
    EXPECT_EQ(desktop.InputRegion(window), QRegion(0, 0, size.width(), size.height()));
    EndWidget(*widget);
}

}  // namespace
}  // namespace moltbell::test
