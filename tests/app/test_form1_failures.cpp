// Failed checks are never shown as "no mail": with every account failing
// (refused login, closed port, unknown host, silent server) the picture and
// the tray icon carry the warning mark, both tooltips say the check failed
// and name each account's state, and the submenu lists this check's error
// lines; when the only account answers again the mark and the account lines
// go and the tooltips give its count. The submenu follows every
// check, also when the count stays the same.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMenu>

#include "skin/artwork.h"
#include "skin/dxf_shaped_form.h"
#include "form1_fixture.h"
#include "support/closed_port.h"
#include "support/dovecot.h"
#include "support/pop3_script_server.h"

namespace moltbell::test {
namespace {

using FailureTest = Form1Test;

QImage Marked(QImage picture) {
    artwork::DrawWarningMark(picture);
    return picture;
}

void SetSlot(TForm1& f, int n, const std::string& host, const std::string& user, const std::string& password,
             int port) {
    f.Hosts[size_t(n)] = host;
    f.Users[size_t(n)] = user;
    f.Passwords[size_t(n)] = password;
    f.Ports[size_t(n)] = port;
}

TEST_F(FailureTest, EveryAccountFailingIsMarkedNamedAndListedThenTheMarkGoes) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(3)}});
    Pop3ScriptServer silent;
    silent.Silent();
    silent.Start();
    WriteConfig("MailMSG=1\r\nObject=30\r\n");
    TForm1& f = Start();
    f.PopTimeoutMs = 1500;  // the silent server's wait, shortened
    SetSlot(f, 0, "127.0.0.1", "alice", "wrong", dovecot.Port());
    SetSlot(f, 1, "127.0.0.1", "bob", "pw", ClosedPort());
    SetSlot(f, 2, "pop.moltbell-nowhere.invalid", "carol", "pw", 110);
    SetSlot(f, 3, "127.0.0.1", "dave", "pw", silent.Port());
    QMenu* before = f.MailHead;
    f.CheckMail1Click();
    WaitForCheck(f);

    EXPECT_EQ(f.LastCount, 0);
    ASSERT_EQ(f.AccountResults.size(), 4u);
    for (const TAccountResult& r : f.AccountResults) EXPECT_TRUE(r.Failed) << r.Host << " " << r.User;
    EXPECT_EQ(f.AccountResults[0].Error, "Login Error");
    EXPECT_EQ(f.AccountResults[1].Error, "Connection Error");
    EXPECT_EQ(f.AccountResults[2].Error, "Connection Error");
    EXPECT_FALSE(f.AccountResults[3].Error.empty());

    // Not the plain "no mail" picture: the same with the mark at a corner.
    TCountRenderer renderer(f.Skin);
    const QImage plainEmpty = renderer.Render(0, f.Skin.ImaEmpty).copy();
    EXPECT_NE(f.dxfShapedForm1->Picture(), plainEmpty);
    EXPECT_EQ(f.dxfShapedForm1->Picture(), Marked(plainEmpty));
    EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), f.ImaEWarn));

    const std::string hint =
        "Moltbell: mail check failed\n127.0.0.1 (alice): Login Error\n"
        "127.0.0.1 (bob): Connection Error\n"
        "pop.moltbell-nowhere.invalid (carol): Connection Error\n127.0.0.1 (dave): " +
        f.AccountResults[3].Error;
    EXPECT_EQ(f.CoolTrayIcon1.Hint(), hint);
    EXPECT_EQ(f.toolTip().toStdString(), hint);
    // `--status --json`: the count of the accounts that answered, and how
    // many did not, so that a reader can tell this 0 from an empty mailbox.
    const std::string json = f.AnswerInstanceRequest("status json");
    EXPECT_TRUE(json.starts_with("{\"running\": true, \"count\": 0, \"errors\": 4, \"checked\": \"")) << json;

    // The submenu was rebuilt from this check although the count stayed 0.
    EXPECT_NE(f.MailHead, before);
    const std::vector<std::string> failed = {"![ 127.0.0.1 ] = Login Error", "-",
                                             "![ 127.0.0.1 ] = Connection Error", "-",
                                             "![ pop.moltbell-nowhere.invalid ] = Connection Error", "-",
                                             "![ 127.0.0.1 ] = " + f.AccountResults[3].Error};
    EXPECT_EQ(MessageEntries(), failed);
    EXPECT_TRUE(f.MailHead->menuAction()->isVisible());

    // One account answers again, the others are switched off.
    SetSlot(f, 0, "127.0.0.1", "alice", "secret", dovecot.Port());
    for (int n = 1; n < 4; ++n) SetSlot(f, n, "", "", "", 110);
    f.CheckMail1Click();
    WaitForCheck(f);
    EXPECT_EQ(f.LastCount, 3) << dovecot.LogText();
    EXPECT_EQ(f.dxfShapedForm1->Picture(), renderer.Render(3, f.Skin.ImaFull));
    EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), f.ImaF));
    EXPECT_EQ(f.CoolTrayIcon1.Hint(), "Moltbell: 3 new messages");
    EXPECT_EQ(f.toolTip().toStdString(), "Moltbell: 3 new messages");
    EXPECT_EQ(MessageEntries(),
              (std::vector<std::string>{"[ 127.0.0.1 ]", "001: Message 1", "002: Message 2", "003: Message 3"}));
}

// The count stays 3 while a second account begins to fail: the mark, the
// tooltip and the error line still appear, and go again with the failure.
TEST_F(FailureTest, AFailureWithoutAChangeOfCountIsShown) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(3)}});
    WriteConfig("MailMSG=1\r\nObject=2\r\n");
    TForm1& f = Start();
    SetSlot(f, 0, "127.0.0.1", "alice", "secret", dovecot.Port());
    f.CheckMail1Click();
    WaitForCheck(f);
    ASSERT_EQ(f.LastCount, 3) << dovecot.LogText();
    TCountRenderer renderer(f.Skin);
    const QImage three = renderer.Render(3, f.Skin.ImaFull2).copy();
    EXPECT_EQ(f.dxfShapedForm1->Picture(), three);

    SetSlot(f, 1, "127.0.0.1", "bob", "pw", ClosedPort());
    f.CheckMail1Click();
    WaitForCheck(f);
    EXPECT_EQ(f.LastCount, 3);
    EXPECT_EQ(f.dxfShapedForm1->Picture(), Marked(three));
    EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), f.ImaF2Warn));
    EXPECT_EQ(f.CoolTrayIcon1.Hint(),
              "Moltbell: 3 new messages\n127.0.0.1 (alice): 3\n127.0.0.1 (bob): Connection Error");
    EXPECT_EQ(MessageEntries().back(), "![ 127.0.0.1 ] = Connection Error");

    SetSlot(f, 1, "", "", "", 110);
    f.CheckMail1Click();
    WaitForCheck(f);
    EXPECT_EQ(f.dxfShapedForm1->Picture(), three);
    EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), f.ImaF2));
    EXPECT_EQ(MessageEntries().back(), "003: Message 3");
}

// Test mode shows its own count and lines but is no check: the mark and the
// account tooltip of the last real check stay over the test count until
// the next real check says otherwise.
TEST_F(FailureTest, TestModeKeepsWhatTheLastCheckFoundUntilTheNextCheck) {
    WriteConfig("MailMSG=1\r\nObject=30\r\nTestMode=1\r\nTestModeValue=5\r\n");
    TForm1& f = Start();
    // Before any check the test count is no check's result either.
    f.TestMode1Click();
    EXPECT_EQ(f.LastCount, 5);
    EXPECT_EQ(f.CoolTrayIcon1.Hint(), "Moltbell: Not checked yet");
    SetSlot(f, 0, "127.0.0.1", "bob", "pw", ClosedPort());
    f.CheckMail1Click();
    WaitForCheck(f);
    const std::string hint = "Moltbell: mail check failed\n127.0.0.1 (bob): Connection Error";
    ASSERT_EQ(f.CoolTrayIcon1.Hint(), hint);
    const std::string status = f.AnswerInstanceRequest("status json");

    TCountRenderer renderer(f.Skin);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        f.TestMode1Click();
        EXPECT_EQ(f.LastCount, 5);
        EXPECT_EQ(f.dxfShapedForm1->Picture(), Marked(renderer.Render(5, f.Skin.ImaFull).copy()));
        EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), f.ImaFWarn));
        EXPECT_EQ(f.CoolTrayIcon1.Hint(), hint);
        EXPECT_EQ(f.toolTip().toStdString(), hint);
        ASSERT_EQ(f.AccountResults.size(), 1u);
        EXPECT_TRUE(f.AccountResults[0].Failed);
        EXPECT_EQ(MessageEntries().front(), TestModeLines().front());  // the test lines are shown
        EXPECT_EQ(f.AnswerInstanceRequest("status json"), status);
    }

    // The next real check finds no failing account: mark and account line go.
    SetSlot(f, 0, "", "", "", 110);
    f.CheckMail1Click();
    WaitForCheck(f);
    EXPECT_EQ(f.LastCount, 0);
    EXPECT_EQ(f.dxfShapedForm1->Picture(), renderer.Render(0, f.Skin.ImaEmpty));
    EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), f.ImaE));
    EXPECT_EQ(f.CoolTrayIcon1.Hint(), "Moltbell: no new messages");
    EXPECT_EQ(f.toolTip().toStdString(), "Moltbell: no new messages");
}

// A skin's own Error.bmp replaces the picture (with the count's digits on
// it); the error lines follow the language file's "[Errors]".
TEST_F(FailureTest, ASkinsErrorPictureAndTranslatedErrorLines) {
    std::filesystem::create_directories(dir / "Red");
    dir.write("Red/Skin.ini", "[Config]\r\nLed_X=2\r\nLed_Y=2\r\n");
    QImage error(40, 30, QImage::Format_RGB32);
    error.fill(QColor(200, 0, 0));
    error.setPixelColor(0, 0, QColor(255, 0, 255));
    ASSERT_TRUE(error.save(QString::fromStdString((dir / "Red/Error.bmp").string()), "BMP"));
    dir.write("[Language]/Japanese.ini", "[Errors]\r\nConnection Error=\xE6\x8E\xA5\xE7\xB6\x9A\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC\r\n");
    WriteConfig("MailMSG=1\r\nFolda=Red\r\nLanguage=Japanese\r\n");
    TForm1& f = Start();
    ASSERT_FALSE(f.Skin.ImaError.isNull());
    SetSlot(f, 0, "127.0.0.1", "bob", "pw", ClosedPort());
    f.CheckMail1Click();
    WaitForCheck(f);
    TCountRenderer renderer(f.Skin);
    EXPECT_EQ(f.dxfShapedForm1->Picture(), renderer.Render(0, f.Skin.ImaError));
    EXPECT_EQ(MessageEntries(),
              std::vector<std::string>{"![ 127.0.0.1 ] = \xE6\x8E\xA5\xE7\xB6\x9A\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC"});
    EXPECT_EQ(f.CoolTrayIcon1.Hint(),
              "Moltbell: mail check failed\n127.0.0.1 (bob): "
              "\xE6\x8E\xA5\xE7\xB6\x9A\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC");

    // Another skin without one: the drawn mark, not the old skin's picture.
    WriteConfig("MailMSG=1\r\nFolda=Default\r\n");
    f.LoadSettings();
    EXPECT_TRUE(f.Skin.ImaError.isNull());
}

}  // namespace
}  // namespace moltbell::test
