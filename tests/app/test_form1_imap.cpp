// IMAP accounts in the widget, against a real Dovecot: the unseen count and
// the Messages lines, the status with each folder, announcements that come
// once across a restart, and an account of an unknown protocol that contacts
// nobody.

#include <memory>
#include <string>

#include "app/check_status.h"
#include "form1_fixture.h"
#include "settings/password_scramble.h"
#include "support/dovecot.h"
#include "support/pop3_script_server.h"

namespace moltbell::test {
namespace {

using ImapFormTest = Form1Test;

std::string ImapRow(int slot, uint16_t port, const std::string& extra) {
    return "[Account" + std::to_string(slot) +
           "]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=alice\r\nPass=" + StorePassword("secret") +
           "\r\nPort=" + std::to_string(port) + "\r\nProtocol=1\r\n" + extra;
}

DovecotOptions TwoFolders() {
    DovecotOptions options;
    options.imap = true;
    options.folders = {{"alice", "INBOX", DovecotServer::SimpleMessages(3), 1},  // Message 1 read
                       {"alice", "Entw&APw-rfe", {DovecotServer::SimpleMessage(7)}, 0}};
    return options;
}

TEST_F(ImapFormTest, CountsUnseenMailInEveryFolderAndReportsEachFolder) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", {}}}, TwoFolders());
    dir.write("Account.ini", ImapRow(0, dovecot.ImapPort(), "Folders=INBOX, Entw\xC3\xBCrfe, Missing\r\n"));
    WriteConfig("MailMSG=1\r\n");
    TForm1& f = Start();
    f.CheckMail1Click();
    ASSERT_TRUE(WaitForCheck(f));
    EXPECT_EQ(f.LastCount, 3) << dovecot.LogText();
    const std::vector<std::string> lines = {"[ 127.0.0.1 ]", "001: Message 2", "002: Message 3",
                                            "003: Message 7", "-"};
    EXPECT_EQ(f.MailLines, lines);
    const std::string json = StatusJson(f.Status);
    EXPECT_NE(json.find("{\"protocol\": \"imap\", \"auth\": \"password\", \"host\": \"127.0.0.1\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"folders\": [{\"name\": \"INBOX\", \"unseen\": 2, \"total\": 3, \"error\": null}, "
                        "{\"name\": \"Entw\xC3\xBCrfe\", \"unseen\": 1, \"total\": 1, \"error\": null}, "
                        "{\"name\": \"Missing\", \"unseen\": 0, \"total\": 0, \"error\": \""),
              std::string::npos)
        << json;
    // Counting every message instead.
    dir.write("Account.ini", ImapRow(0, dovecot.ImapPort(), "Folders=INBOX\r\nCount=1\r\n"));
    f.LoadSettings();
    f.CheckMail1Click();
    ASSERT_TRUE(WaitForCheck(f));
    EXPECT_EQ(f.LastCount, 3);
    ASSERT_EQ(f.MailLines.size(), 5u);
    EXPECT_EQ(f.MailLines[1], "001: Message 1");
}

// Mail that arrived while the program was not running is announced once,
// after the restart; mail announced already never again.
TEST_F(ImapFormTest, AnnouncesNewMailOnceAcrossARestart) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", {}}}, TwoFolders());
    dir.write("Account.ini", ImapRow(0, dovecot.ImapPort(), ""));
    auto check = [](TForm1& f) {
        f.CheckMail1Click();
        EXPECT_TRUE(WaitForCheck(f));
        EXPECT_EQ(f.AccountResults.size(), 1u);
        return f.AccountResults.empty() ? TAccountResult{} : f.AccountResults[0];
    };
    TAccountResult first = check(Start());
    EXPECT_EQ(first.News, 0) << "a first look announces nothing";
    EXPECT_EQ(first.Count, 2);
    form.reset();
    dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(4));
    TAccountResult restarted = check(Start());
    EXPECT_EQ(restarted.News, 1);
    ASSERT_EQ(restarted.NewsNewest.size(), 1u);
    EXPECT_EQ(restarted.NewsNewest[0].Subject, "Message 4");
    EXPECT_EQ(check(*form).News, 0);
    form.reset();
    EXPECT_EQ(check(Start()).News, 0) << "announced again after a restart";
}

// With automatic checks on, an IMAP account keeps its connection in IDLE:
// mail delivered then shows at once, without a check being asked for, and
// is announced; with them off nothing comes between checks.
TEST_F(ImapFormTest, PushedMailShowsAtOnceWhileAutomaticChecksAreOn) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", {}}}, TwoFolders());
    dir.write("Account.ini", ImapRow(0, dovecot.ImapPort(), ""));
    WriteConfig("AutoUpdate=1\r\nInterval=60\r\nMailMSG=1\r\n");
    TForm1& f = Start();
    f.CheckMail1Click();
    ASSERT_TRUE(WaitForCheck(f));
    ASSERT_EQ(f.LastCount, 2) << dovecot.LogText();
    const uint64_t applied = f.ChecksApplied();
    dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(4));
    ASSERT_TRUE(WaitUntil([&f] { return f.LastCount == 3; }, 30000)) << "no push update\n"
                                                                     << dovecot.LogText();
    EXPECT_FALSE(f.CheckRunning());
    EXPECT_EQ(f.ChecksApplied(), applied + 1);
    ASSERT_EQ(f.AccountResults.size(), 1u);
    EXPECT_EQ(f.AccountResults[0].News, 1);
    const std::vector<std::string> lines = {"[ 127.0.0.1 ]", "001: Message 2", "002: Message 3",
                                            "003: Message 4", "-"};
    EXPECT_EQ(f.MailLines, lines);
    // A check meanwhile goes on as ever, and push after it.
    f.CheckMail1Click();
    ASSERT_TRUE(WaitForCheck(f));
    EXPECT_EQ(f.LastCount, 3);
    dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(5));
    ASSERT_TRUE(WaitUntil([&f] { return f.LastCount == 4; }, 30000)) << "no push update after a check";
    // Automatic checks off: push stops.
    WriteConfig("AutoUpdate=0\r\nMailMSG=1\r\n");
    f.LoadSettings();
    dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(6));
    WaitUntil([] { return false; }, 3000);
    EXPECT_EQ(f.LastCount, 4);
}

// A protocol the program does not know fails the account with its own line
// and nothing reaches the server.
TEST_F(ImapFormTest, AnUnknownProtocolContactsNobody) {
    Pop3ScriptServer server;
    server.Start();
    std::string row = ImapRow(0, server.Port(), "");
    row.replace(row.find("Protocol=1"), 10, "Protocol=7");
    dir.write("Account.ini", row);
    WriteConfig("MailMSG=1\r\n");
    TForm1& f = Start();
    f.CheckMail1Click();
    ASSERT_TRUE(WaitForCheck(f));
    const std::vector<std::string> lines = {"![ 127.0.0.1 ] = Unknown protocol", "-"};
    EXPECT_EQ(f.MailLines, lines);
    EXPECT_TRUE(server.Received().empty());
}

}  // namespace
}  // namespace moltbell::test
