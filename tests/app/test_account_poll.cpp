// One check of the account slots against a real Dovecot on loopback, and
// against a scripted server for the failures Dovecot will not stage.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/account_poll.h"
#include "pop3/kep_pop.h"
#include "support/dovecot.h"
#include "support/pop3_script_server.h"

namespace moltbell {
namespace {

using test::DovecotServer;

std::string Message(const std::string& subjectLine) {
    return "From: sender@example.com\r\nTo: user@example.com\r\n" + subjectLine +
           "\r\nMessage-ID: <m@example.com>\r\n\r\nBody\r\n";
}

// A loopback port that nobody listens on: bound, never listened, closed.
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

struct Poll {
    TKepPOP pop;
    TKepMsgList list;
    TAccountSlots slots;
    TMailLines lines;

    void Set(size_t n, const std::string& host, int port, const std::string& user, const std::string& password) {
        slots.Hosts[n] = host;
        slots.Ports[n] = port;
        slots.Users[n] = user;
        slots.Passwords[n] = password;
    }
    int32_t Run() { return PollAccounts(pop, list, slots, lines); }
};

TEST(AccountPoll, NoConfiguredSlotAsksNobody) {
    Poll poll;
    poll.lines = {"stale"};
    poll.slots.Ports.fill(1);  // ports alone do not make a slot
    EXPECT_EQ(poll.Run(), 0);
    EXPECT_TRUE(poll.lines.empty());
}

TEST(AccountPoll, TwoMailboxesGiveTheirLinesAndTheTotal) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", {Message("Subject: Agenda"), Message("Subject: Minutes")}},
                           {"bob", "pw", DovecotServer::SimpleMessages(3)},
                           {"carol", "pw", {}}});
    Poll poll;
    poll.Set(0, dovecot.Host(), dovecot.Port(), "alice", "secret");
    poll.Set(3, dovecot.Host(), dovecot.Port(), "bob", "pw");  // slots between are empty
    poll.Set(7, dovecot.Host(), dovecot.Port(), "carol", "pw");
    EXPECT_EQ(poll.Run(), 5) << dovecot.LogText();
    const std::string header = "[ " + dovecot.Host() + " ]";
    ASSERT_EQ(poll.lines.size(), 11u);
    EXPECT_EQ(poll.lines[0], header);
    EXPECT_EQ(poll.lines[1], "001: Agenda");
    EXPECT_EQ(poll.lines[2], "002: Minutes");
    EXPECT_EQ(poll.lines[3], "-");
    EXPECT_EQ(poll.lines[4], header);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(poll.lines[size_t(4 + i)].substr(0, 5), "00" + std::to_string(i) + ": ") << poll.lines[size_t(4 + i)];
    EXPECT_EQ(poll.lines[8], "-");
    // An empty mailbox: its header, then the separator at once.
    EXPECT_EQ(poll.lines[9], header);
    EXPECT_EQ(poll.lines[10], "-");
    EXPECT_FALSE(poll.pop.Connected);
}

TEST(AccountPoll, FailedAccountsGiveErrorLinesAndTheRestGoesOn) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(2)}});
    const int closed = ClosedPort();
    Poll poll;
    poll.Set(0, dovecot.Host(), dovecot.Port(), "alice", "wrong");
    poll.Set(1, "127.0.0.1", closed, "alice", "secret");
    poll.Set(2, dovecot.Host(), dovecot.Port(), "", "");  // a host alone is polled
    poll.Set(3, dovecot.Host(), dovecot.Port(), "alice", "secret");
    EXPECT_EQ(poll.Run(), 2);
    const std::string host = dovecot.Host();
    const TMailLines expected = {
        "![ " + host + " ] = Login Error",       "-",
        "![ 127.0.0.1 ] = Connection Error",     "-",
        "![ " + host + " ] = Login Error",       "-",
        "[ " + host + " ]",
        "001: Message 1",
        "002: Message 2",
        "-",
    };
    EXPECT_EQ(poll.lines, expected) << dovecot.LogText();
}

TEST(AccountPoll, LongSubjectsAreShortenedOnCharacterBoundaries) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string a100(100, 'a');
    const std::string a99(99, 'a');
    const std::string sjisKanji = "\x8A\xBF";
    DovecotServer dovecot({{"alice", "secret",
                            {Message("Subject: " + a100),
                             Message("Subject: " + a100 + "b"),
                             // Raw Shift_JIS: a double-byte character starts at byte 100.
                             Message("Subject: " + a99 + sjisKanji + "c"),
                             // UTF-8 in an encoded word: 98 a, a euro sign (bytes 99 to
                             // 101), d.
                             Message("Subject: =?UTF-8?B?YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWHigqxk?=")}}});
    Poll poll;
    poll.Set(0, dovecot.Host(), dovecot.Port(), "alice", "secret");
    ASSERT_EQ(poll.Run(), 4) << dovecot.LogText();
    ASSERT_EQ(poll.lines.size(), 6u);
    EXPECT_EQ(poll.lines[1], "001: " + a100);
    EXPECT_EQ(poll.lines[2], "002: " + a100 + "...");
    EXPECT_EQ(poll.lines[3], "003: " + a99 + "...");
    // The euro sign counts 2, as any character outside ASCII and half-width
    // katakana does, so 98 + 2 fit in 100.
    EXPECT_EQ(poll.lines[4], "004: " + std::string(98, 'a') + "\xE2\x82\xAC...");
}

TEST(AccountPoll, OtherFailuresNameTheirCauseAndKeepTheCount) {
    test::Pop3ScriptServer server;
    server.Send("+OK ready\r\n")
        .Expect("USER u").Send("+OK\r\n")
        .Expect("PASS p").Send("+OK\r\n")
        .Expect("STAT").Send("+OK 2 320\r\n")
        .Expect("LAST").Send("+OK 0\r\n")
        .Expect("LIST 1").Close();
    server.Start();
    Poll poll;
    poll.pop.TimeoutMs = 60000;
    poll.Set(0, "127.0.0.1", server.Port(), "u", "p");
    // The status was read, so its count stands although the headers failed.
    EXPECT_EQ(poll.Run(), 2);
    ASSERT_EQ(poll.lines.size(), 2u);
    EXPECT_EQ(poll.lines[0], "![ 127.0.0.1 ] = Connection closed");
    EXPECT_EQ(poll.lines[1], "-");
    EXPECT_FALSE(poll.pop.Connected);
    EXPECT_TRUE(server.Mismatches().empty());
}

TEST(AccountPoll, CancellationIsPassedOn) {
    test::Pop3ScriptServer server;
    server.Send("+OK ready\r\n").Expect("USER u").Silent();
    server.Start();
    Poll poll;
    poll.Set(0, "127.0.0.1", server.Port(), "u", "p");
    poll.Set(1, "127.0.0.1", server.Port(), "u", "p");
    // The wait for the USER reply gives way to the cancel instead of 30 s.
    bool cancel = false;
    poll.pop.ProcessMessages = [&] {
        cancel = true;
        throw ECheckCancelled();
    };
    EXPECT_THROW(PollAccounts(poll.pop, poll.list, poll.slots, poll.lines, [&] { return cancel; }), ECheckCancelled);
    EXPECT_LE(server.Received().size(), 1u);  // the second slot was never polled
}

}  // namespace
}  // namespace moltbell
