// A new user's first hour with the real program on a desktop with a D-Bus
// tray (xfce4-panel under its own Xvfb, in the private session bus this test
// runs in), a notification server (tests/support/notification_recorder.py)
// and a real Dovecot: a first start with no settings opens the dialog; an
// account typed in and OK check at once; a start with automatic checks on
// checks within seconds; the tray's tooltip and the widget's (for a pointer
// resting on it) give the total and a line per account; a notification's
// default action and a message line open the program the settings name or,
// with none, the desktop's mailto handler (real xdg-open, handlers in the
// test's own XDG folders). Every handler is a script that records what it
// was given. Screenshots stay in the build folder (first_hour_*.png).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "platform/ini_file.h"
#include "settings/settings_files.h"
#include "support/closed_port.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "x_desktop.h"

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

constexpr int kLeft = 200;
constexpr int kTop = 150;

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Xvfb with xfce4-panel, whose systray plugin is a StatusNotifierItem host,
// and no window manager.
class XfceDesktop : public Desktop {
public:
    explicit XfceDesktop(const fs::path& logFolder) : Desktop(logFolder, {}) {
        if (display().empty()) return;
        panel_ = std::make_unique<ChildProcess>(std::vector<std::string>{"xfce4-panel", "--disable-wm-check"},
                                                Env(), (logFolder / "panel.log").string());
    }
    bool HostReady() const {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            "org.kde.StatusNotifierWatcher");
    }
    std::string Xdo(const std::string& arguments) const {
        return RunCapture("DISPLAY=" + display() + " xdotool " + arguments + " 2>&1");
    }
    // The first mapped window titled `title`, empty when there is none.
    std::string Window(const std::string& title) const {
        const std::vector<std::string> ids = Lines(Xdo("search --onlyvisible --name '^" + title + "$'"));
        return ids.empty() ? std::string() : ids.front();
    }

private:
    std::unique_ptr<ChildProcess> panel_;
};

std::string SniClient(const std::string& arguments) {
    return RunCapture(std::string(MOLTBELL_SYSTEM_PYTHON) + " " + MOLTBELL_SNI_CLIENT + " " + arguments +
                      " 2>&1");
}

class FirstHourTest : public ::testing::Test {
protected:
    void SetUp() override {
        MOLTBELL_REQUIRE_DOVECOT();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        for (const char* tool : {"xfce4-panel", "xdotool", "import", "xdg-open"})
            ASSERT_TRUE(HaveTool(tool)) << tool;
        dovecot = std::make_unique<DovecotServer>(
            std::vector<DovecotMailbox>{{"alice", "secret", DovecotServer::SimpleMessages(3)}});

        // The program in a folder of its own, which keeps its settings.
        program = dir / "program";
        fs::create_directories(program);
        fs::copy_file(MOLTBELL_EXECUTABLE, program / "moltbell");
        fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", program / "Default",
                 fs::copy_options::recursive);
        runtime = dir / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);

        // The mail program and the mailto handler, each a script that
        // writes "tag:arguments".
        record = dir / "opened.txt";
        Script("bin/my-mail", "program");
        Script("handlers/mail-handler", "mailto");
        dir.write("data/applications/moltbell-test-mailto.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test mail\nExec=" +
                      (dir / "handlers/mail-handler").string() + " %u\nMimeType=x-scheme-handler/mailto;\n");
        dir.write("config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/mailto=moltbell-test-mailto.desktop\n");

        desktop = std::make_unique<XfceDesktop>(dir.path());
        ASSERT_FALSE(desktop->display().empty()) << "Xvfb did not start";
        recorder = std::make_unique<ChildProcess>(
            std::vector<std::string>{MOLTBELL_SYSTEM_PYTHON, MOLTBELL_NOTIFICATION_RECORDER,
                                     (dir / "notifications.jsonl").string()},
            std::vector<std::string>{}, (dir / "recorder.log").string());
        ASSERT_TRUE(WaitUntil([&] { return desktop->HostReady(); })) << readFile(dir / "panel.log");
        ASSERT_TRUE(WaitUntil([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(kNotifications).value();
        })) << readFile(dir / "recorder.log");
    }

    void TearDown() override {
        if (widget) {
            widget->Signal(SIGTERM);
            EXPECT_TRUE(widget->Wait(20000));
            EXPECT_EQ(widget->exitCode(), 0) << Log();
        }
    }

    void Script(const std::string& name, const std::string& tag) const {
        dir.write(name, "#!/bin/sh\nprintf '%s:%s\\n' " + tag + " \"$*\" >> '" + record.string() + "'\n");
        chmod((dir / name).c_str(), 0755);
    }

    // The widget's environment: the test's desktop, its own runtime folder,
    // and xdg-open's choices from the test's folders, not the machine's.
    std::vector<std::string> WidgetEnv() const {
        std::vector<std::string> env = desktop->Env();
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
        env.push_back("PATH=" + (dir / "bin").string() + ":" + std::getenv("PATH"));
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER", "DEFAULT_BROWSER"})
            env.push_back(std::string(name) + "=");
        return env;
    }

    // Starts the widget and waits for its tray item; gives the item.
    std::string StartWidget() {
        widget = std::make_unique<ChildProcess>(std::vector<std::string>{(program / "moltbell").string()},
                                                WidgetEnv(), (dir / "moltbell.log").string());
        std::string item;
        EXPECT_TRUE(WaitUntil([&] {
            item = Trimmed(SniClient("items"));
            return !item.empty() && item.find('\n') == std::string::npos &&
                   item.find("Error") == std::string::npos;
        })) << item;
        return item;
    }

    std::string Log() const { return readFile(dir / "moltbell.log"); }

    std::string Tooltip(const std::string& item) const { return Trimmed(SniClient("tooltip " + item)); }

    // What `moltbell --status --json` says of the running widget.
    QJsonObject Status() const {
        const std::string out = RunCapture("XDG_RUNTIME_DIR='" + runtime.string() + "' '" +
                                           (program / "moltbell").string() + "' --status --json 2>/dev/null");
        return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    }

    // Waits until a check has ended; gives its status.
    QJsonObject WaitForCheck(int timeoutMs) const {
        QJsonObject status;
        WaitUntil(
            [&] {
                status = Status();
                return status.value("count").isDouble();
            },
            timeoutMs);
        return status;
    }

    std::vector<std::string> Opened() const { return Lines(readFile(record)); }

    // Waits for the `count`th line of the record (xdg-open and the handlers
    // run on their own), then a moment for any line too many.
    std::vector<std::string> WaitForOpened(size_t count) const {
        WaitUntil([&] { return Opened().size() >= count; }, 30000);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return Opened();
    }

    // The notifications the server was given, oldest first.
    std::vector<QJsonObject> Notifications() const {
        std::vector<QJsonObject> shown;
        for (const std::string& line : Lines(readFile(dir / "notifications.jsonl")))
            shown.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        return shown;
    }

    // What the server does when the user clicks a notification.
    static void InvokeAction(int id, const QString& action) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.moltbell.test.NotificationRecorder"), QStringLiteral("InvokeAction"));
        call << uint32_t(id) << action;
        QDBusConnection::sessionBus().call(call);
    }

    // The widget's mapped windows (its own and any tooltip or menu).
    int WidgetWindows() const {
        return int(Lines(desktop->Xdo("search --onlyvisible --pid " + std::to_string(widget->pid()))).size());
    }

    // The label of the tray menu's first line that starts with `prefix`.
    static std::string MenuLine(const std::string& item, const std::string& prefix) {
        for (const std::string& line : Lines(SniClient("menu " + item))) {
            const size_t label = line.rfind('\t');
            if (label != std::string::npos && line.compare(label + 1, prefix.size(), prefix) == 0)
                return line.substr(label + 1);
        }
        return {};
    }

    QImage Shot(const std::string& name) const {
        return desktop->Screenshot(fs::path(MOLTBELL_ARTEFACT_DIR) / name);
    }

    // The settings of a user who has used the program before: checks every
    // ten minutes, one account that works and one that does not.
    DialogSettings UsedSettings(const std::string& mailApp) const {
        DialogSettings settings;
        settings.AutoUpdate = true;
        settings.Interval = "10";
        settings.MailMSG = true;
        settings.Notify = true;
        settings.MailApp = mailApp;
        settings.Accounts[0] = {true, dovecot->Host(), "alice", "secret", dovecot->PortText()};
        settings.Accounts[1] = {true, "127.0.0.1", "bob", "pw", std::to_string(ClosedPort())};
        return settings;
    }

    // Starts the widget on `settings`, waits for the check at start, and
    // opens the mail by the failure's notification and by a message line.
    // Gives what the handlers recorded.
    std::vector<std::string> OpenMailAfterStart(const DialogSettings& settings, const std::string& shot) {
        WriteDialogSettings(program, settings, "Default", "English");
        WriteWindowPosition(program, kLeft, kTop);
        const auto start = std::chrono::steady_clock::now();
        const std::string item = StartWidget();
        if (item.empty()) return {};
        const QJsonObject status = WaitForCheck(30000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "no check at start";
        EXPECT_EQ(status.value("count").toInt(-1), 3) << Log();
        EXPECT_EQ(status.value("errors").toInt(-1), 1) << Log();

        // The failure at the first check is announced, with "Open" as its
        // default action.
        int id = 0;
        EXPECT_TRUE(WaitUntil([&] {
            for (const QJsonObject& n : Notifications())
                if (n.value("summary").toString() == QStringLiteral("Mail check failed")) {
                    EXPECT_EQ(n.value("actions").toArray(), QJsonArray({"default", "Open"}));
                    id = n.value("id").toInt();
                }
            return id != 0;
        })) << readFile(dir / "notifications.jsonl");
        InvokeAction(id, QStringLiteral("default"));
        WaitForOpened(1);
        const std::string line = MenuLine(item, "001: ");
        EXPECT_FALSE(line.empty()) << SniClient("menu " + item);
        EXPECT_EQ(SniClient("click " + item + " '" + line + "'"), "");
        Shot(shot);
        return WaitForOpened(2);
    }

    TempDir dir;
    std::unique_ptr<DovecotServer> dovecot;
    fs::path program;
    fs::path runtime;
    fs::path record;
    std::unique_ptr<XfceDesktop> desktop;
    std::unique_ptr<ChildProcess> recorder;
    std::unique_ptr<ChildProcess> widget;
};

// No settings at all: the dialog opens by itself on the Accounts page; the
// account typed in and OK check at once (automatic checks are ten minutes
// apart), and the first save turns automatic checks and the Messages menu on.
TEST_F(FirstHourTest, AFirstRunOpensTheDialogAndOkChecksAtOnce) {
    const std::string item = StartWidget();
    ASSERT_FALSE(item.empty()) << Log();
    EXPECT_EQ(Tooltip(item), "Moltbell: Not checked yet");
    const QJsonObject before = Status();
    EXPECT_TRUE(before.value("running").toBool()) << QJsonDocument(before).toJson().toStdString();
    EXPECT_TRUE(before.value("count").isNull());

    std::string dialog;
    ASSERT_TRUE(WaitUntil([&] { return !(dialog = desktop->Window("Config")).empty(); })) << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Shot("first_hour_dialog.png");
    EXPECT_FALSE(fs::exists(program / "Moltbell.ini"));

    // The first row: its box ticked, then host, user and password typed, the
    // security "None" and Dovecot's port. The hint line above the pages
    // moves everything down by 24 pixels.
    desktop->Xdo("windowfocus --sync " + dialog);
    const int top = 24 + 5 + 22;  // the hint, the pages' place, their tabs
    auto click = [&](int x, int y) {
        desktop->Xdo("mousemove --window " + dialog + " " + std::to_string(x + 5) + " " +
                     std::to_string(top + y) + " click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    auto type = [&](const std::string& text) { desktop->Xdo("type --delay 30 '" + text + "'"); };
    auto key = [&](const std::string& names) { desktop->Xdo("key --delay 100 " + names); };
    click(13, 40);
    click(80, 41);
    type(dovecot->Host());
    key("Tab");
    type("alice");
    key("Tab");
    type("secret");
    key("Tab Tab Home shift+Tab ctrl+a");
    type(dovecot->PortText());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shot("first_hour_account.png");
    const auto ok = std::chrono::steady_clock::now();
    desktop->Xdo("mousemove --window " + dialog + " 360 " + std::to_string(273 + 24 + 11) + " click 1");
    ASSERT_TRUE(WaitUntil([&] { return desktop->Window("Config").empty(); }, 20000));

    const QJsonObject status = WaitForCheck(30000);
    const auto checked = std::chrono::steady_clock::now();
    EXPECT_EQ(status.value("count").toInt(-1), 3) << Log() << dovecot->LogText();
    EXPECT_EQ(status.value("errors").toInt(-1), 0);
    EXPECT_LT(checked - ok, std::chrono::seconds(30));
    EXPECT_EQ(Tooltip(item), "Moltbell: 3 new messages");
    IniFile main(program / "Moltbell.ini");
    EXPECT_EQ(main.ReadString("Config", "AutoUpdate", ""), "1");
    EXPECT_EQ(main.ReadString("Config", "MailMSG", ""), "1");
    EXPECT_EQ(MenuLine(item, "003: "), "003: Message 3") << SniClient("menu " + item);
    Shot("first_hour_checked.png");
}

// A start with automatic checks on checks within seconds, though the
// interval is ten minutes; the tooltip gives the total and each account; the
// failure's notification and a message line start the program the settings
// name.
TEST_F(FirstHourTest, AStartChecksWithinSecondsAndTheMailOpensTheProgramSet) {
    const std::vector<std::string> opened =
        OpenMailAfterStart(UsedSettings((dir / "bin/my-mail").string()), "first_hour_program.png");
    EXPECT_EQ(opened, (std::vector<std::string>{"program:", "program:"}));
    const std::string item = Trimmed(SniClient("items"));
    EXPECT_EQ(Tooltip(item),
              "Moltbell: 3 new messages\n127.0.0.1 (alice): 3\n127.0.0.1 (bob): Connection Error");

    // The widget's own tooltip comes for a pointer resting on it, though
    // the widget is not the active window (nothing gives it the focus).
    const int windows = WidgetWindows();
    desktop->Xdo("mousemove --sync " + std::to_string(kLeft + 50) + " " + std::to_string(kTop + 30));
    EXPECT_TRUE(WaitUntil([&] { return WidgetWindows() > windows; }, 20000)) << "no tooltip on the widget";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shot("first_hour_tooltip.png");
}

// With no program set the same clicks open the desktop's mailto handler.
TEST_F(FirstHourTest, WithNoProgramSetTheMailOpensTheMailtoHandler) {
    const std::vector<std::string> opened = OpenMailAfterStart(UsedSettings(""), "first_hour_mailto.png");
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:mailto:", "mailto:mailto:"}));
}

}  // namespace
}  // namespace moltbell::test
