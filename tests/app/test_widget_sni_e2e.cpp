// The real program on a desktop whose tray speaks the D-Bus protocol
// (StatusNotifierItem): xfce4-panel under its own Xvfb, in the private
// session bus this test runs in, hosts the icon, and a small python3-dbus
// client (tests/support/sni_client.py) activates it and clicks its exported
// menu the way the panel would.
//
// Every account fails (refused login, closed port, unknown host, silent
// server): the tooltip names each one, the submenu lists the error lines and
// the widget and the tray icon carry the warning mark. While the dialog is
// open the icon ignores activations and its menu runs nothing; two quick
// activations are a double-click that checks. After the accounts are put
// right the mark goes. Screenshots stay in the build folder (sni_*.png).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "x_desktop.h"
#include "settings/settings_files.h"
#include "skin/artwork.h"
#include "skin/count_renderer.h"
#include "skin/skin_package.h"
#include "support/closed_port.h"
#include "support/dovecot.h"
#include "support/pop3_script_server.h"
#include "support/temp_dir.h"

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;

constexpr int kLeft = 200;
constexpr int kTop = 150;

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Xvfb with xfce4-panel, whose systray plugin is a StatusNotifierItem host,
// and no window manager.
class XfceDesktop : public Desktop {
public:
    explicit XfceDesktop(const fs::path& logFolder) : Desktop(logFolder, {}) {
        if (display().empty()) return;
        // Destroyed before the base class: the panel goes before its server.
        panel_ = std::make_unique<ChildProcess>(std::vector<std::string>{"xfce4-panel", "--disable-wm-check"}, Env(),
                                                (logFolder / "panel.log").string());
    }
    bool HostReady() const {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.kde.StatusNotifierWatcher");
    }
    // Windows titled `title` that are mapped.
    int ShownWindows(const std::string& title) const {
        std::string ids = RunCapture("DISPLAY=" + display() + " xdotool search --onlyvisible --name '^" + title +
                                     "$' 2>/dev/null");
        return int(std::count(ids.begin(), ids.end(), '\n'));
    }
    // A left click at (x, y) inside the window titled `title` (no window
    // manager runs here to give it the keyboard).
    void ClickInWindow(const std::string& title, int x, int y) const {
        RunCapture("DISPLAY=" + display() + " xdotool search --onlyvisible --name '^" + title + "$' mousemove --window %1 " +
                   std::to_string(x) + " " + std::to_string(y) + " click 1 2>&1");
    }

private:
    std::unique_ptr<ChildProcess> panel_;
};

std::string Client(const std::string& arguments) {
    return RunCapture(std::string(MOLTBELL_SYSTEM_PYTHON) + " " + MOLTBELL_SNI_CLIENT + " " + arguments + " 2>&1");
}

TEST(WidgetOnADBusTray, FailuresShowAndTheIconObeysTheRulesOfTheTray) {
    MOLTBELL_REQUIRE_DOVECOT();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(3)}});
    Pop3ScriptServer silent(180000);
    silent.Silent();
    silent.Start();

    TempDir dir;
    const fs::path program = dir / "program";
    fs::create_directories(program);
    fs::copy_file(MOLTBELL_EXECUTABLE, program / "moltbell");
    fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", program / "Default", fs::copy_options::recursive);
    DialogSettings settings;
    settings.MailMSG = true;
    settings.Accounts[0] = {true, dovecot.Host(), "alice", "wrong", dovecot.PortText()};
    settings.Accounts[1] = {true, "127.0.0.1", "bob", "pw", std::to_string(ClosedPort())};
    settings.Accounts[2] = {true, "pop.moltbell-nowhere.invalid", "carol", "pw", "110"};
    settings.Accounts[3] = {true, "127.0.0.1", "dave", "pw", silent.PortText()};
    WriteDialogSettings(program, settings, "Default", "English");
    WriteWindowPosition(program, kLeft, kTop);
    const fs::path runtime = dir / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    XfceDesktop desktop(dir.path());
    ASSERT_FALSE(desktop.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(WaitUntil([&] { return desktop.HostReady(); })) << readFile(dir / "panel.log");

    std::vector<std::string> env = desktop.Env();
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    ChildProcess widget({(program / "moltbell").string()}, env, (dir / "moltbell.log").string());
    std::string item;
    ASSERT_TRUE(WaitUntil([&] {
        item = Trimmed(Client("items"));
        return !item.empty() && item.find('\n') == std::string::npos && item.find("Error") == std::string::npos;
    })) << item;

    TSkinPackage skin;
    skin.Load(program / "Default");
    TCountRenderer renderer(skin);
    const QImage empty = renderer.Render(0, skin.PictureForCount(0, 30)).copy();
    QImage markedEmpty = empty;
    artwork::DrawWarningMark(markedEmpty);
    const QImage three = renderer.Render(3, skin.PictureForCount(3, 30)).copy();
    const fs::path shots = fs::path(MOLTBELL_ARTEFACT_DIR);
    ASSERT_TRUE(WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shots / "sni_start.png"), empty, kLeft, kTop); }));

    // Two quick activations: the first hides the widget, the second checks.
    const int interval = 400;  // Qt's default double-click interval
    Client("activate " + item + " 2 50");
    const std::string failedTip =
        "Moltbell: mail check failed\n127.0.0.1 (alice): Login Error\n127.0.0.1 (bob): Connection Error\n"
        "pop.moltbell-nowhere.invalid (carol): Connection Error\n127.0.0.1 (dave): ";
    std::string tip;
    ASSERT_TRUE(WaitUntil([&] { return (tip = Client("tooltip " + item)).find(failedTip) != std::string::npos; },
                          120000))
        << tip << readFile(dir / "moltbell.log");
    EXPECT_FALSE(ShowsPicture(desktop.Screenshot(shots / "sni_hidden.png"), markedEmpty, kLeft, kTop))
        << "the first activation hid the widget";

    const std::string menu = Client("menu " + item);
    for (const char* line : {"![ 127.0.0.1 ] = Login Error", "![ 127.0.0.1 ] = Connection Error",
                             "![ pop.moltbell-nowhere.invalid ] = Connection Error"})
        EXPECT_NE(menu.find(line), std::string::npos) << line << "\n" << menu;

    // One activation, well after the pair: the widget comes back, marked.
    std::this_thread::sleep_for(std::chrono::milliseconds(interval + 300));
    Client("activate " + item);
    EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shots / "sni_failed.png"), markedEmpty, kLeft, kTop); }, 20000))
        << "no marked picture; see " << (shots / "sni_failed.png");

    // The accounts are put right in the files; the dialog's OK reloads them.
    settings.Accounts[0].Password = "secret";
    for (int n = 1; n < 4; ++n) settings.Accounts[size_t(n)] = {};
    WriteDialogSettings(program, settings, "Default", "English");
    EXPECT_EQ(Client("click " + item + " Config"), "");
    ASSERT_TRUE(WaitUntil([&] { return desktop.ShownWindows("Config") == 1; }, 20000));
    // While it is open the icon is inert: its exported menu is greyed out
    // and runs nothing, an activation does not hide the widget.
    const std::string inert = Client("menu " + item);
    EXPECT_NE(inert.find("0\t1\tCheck Email"), std::string::npos) << inert;
    EXPECT_NE(inert.find("0\t1\tConfig"), std::string::npos) << inert;
    Client("click " + item + " Config");
    Client("click " + item + " \"Check Email\"");
    Client("activate " + item + " 2 50");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(desktop.ShownWindows("Config"), 1) << "a second dialog";
    EXPECT_NE(Client("tooltip " + item).find(failedTip), std::string::npos) << "a check ran during the dialog";
    desktop.Screenshot(shots / "sni_dialog.png");
    EXPECT_EQ(desktop.ShownWindows("Moltbell"), 1) << "an activation hid the widget during the dialog";
    desktop.ClickInWindow("Config", 360, 284);  // OK
    ASSERT_TRUE(WaitUntil([&] { return desktop.ShownWindows("Config") == 0; }, 20000));

    // Recovered: a double-click checks, the widget comes back unmarked.
    Client("activate " + item + " 2 50");
    ASSERT_TRUE(WaitUntil([&] { return Trimmed(Client("tooltip " + item)) == "Moltbell: 3 new messages"; }, 60000))
        << Client("tooltip " + item) << dovecot.LogText();
    std::this_thread::sleep_for(std::chrono::milliseconds(interval + 300));
    Client("activate " + item);
    EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shots / "sni_recovered.png"), three, kLeft, kTop); }, 20000))
        << "see " << (shots / "sni_recovered.png");
    EXPECT_NE(Client("menu " + item).find("003: Message 3"), std::string::npos);

    widget.Signal(SIGTERM);
    ASSERT_TRUE(widget.Wait(20000));
    EXPECT_EQ(widget.exitCode(), 0) << readFile(dir / "moltbell.log");
}

}  // namespace
}  // namespace moltbell::test
