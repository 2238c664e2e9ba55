// Opening the mail from the widget: "Run MailClient...", a message line of
// the Messages menu and a notification's default action ("Open") each start
// what the setting names (a program file, a command on PATH, a web mail's
// address) and, with nothing set, the desktop's mailto handler. On a real X
// server (Xvfb, where Qt's desktop services use xdg-open), with the handlers
// registered in the test's own XDG folders and the stand-in notification
// server (tests/support/notification_recorder.py) on the test's own session
// bus. Every handler is a script that records what it was given.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <memory>

#include "child_process.h"
#include "form1_fixture.h"
#include "support/closed_port.h"
#include "support/scoped_env.h"

namespace moltbell::test {
namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

class OpenMailTest : public Form1Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "no session bus: run under dbus-run-session";
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X server: run under xvfb-run";
        record = dir / "opened.txt";
        // The handlers, each a script that writes "tag:arguments".
        Script("bin/my-mail", "program");
        Script("handlers/mail-handler", "mailto");
        Script("handlers/browser", "browser");
        dir.write("data/applications/moltbell-test-mailto.desktop",
                  Entry("Test mail", "handlers/mail-handler", "x-scheme-handler/mailto"));
        dir.write("data/applications/moltbell-test-browser.desktop",
                  Entry("Test browser", "handlers/browser", "x-scheme-handler/http;x-scheme-handler/https"));
        dir.write("config/mimeapps.list",
                  "[Default Applications]\n"
                  "x-scheme-handler/mailto=moltbell-test-mailto.desktop\n"
                  "x-scheme-handler/http=moltbell-test-browser.desktop\n"
                  "x-scheme-handler/https=moltbell-test-browser.desktop\n");
        const std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");
        Env("XDG_DATA_HOME", (dir / "data").string());
        Env("XDG_CONFIG_HOME", (dir / "config").string());
        Env("PATH", path);
        // xdg-open's own choice, from the folders above, not the machine's.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER", "DEFAULT_BROWSER"})
            env.push_back(std::make_unique<ScopedEnv>(name, nullptr));

        recorder = std::make_unique<ChildProcess>(
            std::vector<std::string>{MOLTBELL_SYSTEM_PYTHON, MOLTBELL_NOTIFICATION_RECORDER,
                                     (dir / "notifications.jsonl").string()},
            std::vector<std::string>{}, (dir / "recorder.log").string());
        QElapsedTimer clock;
        clock.start();
        while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(kNotifications) &&
               clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kNotifications))
            << readFile(dir / "recorder.log");
    }

    void Script(const std::string& name, const std::string& tag) {
        dir.write(name, "#!/bin/sh\nprintf '%s:%s\\n' " + tag + " \"$*\" >> '" + record.string() + "'\n");
        chmod((dir / name).c_str(), 0755);
    }

    std::string Entry(const std::string& title, const std::string& script, const std::string& types) const {
        return "[Desktop Entry]\nType=Application\nName=" + title + "\nExec=" + (dir / script).string() +
               " %u\nMimeType=" + types + ";\n";
    }

    void Env(const char* name, const std::string& value) {
        env.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    }

    std::vector<std::string> Opened() const {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Waits for the `count`th line of the record (xdg-open and the handlers
    // run on their own), then a moment for any line too many.
    std::vector<std::string> WaitForOpened(size_t count) const {
        QElapsedTimer clock;
        clock.start();
        while (Opened().size() < count && clock.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        clock.restart();
        while (clock.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return Opened();
    }

    // The id the notification server gave the last notification, once one came.
    uint32_t LastNotificationId() const {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            std::ifstream in(dir / "notifications.jsonl");
            std::string last;
            for (std::string line; std::getline(in, line);) last = line;
            if (!last.empty())
                return uint32_t(
                    QJsonDocument::fromJson(QByteArray::fromStdString(last)).object()["id"].toInt());
            if (clock.elapsed() > 10000) return 0;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    // What the server does when the user clicks a notification.
    static void InvokeAction(uint32_t id, const QString& action) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.moltbell.test.NotificationRecorder"), QStringLiteral("InvokeAction"));
        call << id << action;
        QDBusConnection::sessionBus().call(call);
    }

    QAction* MessageLine(const QString& prefix) const {
        for (QAction* item : form->MailHead->actions())
            if (item->text().startsWith(prefix)) return item;
        return nullptr;
    }

    std::filesystem::path record;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    std::unique_ptr<ChildProcess> recorder;
};

TEST_F(OpenMailTest, TheMenuAMessageLineAndANotificationOpenWhatTheSettingNames) {
    TForm1& f = Start();
    // An account that fails from the first check on: its notification is
    // the one the user clicks.
    f.Hosts[0] = "127.0.0.1";
    f.Ports[0] = ClosedPort();
    f.Users[0] = "alice";
    f.Passwords[0] = "pw";
    f.CheckMail1Click();
    WaitForCheck(f);
    const uint32_t notification = LastNotificationId();
    ASSERT_NE(notification, 0u) << readFile(dir / "recorder.log");
    f.TestMode1Click();  // message lines in the Messages menu
    ASSERT_NE(MessageLine("001:"), nullptr);

    struct Case {
        std::string setting;
        std::string opened;
    };
    const Case cases[] = {
        {"", "mailto:mailto:"},
        {(dir / "bin/my-mail").string(), "program:"},
        {"my-mail", "program:"},
        {"https://webmail.example.org/inbox", "browser:https://webmail.example.org/inbox"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        f.MailAppPath = c.setting;
        const std::pair<const char*, std::function<void()>> ways[] = {
            {"Run MailClient...", [&f] { f.Open1->trigger(); }},
            {"message line", [this] { MessageLine("002:")->trigger(); }},
            {"notification", [notification] { InvokeAction(notification, QStringLiteral("default")); }},
        };
        for (const auto& [way, open] : ways) {
            open();
            expected.push_back(c.opened);
            EXPECT_EQ(WaitForOpened(expected.size()), expected) << "\"" << c.setting << "\" by " << way;
        }
    }
    EXPECT_TRUE(errors.empty());

    // Neither an account's line, another action, nor another program's
    // notification opens anything.
    f.MailAppPath.clear();
    for (QAction* item : f.MailHead->actions())
        if (item->text().startsWith('[') || item->text().startsWith('!')) item->trigger();
    InvokeAction(notification, QStringLiteral("other"));
    InvokeAction(notification + 100, QStringLiteral("default"));
    EXPECT_EQ(WaitForOpened(expected.size() + 1), expected);
}

}  // namespace
}  // namespace moltbell::test
