// Desktop notifications of the real program's checks, received by a
// stand-in notification server (tests/support/notification_recorder.py) on
// the private session bus this test runs in: new mail, an account that
// starts failing and one that works again are each announced once, each
// kind replacing its own last notification; mail waiting at start and a
// state that lasts are not announced, a failure at start is.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>

#include "child_process.h"
#include "form1_fixture.h"
#include "support/closed_port.h"
#include "support/dovecot.h"

namespace moltbell::test {
namespace {

struct Note {
    std::string summary;
    std::string body;
    uint32_t id = 0;
    uint32_t replaces = 0;
    std::vector<std::string> actions;
};

class NotifyTest : public Form1Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus: run under dbus-run-session";
        record = dir / "notifications.jsonl";
        recorder = std::make_unique<ChildProcess>(
            std::vector<std::string>{MOLTBELL_SYSTEM_PYTHON, MOLTBELL_NOTIFICATION_RECORDER, record.string()},
            std::vector<std::string>{}, (dir / "recorder.log").string());
        QElapsedTimer clock;
        clock.start();
        while (!QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications") &&
               clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications"))
            << readFile(dir / "recorder.log");
    }

    std::vector<Note> Notes() const {
        std::vector<Note> notes;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
            QJsonObject note = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            std::vector<std::string> actions;
            for (const QJsonValue& action : note["actions"].toArray())
                actions.push_back(action.toString().toStdString());
            notes.push_back({note["summary"].toString().toStdString(), note["body"].toString().toStdString(),
                             uint32_t(note["id"].toInt()), uint32_t(note["replaces_id"].toInt()), actions});
        }
        return notes;
    }

    // One check, then time for the asynchronous calls to reach the server.
    std::vector<Note> CheckAndWait(size_t expected) {
        form->CheckMail1Click();
        WaitForCheck(*form);
        QElapsedTimer clock;
        clock.start();
        while (Notes().size() < expected && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        clock.restart();
        while (clock.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return Notes();
    }

    std::filesystem::path record;
    std::unique_ptr<ChildProcess> recorder;
};

TEST_F(NotifyTest, NewMailFailureAndRecoveryAreEachAnnouncedOnce) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"box", "pw", DovecotServer::SimpleMessages(3)},
                           {"grown", "pw", DovecotServer::SimpleMessages(10)}});
    WriteConfig("MailMSG=1\r\n");
    TForm1& f = Start();
    f.Hosts[0] = "127.0.0.1";
    f.Ports[0] = dovecot.Port();
    f.Users[0] = "box";
    f.Passwords[0] = "pw";

    EXPECT_TRUE(CheckAndWait(0).empty()) << "the first check after start says nothing";
    EXPECT_TRUE(CheckAndWait(0).empty()) << "nothing new";

    f.Users[0] = "grown";  // the mailbox now holds seven more
    std::vector<Note> notes = CheckAndWait(1);
    ASSERT_EQ(notes.size(), 1u) << dovecot.LogText();
    EXPECT_EQ(notes[0].summary, "7 new messages");
    // The five highest-numbered, newest first, with their senders.
    const std::string& body = notes[0].body;
    for (const char* subject : {"Message 10", "Message 9", "Message 8", "Message 7", "Message 6"})
        EXPECT_NE(body.find(subject), std::string::npos) << subject << " in " << body;
    EXPECT_EQ(body.find("Message 5"), std::string::npos) << body;
    EXPECT_LT(body.find("Message 10"), body.find("Message 9"));
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 4) << body;
    EXPECT_EQ(CheckAndWait(1).size(), 1u) << "the same count again";

    f.Passwords[0] = "wrong";
    notes = CheckAndWait(2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].summary, "Mail check failed");
    EXPECT_EQ(notes[1].body, "127.0.0.1 (grown): Login Error");
    EXPECT_EQ(CheckAndWait(2).size(), 2u) << "a failure that lasts is announced once";

    f.Passwords[0] = "pw";
    notes = CheckAndWait(3);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[2].summary, "Mail check works again");
    EXPECT_EQ(notes[2].body, "127.0.0.1 (grown): 10");
    EXPECT_EQ(CheckAndWait(3).size(), 3u);

    // Switched off in the dialog ("Notify" = 0): nothing more.
    f.NotifyEnabled = false;
    f.Passwords[0] = "wrong";
    EXPECT_EQ(CheckAndWait(3).size(), 3u);
}

// Each kind shows one notification: a new one replaces the last of its
// kind (the id the server gave it) and leaves the other kinds' alone. Every
// notification offers "Open" as its default action.
TEST_F(NotifyTest, EachKindReplacesItsOwnLastNotification) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"box", "pw", DovecotServer::SimpleMessages(3)},
                           {"grown", "pw", DovecotServer::SimpleMessages(10)}});
    TForm1& f = Start();
    f.Hosts[0] = "127.0.0.1";
    f.Ports[0] = dovecot.Port();
    f.Users[0] = "box";
    f.Passwords[0] = "pw";
    CheckAndWait(0);
    struct Step {
        const char* user;
        const char* password;
        const char* summary;
    };
    const Step steps[] = {
        {"grown", "pw", "7 new messages"},         {"box", "pw", nullptr},
        {"grown", "pw", "7 new messages"},         {"grown", "wrong", "Mail check failed"},
        {"grown", "pw", "Mail check works again"}, {"grown", "wrong", "Mail check failed"},
        {"grown", "pw", "Mail check works again"},
    };
    size_t expected = 0;
    for (const Step& step : steps) {
        f.Users[0] = step.user;
        f.Passwords[0] = step.password;
        if (step.summary != nullptr) ++expected;
        const std::vector<Note> notes = CheckAndWait(expected);
        ASSERT_EQ(notes.size(), expected) << step.user << " " << step.password << "\n" << dovecot.LogText();
        if (step.summary != nullptr) {
            EXPECT_EQ(notes.back().summary, step.summary);
        }
    }
    const std::vector<Note> notes = Notes();
    ASSERT_EQ(notes.size(), 6u);
    const std::vector<std::string> open = {"default", "Open"};
    for (const Note& note : notes) EXPECT_EQ(note.actions, open) << note.summary;
    // New mail, failure, recovery: each the first of its kind, then its own
    // replacement.
    const size_t first[] = {0, 2, 3}, second[] = {1, 4, 5};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notes[first[i]].replaces, 0u) << notes[first[i]].summary;
        EXPECT_EQ(notes[second[i]].replaces, notes[first[i]].id) << notes[second[i]].summary;
    }
    EXPECT_NE(notes[0].id, notes[2].id);
    EXPECT_NE(notes[2].id, notes[3].id);
    EXPECT_NE(notes[0].id, notes[3].id);
}

// Mail that waits at start is no news, but an account that does not work
// from the start is.
TEST_F(NotifyTest, AFailureAtTheFirstCheckIsAnnounced) {
    const uint16_t closed = ClosedPort();
    TForm1& f = Start();
    f.Hosts[0] = "127.0.0.1";
    f.Ports[0] = closed;
    f.Users[0] = "alice";
    f.Passwords[0] = "pw";
    std::vector<Note> notes = CheckAndWait(1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].summary, "Mail check failed");
    EXPECT_EQ(notes[0].body.rfind("127.0.0.1 (alice): ", 0), 0u) << notes[0].body;
    EXPECT_EQ(CheckAndWait(1).size(), 1u) << "a failure that lasts is announced once";
}

// The captions follow the language file; a subject's markup reaches a
// server that reads markup escaped.
TEST_F(NotifyTest, CaptionsAreTranslatedAndMailTextIsEscaped) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string tricky = "From: <b>Eve</b> <eve@example.org>\r\nSubject: Q&A <i>now</i>\r\n\r\nbody\r\n";
    DovecotServer dovecot(std::vector<DovecotMailbox>{{"none", "pw", {}}, {"one", "pw", {tricky}}});
    dir.write("[Language]/Japanese.ini",
              "[Notify]\r\nn02=\xE6\x96\xB0\xE7\x9D\x80 1\r\nn05=\xE9\x96\x8B\xE3\x81\x8F\r\n");
    WriteConfig("Language=Japanese\r\n");
    TForm1& f = Start();
    f.Hosts[0] = "127.0.0.1";
    f.Ports[0] = dovecot.Port();
    f.Users[0] = "none";
    f.Passwords[0] = "pw";
    CheckAndWait(0);
    f.Users[0] = "one";
    std::vector<Note> notes = CheckAndWait(1);
    ASSERT_EQ(notes.size(), 1u) << dovecot.LogText();
    EXPECT_EQ(notes[0].summary, "\xE6\x96\xB0\xE7\x9D\x80 1");
    const std::vector<std::string> open = {"default", "\xE9\x96\x8B\xE3\x81\x8F"};
    EXPECT_EQ(notes[0].actions, open);
    EXPECT_NE(notes[0].body.find("Q&amp;A &lt;i&gt;now&lt;/i&gt;"), std::string::npos) << notes[0].body;
    EXPECT_EQ(notes[0].body.find("<i>"), std::string::npos) << notes[0].body;
}

}  // namespace
}  // namespace moltbell::test
