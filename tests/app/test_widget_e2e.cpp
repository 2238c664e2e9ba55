// The real program under a real X server: started from a program folder
// whose settings point at a loopback Dovecot, it shows the Empty picture,
// counts the mail after a double-click, sits in the tray, refuses a second
// instance and ends cleanly on SIGTERM. A screenshot stays in the build
// folder (widget_e2e.png) for a human to look at.

#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <filesystem>

#include "skin/count_renderer.h"
#include "skin/skin_package.h"
#include "settings/settings_files.h"
#include "support/dovecot.h"
#include "support/test_certificates.h"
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
    // TLS required (a plain login passes only on 127.0.0.1, which Dovecot takes as secure).
    const TestCertificates certs;
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(3)}},
                          {false, certs.Good().Cert.string(), certs.Good().Key.string()});

    TempDir dir;
    const fs::path program = dir / "program";
    fs::create_directories(program);
    fs::copy_file(MOLTBELL_EXECUTABLE, program / "moltbell");
    fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", program / "Default", fs::copy_options::recursive);
    DialogSettings settings;
    settings.Accounts[0] = {true, dovecot.Host(), "alice", "secret", dovecot.PortText()};
    // The same mailbox over TLS and through STARTTLS, on 127.0.0.2: three accounts, nine messages.
    settings.Accounts[1] = {true, "127.0.0.2", "alice", "secret", std::to_string(dovecot.TlsPort())};
    settings.Security[1] = {2, ""};
    settings.Accounts[2] = {true, "127.0.0.2", "alice", "secret", dovecot.PortText()};
    settings.Security[2] = {1, ""};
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
    env.push_back("SSL_CERT_FILE=" + certs.CaFile().string());
    ChildProcess widget({(program / "moltbell").string()}, env, (dir / "moltbell.log").string());

    TSkinPackage skin;
    skin.Load(program / "Default");
    TCountRenderer renderer(skin);
    const QImage empty = renderer.Render(0, skin.PictureForCount(0, 30)).copy();
    const QImage nine = renderer.Render(9, skin.PictureForCount(9, 30)).copy();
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
        counted = WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shot), nine, kLeft, kTop); }, 10000);
    }
    EXPECT_TRUE(counted) << "no count of 3 after double-clicks; see " << shot << "\n" << dovecot.LogText();
    EXPECT_TRUE(desktop.IconInTray());

    widget.Signal(SIGTERM);
    ASSERT_TRUE(widget.Wait(20000)) << "SIGTERM did not end the widget";
    EXPECT_TRUE(widget.exitedNormally());
    EXPECT_EQ(widget.exitCode(), 0);
    // The clicks over the widget wrote its position where it was put.
    EXPECT_NE(readFile(program / "Moltbell.ini").find("Left=" + std::to_string(kLeft)), std::string::npos);
}

}  // namespace
}  // namespace moltbell::test
