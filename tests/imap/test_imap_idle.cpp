// A connection kept open between checks and its wait in IDLE (RFC 2177),
// against a scripted loopback server: the commands a change, a wake-up, a
// re-issue and the liveness check send, a check over the kept connection in
// one round trip, and the faults inside IDLE, each a clear error within the
// (shortened) times.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imap/imap_session.h"
#include "platform/wake_event.h"
#include "support/imap_script_server.h"
#include "support/test_certificates.h"

namespace moltbell {
namespace {

using test::ImapScriptServer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// These are the STATUS items the session asks for per folder. The script server compares each
// received command byte for byte, so every scripted STATUS must end with exactly this text.
constexpr const char* kStatusItems = " (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)";
// The capability line offers IDLE. Scripts that call Login without it (see
// WithoutIdleOfferedNothingIsSent) expect the session to report IDLE as not offered.
constexpr const char* kIdleCaps = "IMAP4rev1 SASL-IR AUTH=PLAIN IDLE";

// Uses the steady clock, so the elapsed time is not disturbed by changes to the wall clock.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// KeepOpen leaves the connection logged in after a check. Reissue and Silence are set to 60 s so
// that neither fires unless a test shortens it. ReplyTimeout (500 ms) bounds each wait for a reply
// to DONE or NOOP.
TImapAccount KeptAccount(const ImapScriptServer& server) {
    TImapAccount account;
    account.Host = "127.0.0.1";
    account.Port = server.Port();
    account.User = "alice";
    account.Password = "secret";
    account.TimeoutMs = 1500;
    account.SessionDeadlineMs = 8000;
    account.KeepOpen = true;
    account.IdleTimes.Reissue = std::chrono::seconds(60);
    account.IdleTimes.Silence = std::chrono::seconds(60);
    account.IdleTimes.ReplyTimeout = milliseconds(500);
    return account;
}

// Builds the untagged STATUS line followed by the tagged OK for `tag`.
std::string Status(const std::string& tag, const std::string& numbers) {
    return "* STATUS INBOX (" + numbers + ")\r\n" + tag + " OK Status completed.\r\n";
}

// Logged in with IDLE offered, a check of INBOX (nothing unseen, no
// LOGOUT), then EXAMINE of INBOX as the check left it: IDLE comes next as a4.
ImapScriptServer& CheckedAndExamined(ImapScriptServer& s, const std::string& caps = kIdleCaps) {
    // Tags run a1 to a3 in order. EXAMINE reports 3 EXISTS and UIDNEXT 4, the same as STATUS, so
    // nothing is new when IDLE starts. Compare MailThatCameBeforeIdleBeganCountsAtOnce, where they
    // differ.
    return s.Greet()
        .Login("a1", "alice", "secret", caps)
        .Reply(std::string("a2 STATUS INBOX") + kStatusItems,
               Status("a2", "MESSAGES 3 UNSEEN 0 UIDNEXT 4 UIDVALIDITY 7"))
        .Reply("a3 EXAMINE INBOX",
               "* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n* OK [UIDNEXT 4] Predicted "
               "next UID\r\n"
               "a3 OK [READ-ONLY] Examine completed.\r\n");
}

// Signals `wake` after `ms` on a thread of its own.
class LateWake {
public:
    // The lambda captures `wake` by reference, so the event must outlive this object. The
    // destructor joins, so leaving the enclosing block waits until the signal has been sent.
    LateWake(TWakeEvent& wake, int ms)
        : thread_([&wake, ms] {
              std::this_thread::sleep_for(milliseconds(ms));
              wake.Signal();
          }) {}
    ~LateWake() { thread_.join(); }

private:
    std::thread thread_;
};

TEST(ImapIdle, AChangeEndsIdleAndTheNextCheckGoesOverTheSameConnection) {
    ImapScriptServer server;
    // EXISTS comes only after a 300 ms pause, so ending with Changed after at least 250 ms shows
    // the wait ended on the server's news.
    CheckedAndExamined(server)
        .Reply("a4 IDLE", "+ idling\r\n")
        .Pause(300)
        .Send("* 4 EXISTS\r\n* 1 RECENT\r\n")
        .Reply("DONE", "a4 OK Idle completed.\r\n")
        // The next check: its STATUS alone.
        .Reply(std::string("a5 STATUS INBOX") + kStatusItems,
               Status("a5", "MESSAGES 4 UNSEEN 0 UIDNEXT 5 UIDVALIDITY 7"))
        .Logout("a6");
    server.Start();
    TImapSession session(KeptAccount(server));
    const auto token = std::make_shared<CancelToken>();
    TImapCheckResult first = session.Check({}, token);
    ASSERT_EQ(first.Outcome, TImapOutcome::Answered) << first.Error;
    EXPECT_TRUE(session.IsOpen());
    EXPECT_TRUE(session.OffersIdle());

    TWakeEvent wake;
    const Clock::time_point start = Clock::now();
    TImapIdleResult idle = session.Idle(wake.Fd(), token);
    EXPECT_EQ(idle.End, TImapIdleEnd::Changed) << idle.Error;
    EXPECT_GE(MsSince(start), 250);
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_TRUE(session.IsOpen());

    // The remembered state {UIDVALIDITY 7, UIDNEXT 4} matches what the first check saw.
    // SentCommands holds only the latest call's commands, so the single a5 STATUS shows no login,
    // EXAMINE or leftover IDLE traffic went out.
    TImapCheckResult second = session.Check({{"INBOX", {7, 4}}}, token);
    ASSERT_EQ(second.Outcome, TImapOutcome::Answered) << second.Error;
    // One command, one round trip, no new connection.
    EXPECT_EQ(session.SentCommands(),
              (std::vector<std::string>{std::string("a5 STATUS INBOX") + kStatusItems}));
    EXPECT_EQ(session.Connects(), 1);
    ASSERT_EQ(second.Folders.size(), 1u);
    EXPECT_EQ(second.Folders[0].Total, 4);
    session.Close();
    // Close sends the scripted LOGOUT. WaitDone reports whether the script ran to its end.
    EXPECT_FALSE(session.IsOpen());
    EXPECT_TRUE(server.WaitDone());
    // The streamed message is evaluated only when the expectation fails, so front() is called only
    // on a non-empty list.
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

// Over TLS the news can wait decrypted inside the TLS layer while the socket
// has nothing more to read: it is taken all the same.
TEST(ImapIdle, OverTlsNewsInsideIdleIsSeen) {
    test::TestCertificates certs;
    ImapScriptServer server;
    server.UseTls(certs.Good().Cert.string(), certs.Good().Key.string());
    CheckedAndExamined(server)
        .Reply("a4 IDLE", "+ idling\r\n")
        .Pause(300)
        .Send("* OK Still here\r\n* 2 EXPUNGE\r\n")
        .Reply("DONE", "a4 OK Idle completed.\r\n")
        .Logout("a5");
    server.Start();
    TImapAccount account = KeptAccount(server);
    account.Security = kImapSecurityTls;
    // The account pins the server certificate's SHA-256 and sets no trusted CA file, so the pin is
    // what the TLS connection rests on here.
    account.CertPin = test::TestCertificates::Sha256(certs.Good().Cert);
    TImapSession session(account);
    const auto token = std::make_shared<CancelToken>();
    TImapCheckResult first = session.Check({}, token);
    ASSERT_EQ(first.Outcome, TImapOutcome::Answered) << first.Error;
    TWakeEvent wake;
    const Clock::time_point start = Clock::now();
    TImapIdleResult idle = session.Idle(wake.Fd(), token);
    EXPECT_EQ(idle.End, TImapIdleEnd::Changed) << idle.Error;
    EXPECT_LT(MsSince(start), 3000);
    session.Close();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

TEST(ImapIdle, AWakeUpEndsIdleAndKeepsTheConnectionLoggedIn) {
    ImapScriptServer server;
    CheckedAndExamined(server)
        .Reply("a4 IDLE", "+ idling\r\n")
        .Reply("DONE", "a4 OK Idle completed.\r\n")
        .Logout("a5");
    server.Start();
    TImapSession session(KeptAccount(server));
    const auto token = std::make_shared<CancelToken>();
    ASSERT_EQ(session.Check({}, token).Outcome, TImapOutcome::Answered);
    TWakeEvent wake;
    {
        // The block scope makes sure the wake has been signalled and its thread joined before the
        // session's state is checked.
        LateWake late(wake, 300);
        const Clock::time_point start = Clock::now();
        TImapIdleResult idle = session.Idle(wake.Fd(), token);
        EXPECT_EQ(idle.End, TImapIdleEnd::Woken) << idle.Error;
        EXPECT_GE(MsSince(start), 250);
    }
    EXPECT_TRUE(session.IsOpen());
    // Still signalled: woken before a word is sent.
    TImapIdleResult again = session.Idle(wake.Fd(), token);
    EXPECT_EQ(again.End, TImapIdleEnd::Woken) << again.Error;
    // The second Idle returned before sending IDLE, which is why the script's next tag, a5, is
    // LOGOUT.
    EXPECT_TRUE(session.SentCommands().empty());
    session.Close();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    EXPECT_EQ(session.Connects(), 1);
}

// IDLE is ended and sent again on time, and a server quiet for the silence
// time is asked (DONE, NOOP) whether it is still there; one that speaks now
// and then ("OK Still here") is not.
TEST(ImapIdle, ReissuesIdleAndAsksAQuietServerWhetherItIsThere) {
    // Each case pairs the shortened reissue and silence times with the exact command sequence the
    // server expects, and `wakeMs` says when a wake-up ends the wait.
    struct Case {
        const char* label;
        milliseconds reissue;
        milliseconds silence;
        std::function<void(ImapScriptServer&)> script;
        int wakeMs;
    };
    // With a 300 ms reissue and a wake at 800 ms, IDLE starts at 0 and is re-sent near 300 and
    // 600, giving a4 to a6. With 300 ms of silence and a wake at 450 ms, the liveness check (DONE,
    // a5 NOOP) runs first, then a6 IDLE is ended by the wake. With sends every 200 ms against 400
    // ms of silence, the silence time is never reached.
    const std::vector<Case> cases = {
        {"re-issued every 300 ms", milliseconds(300), std::chrono::seconds(60),
         [](ImapScriptServer& s) {
             s.Reply("a4 IDLE", "+ idling\r\n")
                 .Reply("DONE", "a4 OK Idle completed.\r\n")
                 .Reply("a5 IDLE", "+ idling\r\n")
                 .Reply("DONE", "a5 OK Idle completed.\r\n")
                 .Reply("a6 IDLE", "+ idling\r\n")
                 .Reply("DONE", "a6 OK Idle completed.\r\n")
                 .Logout("a7");
         },
         800},
        {"quiet for 300 ms: DONE, then NOOP", std::chrono::seconds(60), milliseconds(300),
         [](ImapScriptServer& s) {
             s.Reply("a4 IDLE", "+ idling\r\n")
                 .Reply("DONE", "a4 OK Idle completed.\r\n")
                 .Reply("a5 NOOP", "a5 OK NOOP completed.\r\n")
                 .Reply("a6 IDLE", "+ idling\r\n")
                 .Reply("DONE", "a6 OK Idle completed.\r\n")
                 .Logout("a7");
         },
         450},
        {"a server that speaks now and then is not asked", std::chrono::seconds(60), milliseconds(400),
         [](ImapScriptServer& s) {
             s.Reply("a4 IDLE", "+ idling\r\n");
             for (int i = 0; i < 4; ++i) s.Pause(200).Send("* OK Still here\r\n");
             s.Reply("DONE", "a4 OK Idle completed.\r\n").Logout("a5");
         },
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ImapScriptServer server(15000);
        CheckedAndExamined(server);
        c.script(server);
        server.Start();
        TImapAccount account = KeptAccount(server);
        // Only the two times under test are shortened; the rest keep KeptAccount's values.
        account.IdleTimes.Reissue = c.reissue;
        account.IdleTimes.Silence = c.silence;
        TImapSession session(account);
        const auto token = std::make_shared<CancelToken>();
        ASSERT_EQ(session.Check({}, token).Outcome, TImapOutcome::Answered);
        TWakeEvent wake;
        TImapIdleResult idle;
        {
            LateWake late(wake, c.wakeMs);
            idle = session.Idle(wake.Fd(), token);
        }
        // Every case ends with the wake-up. What tells the cases apart is whether the server saw
        // its script's exact commands, which Mismatches reports.
        EXPECT_EQ(idle.End, TImapIdleEnd::Woken) << idle.Error;
        session.Close();
        EXPECT_TRUE(server.WaitDone());
        EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    }
}

TEST(ImapIdle, MailThatCameBeforeIdleBeganCountsAtOnce) {
    ImapScriptServer server;
    // EXAMINE reports 4 EXISTS and UIDNEXT 5 where STATUS saw 3 and 4. The mail came in between,
    // so Idle answers Changed without sending IDLE, and a4 is already LOGOUT.
    server.Greet()
        .Login("a1", "alice", "secret", kIdleCaps)
        .Reply(std::string("a2 STATUS INBOX") + kStatusItems,
               Status("a2", "MESSAGES 3 UNSEEN 0 UIDNEXT 4 UIDVALIDITY 7"))
        .Reply("a3 EXAMINE INBOX",
               "* 4 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n* OK [UIDNEXT 5] Predicted next UID\r\n"
               "a3 OK [READ-ONLY] Examine completed.\r\n")
        .Logout("a4");
    server.Start();
    TImapSession session(KeptAccount(server));
    const auto token = std::make_shared<CancelToken>();
    ASSERT_EQ(session.Check({}, token).Outcome, TImapOutcome::Answered);
    TWakeEvent wake;
    TImapIdleResult idle = session.Idle(wake.Fd(), token);
    EXPECT_EQ(idle.End, TImapIdleEnd::Changed) << idle.Error;
    session.Close();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

TEST(ImapIdle, WithoutIdleOfferedNothingIsSent) {
    ImapScriptServer server;
    // Login without the capability argument offers no IDLE, and the script has no EXAMINE: a3 is
    // LOGOUT.
    server.Greet()
        .Login("a1", "alice", "secret")
        .Reply(std::string("a2 STATUS INBOX") + kStatusItems,
               Status("a2", "MESSAGES 3 UNSEEN 0 UIDNEXT 4 UIDVALIDITY 7"))
        .Logout("a3");
    server.Start();
    TImapSession session(KeptAccount(server));
    const auto token = std::make_shared<CancelToken>();
    ASSERT_EQ(session.Check({}, token).Outcome, TImapOutcome::Answered);
    EXPECT_FALSE(session.OffersIdle());
    TWakeEvent wake;
    EXPECT_EQ(session.Idle(wake.Fd(), token).End, TImapIdleEnd::NotOffered);
    EXPECT_TRUE(session.SentCommands().empty());
    session.Close();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

// A kept connection that the server closed meanwhile: the check goes over a
// new one and answers.
TEST(ImapIdle, ACheckOverADeadKeptConnectionFallsBackToANewOne) {
    ImapScriptServer server;
    // After the first STATUS the server says BYE and closes. NextSession expects a new connection
    // whose tags restart at a1.
    server.Greet()
        .Login("a1", "alice", "secret", kIdleCaps)
        .Reply(std::string("a2 STATUS INBOX") + kStatusItems,
               Status("a2", "MESSAGES 3 UNSEEN 0 UIDNEXT 4 UIDVALIDITY 7"))
        .Send("* BYE Autologout\r\n")
        .Close()
        .NextSession()
        .Greet()
        .Login("a1", "alice", "secret", kIdleCaps)
        .Reply(std::string("a2 STATUS INBOX") + kStatusItems,
               Status("a2", "MESSAGES 5 UNSEEN 0 UIDNEXT 6 UIDVALIDITY 7"))
        .Logout("a3");
    server.Start();
    TImapSession session(KeptAccount(server));
    const auto token = std::make_shared<CancelToken>();
    ASSERT_EQ(session.Check({}, token).Outcome, TImapOutcome::Answered);
    // The pause lets the BYE and the close arrive before the second check tries the kept
    // connection.
    std::this_thread::sleep_for(milliseconds(200));
    TImapCheckResult second = session.Check({}, token);
    ASSERT_EQ(second.Outcome, TImapOutcome::Answered) << second.Error;
    ASSERT_EQ(second.Folders.size(), 1u);
    EXPECT_EQ(second.Folders[0].Total, 5);
    // Two connects: the dead kept connection and its replacement.
    EXPECT_EQ(session.Connects(), 2);
    session.Close();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

TEST(ImapIdle, EachFaultInsideIdleEndsInAClearErrorWithinItsBounds) {
    // This is 70 KiB of 'a' with no line end, sent as one response line.
    const std::string endless(70 * 1024, 'a');
    struct Case {
        const char* label;
        std::function<void(ImapScriptServer&)> script;
        std::string error;
        long long atLeastMs;
        // This is set only for the timeout cases. The command it names must have reached the
        // server.
        const char* lastSent = nullptr;  // the liveness check's unanswered command
    };
    // Silence 400 ms, each reply 500 ms.
    const std::vector<Case> cases = {
        {"silent inside IDLE: DONE unanswered",
         [](ImapScriptServer& s) { s.Reply("a4 IDLE", "+ idling\r\n").Expect("DONE").Silent(); }, "Timed out",
         800, "DONE"},
        {"DONE answered, NOOP not",
         [](ImapScriptServer& s) {
             // DONE is answered at once, so the 500 ms wait falls on NOOP alone. With 400 ms of
             // silence that adds up to at least 800 ms (400 + 500 gives about 900).
             s.Reply("a4 IDLE", "+ idling\r\n")
                 .Reply("DONE", "a4 OK Idle completed.\r\n")
                 .Expect("a5 NOOP")
                 .Silent();
         },
         "Timed out", 800, "a5 NOOP"},
        {"BYE inside IDLE",
         [](ImapScriptServer& s) {
             s.Reply("a4 IDLE", "+ idling\r\n").Pause(100).Send("* BYE Server shutting down\r\n").Silent();
         },
         "Server closed the session: Server shutting down", 0},
        {"an endless line inside IDLE",
         [&](ImapScriptServer& s) { s.Reply("a4 IDLE", "+ idling\r\n* OK " + endless).Silent(); },
         "Response line too long", 0},
        {"a literal announcing 2 GB inside IDLE",
         [](ImapScriptServer& s) {
             // The literal announces 2147483648 bytes (2^31) and only a few follow. The error
             // comes from the announced size, so the session fails at once without waiting on the
             // rest.
             s.Reply("a4 IDLE", "+ idling\r\n* 1 FETCH (BODY[] {2147483648}\r\nFrom: ").Silent();
         },
         "Literal too large", 0},
        {"the connection closed inside IDLE",
         [](ImapScriptServer& s) { s.Reply("a4 IDLE", "+ idling\r\n").Close(); }, "Connection closed", 0},
        {"IDLE refused", [](ImapScriptServer& s) { s.Reply("a4 IDLE", "a4 BAD Not now\r\n").Silent(); },
         "Server refused IDLE: Not now", 0},
        {"a reply to a command never sent",
         [](ImapScriptServer& s) { s.Reply("a4 IDLE", "+ idling\r\na9 OK what\r\n").Silent(); },
         "Server sent an unrequested reply", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ImapScriptServer server(15000);
        CheckedAndExamined(server);
        c.script(server);
        server.Start();
        TImapAccount account = KeptAccount(server);
        account.IdleTimes.Silence = milliseconds(400);
        TImapSession session(account);
        const auto token = std::make_shared<CancelToken>();
        ASSERT_EQ(session.Check({}, token).Outcome, TImapOutcome::Answered);
        TWakeEvent wake;
        const Clock::time_point start = Clock::now();
        TImapIdleResult idle = session.Idle(wake.Fd(), token);
        const long long took = MsSince(start);
        EXPECT_EQ(idle.End, TImapIdleEnd::Failed);
        EXPECT_EQ(idle.Error, c.error);
        EXPECT_GE(took, c.atLeastMs);
        // Silence, then one reply wait for DONE and NOOP together.
        EXPECT_LT(took, 400 + 500 + 600);
        // Every fault inside IDLE leaves the session closed, so the next check has to connect
        // anew.
        EXPECT_FALSE(session.IsOpen());
        if (c.lastSent) {
            // Received lists what reached the server. Finding the unanswered command there shows
            // the liveness check was sent, not skipped.
            const std::vector<std::string> got = server.Received();
            EXPECT_NE(std::find(got.begin(), got.end(), c.lastSent), got.end());
        }
    }
}

TEST(ImapIdle, ACancelEndsIdleAtOnce) {
    ImapScriptServer server;
    CheckedAndExamined(server).Reply("a4 IDLE", "+ idling\r\n").Silent();
    server.Start();
    TImapSession session(KeptAccount(server));
    const auto token = std::make_shared<CancelToken>();
    ASSERT_EQ(session.Check({}, token).Outcome, TImapOutcome::Answered);
    TWakeEvent wake;
    // The lambda captures the shared_ptr by value, which keeps the token alive on the canceller
    // thread.
    std::thread canceller([token] {
        std::this_thread::sleep_for(milliseconds(300));
        token->Cancel();
    });
    const Clock::time_point start = Clock::now();
    TImapIdleResult idle = session.Idle(wake.Fd(), token);
    canceller.join();
    EXPECT_EQ(idle.End, TImapIdleEnd::Cancelled);
    // The 2000 ms bound is far below the 60 s reissue and silence times, so only the cancel can
    // have ended the wait. The cancel also closes the session.
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_FALSE(session.IsOpen());
}

}  // namespace
}  // namespace moltbell
