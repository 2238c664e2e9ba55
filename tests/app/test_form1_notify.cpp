// Desktop notifications of the real program's checks, received by a
// stand-in notification server (tests/support/notification_recorder.py) on
// the private session bus this test runs in: new mail, an account that
// starts failing and one that works again are each announced once; the
// first check after start and a state that lasts are not.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>

#include "child_process.h"
#include "form1_fixture.h"
#include "support/dovecot.h"

namespace moltbell::test {
namespace {

struct Note {
    std::string summary;
    std::string body;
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
            notes.push_back({note["summary"].toString().toStdString(), note["body"].toString().toStdString()});
        }
        return notes;
    }

    // One check, then time for the asynchronous calls to reach the server.
    std::vector<Note> CheckAndWait(size_t expected) {
        form->CheckMail1Click();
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

// The captions follow the language file; a subject's markup reaches a
// server that reads markup escaped.
TEST_F(NotifyTest, CaptionsAreTranslatedAndMailTextIsEscaped) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string tricky = "From: <b>Eve</b> <eve@example.org>\r\nSubject: Q&A <i>now</i>\r\n\r\nbody\r\n";
    DovecotServer dovecot(std::vector<DovecotMailbox>{{"none", "pw", {}}, {"one", "pw", {tricky}}});
    dir.write("[Language]/Japanese.ini", "[Notify]\r\nn02=\xE6\x96\xB0\xE7\x9D\x80 1\r\n");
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
    EXPECT_NE(notes[0].body.find("Q&amp;A &lt;i&gt;now&lt;/i&gt;"), std::string::npos) << notes[0].body;
    EXPECT_EQ(notes[0].body.find("<i>"), std::string::npos) << notes[0].body;
}

}  // namespace
}  // namespace moltbell::test
