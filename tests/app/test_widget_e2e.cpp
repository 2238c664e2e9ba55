// The real program under a real X server: started from a program folder
// whose settings point at a loopback Dovecot, it shows the Empty picture,
// counts the mail after a double-click, sits in the tray, refuses a second
// instance and ends cleanly on SIGTERM. A screenshot stays in the build
// folder (widget_e2e.png) for a human to look at.

#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "skin/count_renderer.h"
#include "skin/skin_package.h"
#include "settings/settings_files.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "x_desktop.h"

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;

constexpr int kLeft = 120;
constexpr int kTop = 90;

TEST(WidgetEndToEnd, StartsCountsMailSitsInTheTrayAndEndsCleanly) {
    MOLTBELL_REQUIRE_DOVECOT();
    for (const char* tool : {"Xvfb", "icewm", "xdotool", "import", "xwininfo", "xprop"}) ASSERT_TRUE(HaveTool(tool)) << tool;
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(3)}});

    TempDir dir;
    const fs::path program = dir / "program";
    fs::create_directories(program);
    fs::copy_file(MOLTBELL_EXECUTABLE, program / "moltbell");
    fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", program / "Default", fs::copy_options::recursive);
    DialogSettings settings;
    settings.Accounts[0] = {true, dovecot.Host(), "alice", "secret", dovecot.PortText()};
    WriteDialogSettings(program, settings, "Default", "English");
    WriteWindowPosition(program, kLeft, kTop);
    const fs::path runtime = dir / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    Desktop desktop(dir.path());
    ASSERT_FALSE(desktop.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(WaitUntil([&] { return desktop.TrayReady(); })) << "no tray on " << desktop.display();

    std::vector<std::string> env = desktop.Env();
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    ChildProcess widget({(program / "moltbell").string()}, env, (dir / "moltbell.log").string());

    TSkinPackage skin;
    skin.Load(program / "Default");
    TCountRenderer renderer(skin);
    const QImage empty = renderer.Render(0, skin.PictureForCount(0, 30)).copy();
    const QImage three = renderer.Render(3, skin.PictureForCount(3, 30)).copy();
    const fs::path shot = fs::path(MOLTBELL_ARTEFACT_DIR) / "widget_e2e.png";

    EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shot), empty, kLeft, kTop); }))
        << "the Empty picture is not at " << kLeft << "," << kTop << "; see " << shot << "\n"
        << readFile(dir / "moltbell.log");

    // A desktop widget has no taskbar button.
    EXPECT_NE(desktop.WindowState(kLeft, kTop).find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos)
        << desktop.WindowState(kLeft, kTop);

    // A second instance ends at once, quietly.
    ChildProcess second({(program / "moltbell").string()}, env);
    ASSERT_TRUE(second.Wait(20000));
    EXPECT_TRUE(second.exitedNormally());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(widget.Running());

    const QPoint click = QPoint(kLeft, kTop) + OpaquePoint(empty);
    const std::string doubleClick = "DISPLAY=" + desktop.display() + " xdotool mousemove --sync " +
                                    std::to_string(click.x()) + " " + std::to_string(click.y()) +
                                    " click --repeat 2 --delay 100 1 2>&1";
    // On a loaded machine two clicks can land too far apart to make a
    // double-click; then the next pair does.
    bool counted = false;
    for (int attempt = 0; attempt < 6 && !counted; ++attempt) {
        RunCapture(doubleClick);
        counted = WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shot), three, kLeft, kTop); }, 10000);
    }
    EXPECT_TRUE(counted) << "no count of 3 after double-clicks; see " << shot << "\n" << dovecot.LogText();
    EXPECT_TRUE(desktop.IconInTray());

    // A double-click on the tray icon: the first click hides the widget,
    // the second runs "Check Email" (one more login at the server).
    auto logins = [&] {
        const std::string log = dovecot.LogText();
        size_t count = 0;
        for (size_t at = log.find("Login: user=<alice>"); at != std::string::npos; at = log.find("Login: user=<alice>", at + 1))
            ++count;
        return count;
    };
    const auto [trayX, trayY] = desktop.TrayIconCentre();
    ASSERT_GE(trayX, 0) << RunCapture("xwininfo -display " + desktop.display() + " -root -tree");
    const size_t loginsBefore = logins();
    RunCapture("DISPLAY=" + desktop.display() + " xdotool mousemove --sync " + std::to_string(trayX) + " " +
               std::to_string(trayY) + " click --repeat 2 --delay 80 1 2>&1");
    EXPECT_TRUE(WaitUntil([&] { return logins() > loginsBefore; }, 20000)) << dovecot.LogText();
    EXPECT_TRUE(WaitUntil([&] { return !ShowsPicture(desktop.Screenshot(shot), three, kLeft, kTop); }, 10000))
        << "the first click did not hide the widget";
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    RunCapture("DISPLAY=" + desktop.display() + " xdotool click 1 2>&1");
    EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shot), three, kLeft, kTop); }, 10000))
        << "a click did not show the widget again";
    EXPECT_EQ(logins(), loginsBefore + 1) << "a single click checked";

    widget.Signal(SIGTERM);
    ASSERT_TRUE(widget.Wait(20000)) << "SIGTERM did not end the widget";
    EXPECT_TRUE(widget.exitedNormally());
    EXPECT_EQ(widget.exitCode(), 0);
    // The clicks over the widget wrote its position where it was put.
    EXPECT_NE(readFile(program / "Moltbell.ini").find("Left=" + std::to_string(kLeft)), std::string::npos);
}

}  // namespace
}  // namespace moltbell::test
