// The real program under Xvfb with icewm, which keeps windows clear of its
// taskbar: a drag that asks for a place the window manager does not grant
// stores the place the window really took, never the one the program
// asked for.

#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <filesystem>

#include "platform/ini_file.h"
#include "settings/settings_files.h"
#include "skin/count_renderer.h"
#include "skin/skin_package.h"
#include "support/temp_dir.h"
#include "x_desktop.h"

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;

constexpr int kLeft = 200;
constexpr int kTop = 150;
constexpr int kScreenHeight = 480;

std::string Text(QPoint p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }

QPoint Stored(const fs::path& program) {
    IniFile ini(MainFilePath(program));
    return {ini.ReadInteger("Config", "Left", -999), ini.ReadInteger("Config", "Top", -999)};
}

TEST(WidgetPosition, ADragTheWindowManagerClampsStoresTheRealPlace) {
    for (const char* tool : {"Xvfb", "icewm", "xdotool", "xwininfo"}) ASSERT_TRUE(HaveTool(tool)) << tool;
    TempDir dir;
    const fs::path program = dir / "program";
    fs::create_directories(program);
    fs::copy_file(MOLTBELL_EXECUTABLE, program / "moltbell");
    fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", program / "Default", fs::copy_options::recursive);
    WriteDialogSettings(program, DialogSettings{}, "Default", "English");
    WriteWindowPosition(program, kLeft, kTop);
    const fs::path runtime = dir / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    Desktop desktop(dir.path());
    ASSERT_FALSE(desktop.display().empty()) << "Xvfb did not start";
    std::vector<std::string> env = desktop.Env();
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    ChildProcess widget({(program / "moltbell").string()}, env, (dir / "moltbell.log").string());

    TSkinPackage skin;
    skin.Load(program / "Default");
    TCountRenderer renderer(skin);
    const QImage picture = renderer.Render(0, skin.PictureForCount(0, 30)).copy();
    const fs::path shot = fs::path(MOLTBELL_ARTEFACT_DIR) / "widget_position.png";
    xcb_window_t window = 0;
    ASSERT_TRUE(WaitUntil([&] {
        window = desktop.WidgetWindow(kLeft, kTop);
        return window != 0 && ShowsPicture(desktop.Screenshot(shot), picture, kLeft, kTop);
    })) << readFile(dir / "moltbell.log");

    // Down past the bottom edge: the program asks for one pixel past it,
    // the window manager keeps the widget above its taskbar.
    const QPoint grip = QPoint(kLeft, kTop) + OpaquePoint(picture);
    const std::string xdotool = "DISPLAY=" + desktop.display() + " xdotool ";
    RunCapture(xdotool + "mousemove --sync " + std::to_string(grip.x()) + " " + std::to_string(grip.y()) +
               " mousedown 1 2>&1");
    for (int y = grip.y() + 40; y < kScreenHeight; y += 40)
        RunCapture(xdotool + "mousemove --sync " + std::to_string(grip.x() + 10) + " " + std::to_string(y) + " 2>&1");
    RunCapture(xdotool + "mousemove --sync " + std::to_string(grip.x() + 10) + " " +
               std::to_string(kScreenHeight - 1) + " mouseup 1 2>&1");

    const int asked = kScreenHeight - picture.height() + 1;
    EXPECT_TRUE(WaitUntil([&] { return Stored(program) != QPoint(kLeft, kTop); }, 20000)) << "nothing was stored";
    // Some time for a late answer of the window manager to show up.
    WaitUntil([] { return false; }, 1000);
    const QPoint real = desktop.WindowPosition(window);
    desktop.Screenshot(shot);
    EXPECT_EQ(real.x(), kLeft + 10) << "the drag did not move the widget sideways";
    EXPECT_LT(real.y(), asked) << "the window manager did not clamp the move; the test proves nothing";
    EXPECT_GT(real.y(), kTop);
    EXPECT_EQ(Text(Stored(program)), Text(real)) << "asked for top " << asked;

    widget.Signal(SIGTERM);
    EXPECT_TRUE(widget.Wait(20000)) << "SIGTERM did not end the widget";
    EXPECT_EQ(Text(Stored(program)), Text(real));
}

}  // namespace
}  // namespace moltbell::test
