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
    DovecotOptions tls;
    tls.tlsCert = certs.Good().Cert.string();
    tls.tlsKey = certs.Good().Key.string();
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(3)}}, tls);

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

    // A double-click on the tray icon: the first click hides the widget,
    // the second runs "Check Email" (one more login for each account).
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
    EXPECT_TRUE(WaitUntil([&] { return logins() >= loginsBefore + 3; }, 20000)) << dovecot.LogText();
    EXPECT_TRUE(WaitUntil([&] { return !ShowsPicture(desktop.Screenshot(shot), nine, kLeft, kTop); }, 10000))
        << "the first click did not hide the widget";
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    RunCapture("DISPLAY=" + desktop.display() + " xdotool click 1 2>&1");
    EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shot), nine, kLeft, kTop); }, 10000))
        << "a click did not show the widget again";
    EXPECT_EQ(logins(), loginsBefore + 3) << "a single click checked";

    widget.Signal(SIGTERM);
    ASSERT_TRUE(widget.Wait(20000)) << "SIGTERM did not end the widget";
    EXPECT_TRUE(widget.exitedNormally());
    EXPECT_EQ(widget.exitCode(), 0);
    // The clicks over the widget wrote its position where it was put.
    EXPECT_NE(readFile(program / "Moltbell.ini").find("Left=" + std::to_string(kLeft)), std::string::npos);
}

// The "Messages" submenu with subjects in many scripts and charsets, as a
// user with the usual fonts sees it: opened with the mouse on the real
// program and left as messages_menu.png in the build folder to be looked at.
TEST(WidgetEndToEnd, MessagesMenuShowsSubjectsInEveryScript) {
    MOLTBELL_REQUIRE_DOVECOT();
    for (const char* tool : {"Xvfb", "icewm", "xdotool", "import"}) ASSERT_TRUE(HaveTool(tool)) << tool;
    const std::vector<std::string> subjects = {
        "=?ISO-2022-JP?B?GyRCMnE1RCROJCpDTiRpJDshJ01oPTUkTk09RGobKEI=?=",  // Japanese
        "=?EUC-JP?B?wMG14b3xpPLB98nVpLek3qS5?=",                         // Japanese, EUC-JP
        "=?UTF-8?B?8J+OiSBQYXJ0eSB0b25pZ2h0IPCfjZXwn427?=",              // emoji
        "=?UTF-8?B?8J+OieaWsOedgA==?= =?ISO-2022-JP?B?GyRCJWEhPCVrJE4kKkNOJGkkOxsoQg==?=",  // both
        "=?KOI8-R?B?8NLJ18XUISDz3qPUIM7BIM/QzMHU1Q==?=",                 // Cyrillic
        "=?ISO-8859-7?B?yuHr5+zd8eEg6vzz7OU=?=",                         // Greek
        "=?GB2312?B?u+HS6c2o1qqjus/C1NjOxLz+?=",                         // Chinese
        "=?Big5?B?t3zEs7Nxqr4=?=",                                       // Chinese, Big5
        "=?EUC-KR?B?vsiz58fPvLy/5CwgyLjAxyDAz8Gk?=",                     // Korean
        "=?ISO-8859-1?Q?Gr=FC=DFe_aus_M=FCnchen?=",                      // German
        "Re: =?iso-8859-1?B?Uul1bmlvbiDgIGwnaPR0ZWwsIGNhZukgY29tcHJpcw==?=",  // French
        "Meeting; agenda\r\n attached",                                   // folded, with ";"
        "=?UTF-8?B?6ZW344GE5Lu25ZCN77ya44Go44Gm44KC6ZW344GE5Lu25ZCN44Gu44Oh44OD44K744O844K444Gn44GZ44Go44Gm44KC"
        "6ZW344GE5Lu25ZCN44Gu44Oh44OD44K744O844K444Gn44GZ44Go44Gm44KC6ZW344GE5Lu25ZCN44Gu44Oh44OD44K744O844K444Gn"
        "44GZ44Go44Gm44KC6ZW344GE5Lu25ZCN44Gu44Oh44OD44K744O844K444Gn44GZ?=",  // long: shortened
    };
    std::vector<std::string> messages;
    for (const std::string& subject : subjects)
        messages.push_back("From: sender@example.org\r\nTo: alice@example.org\r\nSubject: " + subject +
                           "\r\nMIME-Version: 1.0\r\n\r\nBody\r\n");
    DovecotServer dovecot({{"alice", "secret", messages}});

    TempDir dir;
    const fs::path program = dir / "program";
    fs::create_directories(program);
    fs::copy_file(MOLTBELL_EXECUTABLE, program / "moltbell");
    fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", program / "Default", fs::copy_options::recursive);
    DialogSettings settings;
    settings.Accounts[0] = {true, dovecot.Host(), "alice", "secret", dovecot.PortText()};
    settings.MailMSG = true;  // the "Messages" item is shown
    WriteDialogSettings(program, settings, "Default", "English");
    WriteWindowPosition(program, kLeft, kTop);
    const fs::path runtime = dir / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    Desktop desktop(dir.path(), {"icewm"}, "1024x640x24");
    ASSERT_FALSE(desktop.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(WaitUntil([&] { return desktop.TrayReady(); })) << "no tray on " << desktop.display();
    std::vector<std::string> env = desktop.Env();
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    ChildProcess widget({(program / "moltbell").string()}, env, (dir / "moltbell.log").string());

    TSkinPackage skin;
    skin.Load(program / "Default");
    TCountRenderer renderer(skin);
    const int count = static_cast<int>(subjects.size());
    const QImage empty = renderer.Render(0, skin.PictureForCount(0, 30)).copy();
    const QImage counted = renderer.Render(count, skin.PictureForCount(count, 30)).copy();
    const fs::path shot = fs::path(MOLTBELL_ARTEFACT_DIR) / "messages_menu.png";
    ASSERT_TRUE(WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shot), empty, kLeft, kTop); }))
        << readFile(dir / "moltbell.log");

    const QPoint click = QPoint(kLeft, kTop) + OpaquePoint(empty);
    auto xdotool = [&](const std::string& args) { RunCapture("DISPLAY=" + desktop.display() + " xdotool " + args + " 2>&1"); };
    const std::string at = std::to_string(click.x()) + " " + std::to_string(click.y());
    bool checked = false;
    for (int attempt = 0; attempt < 6 && !checked; ++attempt) {
        xdotool("mousemove --sync " + at + " click --repeat 2 --delay 100 1");
        checked = WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shot), counted, kLeft, kTop); }, 10000);
    }
    ASSERT_TRUE(checked) << "no count of " << count << "; see " << shot << "\n" << dovecot.LogText();

    // The popup menu opens at the pointer; "Messages" is its second item.
    xdotool("mousemove --sync " + at + " click 3");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const QImage menuOnly = desktop.Screenshot(shot);
    xdotool("mousemove --sync " + std::to_string(click.x() + 40) + " " + std::to_string(click.y() + 38));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const QImage withSubmenu = desktop.Screenshot(shot);
    // The submenu opens to the right of the popup menu: the screen there changed.
    const QRect right(click.x() + 220, click.y(), 500, 300);
    EXPECT_NE(menuOnly.copy(right), withSubmenu.copy(right)) << "no submenu; see " << shot;

    widget.Signal(SIGTERM);
    ASSERT_TRUE(widget.Wait(20000)) << "SIGTERM did not end the widget";
}

}  // namespace
}  // namespace moltbell::test
