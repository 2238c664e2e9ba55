// One check of the account slots against a real Dovecot on loopback, and
// against a scripted server for the failures Dovecot will not stage.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/account_poll.h"
#include "platform/tcp_socket.h"
#include "pop3/kep_pop.h"
#include "support/closed_port.h"
#include "support/dovecot.h"
#include "support/pop3_script_server.h"

namespace moltbell {
namespace {

using test::ClosedPort;

using test::DovecotServer;

std::string Message(const std::string& subjectLine) {
    return "From: sender@example.com\r\nTo: user@example.com\r\n" + subjectLine +
           "\r\nMessage-ID: <m@example.com>\r\n\r\nBody\r\n";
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
        .Expect("LIST").Close();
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

// A STAT count may reach 2^31-1 in each account; the total of several stops
// at INT32_MAX instead of wrapping to a negative count for the display.
TEST(AccountPoll, TotalOfHugeCountsStopsAtTheLargestCount) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        std::vector<std::string> counts;  // each account's STAT count
        int32_t total;
    };
    const Case cases[] = {
        {{"2147483647", "2147483647"}, kMax},
        {{"2147483647", "1"}, kMax},
        {{"2147483646", "1", "5"}, kMax},
        {{"1073741824", "1073741823"}, kMax},
        {{"1073741824", "1073741824", "7"}, kMax},
        {{"2", "3"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counts.front() + " + " + c.counts.back());
        // Each account's status is read; its headers then fail, which keeps
        // its count in the total without fetching 2^31 headers.
        test::Pop3ScriptServer server;
        for (size_t i = 0; i < c.counts.size(); ++i) {
            if (i > 0) server.NextSession();
            server.Send("+OK ready\r\n")
                .Expect("USER u").Send("+OK\r\n")
                .Expect("PASS p").Send("+OK\r\n")
                .Expect("STAT").Send("+OK " + c.counts[i] + " 100\r\n")
                .Expect("LAST").Send("+OK 0\r\n")
                .Expect("LIST").Close();
        }
        server.Start();
        Poll poll;
        std::vector<TAccountResult> results;
        TPollOptions options;
        options.Results = &results;
        for (size_t i = 0; i < c.counts.size(); ++i) poll.Set(i, "127.0.0.1", server.Port(), "u", "p");
        EXPECT_EQ(PollAccounts(poll.pop, poll.list, poll.slots, poll.lines, options), c.total);
        ASSERT_EQ(results.size(), c.counts.size());
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_TRUE(results[i].Answered);
            EXPECT_EQ(results[i].Count, std::stoi(c.counts[i]));
        }
        EXPECT_TRUE(server.Mismatches().empty());
    }
}

// The same at the sum itself, with the values no server can give today.
TEST(AccountPoll, AddToTotalSaturatesAndIgnoresNegatives) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t total, count, sum;
    };
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const Case cases[] = {
        {0, 0, 0},          {2, 3, 5},          {kMax, kMax, kMax}, {kMax - 1, 1, kMax},
        {kMax - 1, 2, kMax}, {kMax, 0, kMax},   {5, -3, 5},         {-4, 3, 3},
        {0, -1, 0},         {kMin, -1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(AddToTotal(c.total, c.count), c.sum) << c.total << " + " << c.count;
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
    // CAPA and USER: the second slot was never polled.
    EXPECT_LE(server.Received().size(), 2u);
}

// Whatever a user pastes into the account's fields, a line break or a NUL
// never reaches the server: such an account fails before its first command,
// the others are polled as usual, and no DELE (or any smuggled command) is
// ever sent.
TEST(AccountPoll, LineBreaksInLoginValuesSendNothing) {
    struct Case {
        const char* user;
        std::string password;
    };
    const Case bad[] = {
        {"u", "pw\r\nDELE 1"},
        {"u", "pw\nDELE 1"},
        {"u", "pw\rDELE 1"},
        {"u\r\nDELE 1", "pw"},
        {"u", std::string("pw\0DELE 1", 9)},
    };
    test::Pop3ScriptServer server;
    for (size_t i = 0; i < std::size(bad); ++i) server.Send("+OK ready\r\n").NextSession();
    server.Send("+OK ready\r\n")
        .Expect("USER u").Send("+OK\r\n")
        .Expect("PASS pw").Send("+OK\r\n")
        .Expect("STAT").Send("+OK 0 0\r\n")
        .Expect("LAST").Send("+OK 0\r\n")
        .Expect("QUIT").Send("+OK\r\n");
    server.Start();
    Poll poll;
    for (size_t i = 0; i < std::size(bad); ++i) poll.Set(i, "127.0.0.1", server.Port(), bad[i].user, bad[i].password);
    poll.Set(std::size(bad), "127.0.0.1", server.Port(), "u", "pw");
    EXPECT_EQ(poll.Run(), 0);
    TMailLines expected;
    for (size_t i = 0; i < std::size(bad); ++i) {
        expected.push_back("![ 127.0.0.1 ] = Invalid character in user name or password");
        expected.push_back("-");
    }
    expected.push_back("[ 127.0.0.1 ]");
    expected.push_back("-");
    EXPECT_EQ(poll.lines, expected);
    ASSERT_TRUE(server.WaitDone());
    // The question for the capabilities after each greeting, the good
    // account's commands, and nothing else.
    std::vector<std::string> sent(std::size(bad), "CAPA");
    sent.insert(sent.end(), {"CAPA", "USER u", "PASS pw", "STAT", "LAST", "QUIT"});
    EXPECT_EQ(server.Received(), sent);
    EXPECT_TRUE(server.Mismatches().empty());
}

// A server that sends its replies a byte at a time, each within the wait
// for the next bytes, is cut off at the session's overall deadline, and
// the next account is polled.
TEST(AccountPoll, DrippingServerEndsAtTheDeadlineAndTheNextAccountIsPolled) {
    test::Pop3ScriptServer drip;
    drip.Send("+OK ready\r\n")
        .Expect("USER u").Send("+OK\r\n")
        .Expect("PASS p").Send("+OK\r\n")
        .Expect("STAT").Send("+OK 1 300\r\n")
        .Expect("LAST").Send("+OK 0\r\n")
        .Expect("LIST").Send("+OK 1 messages\r\n1 300\r\n.\r\n")
        .Expect("TOP 1 0").SendInPieces("+OK\r\nSubject: " + std::string(200, 'x') + "\r\n.\r\n", 1, 50);
    drip.Start();
    test::Pop3ScriptServer good;
    good.Send("+OK ready\r\n")
        .Expect("USER u").Send("+OK\r\n")
        .Expect("PASS p").Send("+OK\r\n")
        .Expect("STAT").Send("+OK 0 0\r\n")
        .Expect("LAST").Send("+OK 0\r\n")
        .Expect("QUIT").Send("+OK\r\n");
    good.Start();
    Poll poll;
    poll.pop.TimeoutMs = 5000;
    poll.pop.SessionDeadlineMs = 1500;  // 200 bytes at 50 ms each would take 10 s
    poll.Set(0, "127.0.0.1", drip.Port(), "u", "p");
    poll.Set(1, "127.0.0.1", good.Port(), "u", "p");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(poll.Run(), 1);  // the dripping mailbox's count was read in time
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    const TMailLines expected = {"![ 127.0.0.1 ] = Server too slow", "-", "[ 127.0.0.1 ]", "-"};
    EXPECT_EQ(poll.lines, expected);
    EXPECT_TRUE(drip.Mismatches().empty());
    EXPECT_TRUE(good.Mismatches().empty());
}

// Checks of a server with UIDL: a message deleted and one added between two
// checks gives the menu of the mailbox as it is, with only the new header
// fetched; once the slot names another user, nothing remembered is used.
TEST(AccountPoll, SeenMessagesFollowTheMailboxAndTheAccount) {
    const std::string capa = "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n";
    auto session = [&](test::Pop3ScriptServer& s, const std::string& user, const std::string& ids,
                       const std::vector<int>& fetched) {
        s.Send("+OK ready\r\n").Expect("CAPA").Send(capa);
        s.Expect("USER " + user).Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
        s.Expect("STAT").Send("+OK 3 300\r\n").Expect("LAST").Send("+OK 0\r\n");
        s.Expect("LIST").Send("+OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n");
        s.Expect("UIDL").Send("+OK\r\n" + ids + ".\r\n");
        for (int n : fetched) {
            s.Expect("TOP " + std::to_string(n) + " 0");
            s.Send("+OK\r\nSubject: " + ids.substr(ids.find(std::to_string(n) + " ") + 2, 1) + "\r\n\r\n.\r\n");
        }
        s.Expect("QUIT").Send("+OK\r\n");
    };
    test::Pop3ScriptServer server;
    session(server, "u", "1 a\r\n2 b\r\n3 c\r\n", {1, 2, 3});
    session(server.NextSession(), "u", "1 a\r\n2 c\r\n3 d\r\n", {3});
    session(server.NextSession(), "w", "1 a\r\n2 c\r\n3 d\r\n", {1, 2, 3});
    server.Start();
    Poll poll;
    poll.Set(0, "127.0.0.1", server.Port(), "u", "p");
    EXPECT_EQ(poll.Run(), 3);
    EXPECT_EQ(poll.lines, (TMailLines{"[ 127.0.0.1 ]", "001: a", "002: b", "003: c", "-"}));
    EXPECT_EQ(poll.Run(), 3);
    EXPECT_EQ(poll.lines, (TMailLines{"[ 127.0.0.1 ]", "001: a", "002: c", "003: d", "-"}));
    poll.Set(0, "127.0.0.1", server.Port(), "w", "p");
    EXPECT_EQ(poll.Run(), 3);
    EXPECT_EQ(poll.lines, (TMailLines{"[ 127.0.0.1 ]", "001: a", "002: c", "003: d", "-"}));
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
}

// A loopback address for a name, as the system resolver would give it.
std::vector<ResolvedAddress> Loopback(int port) {
    ResolvedAddress a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.Address);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.Family = AF_INET;
    a.SockType = SOCK_STREAM;
    a.Length = sizeof(sockaddr_in);
    return {a};
}

// Looking up a host name never stops the user interface: the event hook
// runs while the resolver works, a resolver that never answers fails the
// account within the connect time-out, and the next account is polled.
TEST(AccountPoll, NameLookupKeepsTheEventsRunningAndIsBounded) {
    test::Pop3ScriptServer server;
    server.Send("+OK ready\r\n")
        .Expect("USER u").Send("+OK\r\n")
        .Expect("PASS p").Send("+OK\r\n")
        .Expect("STAT").Send("+OK 1 10\r\n")
        .Expect("LAST").Send("+OK 0\r\n")
        .Expect("LIST").Send("+OK 1 messages\r\n1 10\r\n.\r\n")
        .Expect("TOP 1 0").Send("+OK\r\nSubject: found\r\n.\r\n")
        .Expect("QUIT").Send("+OK\r\n");
    server.Start();
    Poll poll;
    poll.pop.TimeoutMs = 1000;
    // Shared with the resolver's worker, which may outlive the test.
    auto events = std::make_shared<std::atomic<int>>(0);
    auto eventsWhileResolving = std::make_shared<std::atomic<int>>(0);
    poll.pop.ProcessMessages = [events] { ++*events; };
    poll.pop.ClientSocket().Resolver = [events, eventsWhileResolving](const std::string& node, int port, bool) {
        if (node == "hang.example") {
            std::this_thread::sleep_for(std::chrono::seconds(4));
            return Loopback(port);
        }
        int before = *events;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        *eventsWhileResolving = *events - before;
        return Loopback(port);
    };
    poll.Set(0, "hang.example", server.Port(), "u", "p");
    poll.Set(1, "mail.example", server.Port(), "u", "p");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(poll.Run(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    // A failed lookup is a failed connection, named as users know it.
    const TMailLines expected = {"![ hang.example ] = Connection Error", "-", "[ mail.example ]", "001: found", "-"};
    EXPECT_EQ(poll.lines, expected);
    EXPECT_GE(*eventsWhileResolving, 2);  // the hook ran during the half-second lookup
    EXPECT_TRUE(server.Mismatches().empty());
}

}  // namespace
}  // namespace moltbell
