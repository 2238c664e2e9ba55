// An IMAP account's watch on a real account engine against a scripted
// server: a fault inside IDLE (a server gone silent, BYE, an endless line)
// is noticed within the shortened liveness times, the watch connects again
// by itself and pushes what changed meanwhile, and the worker goes on
// answering checks.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/imap_script_server.h"
#include "watch/engine_collector.h"
#include "watch/imap_check_job.h"
#include "watch/push_collector.h"

namespace moltbell {
namespace {

using test::ImapScriptServer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Engine = TCheckEngine<TPopCheckResult>;

constexpr const char* kStatusItems = " (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)";
constexpr const char* kIdleCaps = "IMAP4rev1 SASL-IR AUTH=PLAIN IDLE";

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

std::string Status(const std::string& tag, const std::string& numbers) {
    return "* STATUS INBOX (" + numbers + ")\r\n" + tag + " OK Status completed.\r\n";
}

// A session that logs in and reads INBOX's numbers.
ImapScriptServer& LoggedInWithStatus(ImapScriptServer& s, const std::string& numbers) {
    return s.Greet()
        .Login("a1", "alice", "secret", kIdleCaps)
        .Reply(std::string("a2 STATUS INBOX") + kStatusItems, Status("a2", numbers));
}

// The engine's check of three messages, then the watch's IDLE.
ImapScriptServer& CheckedThenIdling(ImapScriptServer& s) {
    return LoggedInWithStatus(s, "MESSAGES 3 UNSEEN 0 UIDNEXT 4 UIDVALIDITY 7")
        .Reply("a3 EXAMINE INBOX",
               "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] Ok\r\n* OK [UIDNEXT 4] Ok\r\na3 OK [READ-ONLY] done\r\n")
        .Reply("a4 IDLE", "+ idling\r\n");
}

TImapAccount AccountOn(const ImapScriptServer& server, int timeoutMs) {
    TImapAccount account;
    account.Host = "127.0.0.1";
    account.Port = server.Port();
    account.User = "alice";
    account.Password = "secret";
    account.TimeoutMs = timeoutMs;
    return account;
}

// Liveness and retry times short enough for a test.
void ShortenLiveness(TImapAccount& account, TImapRetryTimes& retry) {
    account.SessionDeadlineMs = 8000;
    account.IdleTimes.Silence = milliseconds(400);
    account.IdleTimes.ReplyTimeout = milliseconds(500);
    retry.First = milliseconds(100);
    retry.Longest = milliseconds(400);
}

TEST(ImapWatch, AFaultInsideIdleIsNoticedAndTheWatchConnectsAgain) {
    const std::string endless(70 * 1024, 'a');
    struct Case {
        const char* label;
        std::function<void(ImapScriptServer&)> fault;  // after "+ idling"
    };
    const std::vector<Case> cases = {
        {"a server gone silent inside IDLE", [](ImapScriptServer& s) { s.Expect("DONE").Silent(); }},
        {"DONE answered, NOOP not",
         [](ImapScriptServer& s) {
             s.Reply("DONE", "a4 OK Idle completed.\r\n").Expect("a5 NOOP").Silent();
         }},
        {"BYE inside IDLE",
         [](ImapScriptServer& s) { s.Pause(200).Send("* BYE Server shutting down\r\n").Silent(); }},
        {"an endless line inside IDLE",
         [&](ImapScriptServer& s) { s.Pause(200).Send("* OK " + endless).Silent(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ImapScriptServer server(20000);
        // The engine's check, then the watch's IDLE and the fault.
        CheckedThenIdling(server);
        c.fault(server);
        // The watch's new connection finds a fourth message.
        LoggedInWithStatus(server.NextSession(), "MESSAGES 4 UNSEEN 0 UIDNEXT 5 UIDVALIDITY 7").Silent();
        server.Start();

        TImapAccount account = AccountOn(server, 1500);
        TImapRetryTimes retry;
        ShortenLiveness(account, retry);
        test::EngineCollector<TPopCheckResult> checks(1);
        test::PushCollector<TPopCheckResult> pushes;
        std::vector<Engine::TAccountWork> work;
        work.push_back(MakeImapAccountWork(account, true, retry));
        ASSERT_TRUE(work[0].watch);
        Engine engine(std::move(work), checks.Delivery(), pushes.Delivery());
        ASSERT_TRUE(engine.StartCheck());
        auto first = checks.WaitComplete(5000);
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ((*first)[0].Outcome, TCheckOutcome::Answered) << (*first)[0].Error;
        ASSERT_EQ((*first)[0].Folders.size(), 1u);
        EXPECT_EQ((*first)[0].Folders[0].Total, 3);

        const Clock::time_point start = Clock::now();
        engine.SetPush(true);
        auto update = pushes.Next(6000);
        ASSERT_TRUE(update.has_value());
        // Silence, two replies at most, the first retry and a new session.
        EXPECT_LT(MsSince(start), 400 + 2 * 500 + 100 + 1500);
        ASSERT_EQ(update->second.Folders.size(), 1u);
        EXPECT_EQ(update->second.Folders[0].Total, 4);
        EXPECT_EQ(update->second.Folders[0].UidNext, 5u);

        // The worker still answers checks (however this server now fails them).
        ASSERT_TRUE(engine.StartCheck());
        EXPECT_TRUE(checks.WaitComplete(8000).has_value());
        EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    }
}

// A connection lost inside IDLE that cannot be had again is told at once as
// the account's failure, not only at the next check; once the server
// answers again, that is told as well and the error line goes.
TEST(ImapWatch, AServerThatStaysAwayIsShownAsFailingUntilItAnswers) {
    ImapScriptServer server(20000);
    CheckedThenIdling(server).Expect("DONE").Silent();
    // The first new connection is greeted and then never answered.
    server.NextSession().Greet().Silent();
    // The next finds the account as it was.
    LoggedInWithStatus(server.NextSession(), "MESSAGES 3 UNSEEN 0 UIDNEXT 4 UIDVALIDITY 7").Silent();
    server.Start();

    TImapAccount account = AccountOn(server, 600);
    TImapRetryTimes retry;
    ShortenLiveness(account, retry);
    test::EngineCollector<TPopCheckResult> checks(1);
    test::PushCollector<TPopCheckResult> pushes;
    std::vector<Engine::TAccountWork> work;
    work.push_back(MakeImapAccountWork(account, true, retry));
    Engine engine(std::move(work), checks.Delivery(), pushes.Delivery());
    ASSERT_TRUE(engine.StartCheck());
    auto first = checks.WaitComplete(5000);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ((*first)[0].Outcome, TCheckOutcome::Answered) << (*first)[0].Error;

    engine.SetPush(true);
    auto failed = pushes.Next(8000);
    ASSERT_TRUE(failed.has_value()) << "the lost connection was not told";
    EXPECT_EQ(failed->second.Outcome, TCheckOutcome::Failed);
    EXPECT_FALSE(failed->second.Error.empty());
    auto again = pushes.Next(8000);
    ASSERT_TRUE(again.has_value()) << "the account's return was not told";
    EXPECT_EQ(again->second.Outcome, TCheckOutcome::Answered) << again->second.Error;
    EXPECT_EQ(again->second.Folders.at(0).Total, 3);
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

// After resume or a network change the kept connection may be dead without
// a word: Reconnect makes the next check open a new one at once instead of
// waiting for the answer to DONE.
TEST(ImapWatch, AfterReconnectTheNextCheckOpensANewConnectionAtOnce) {
    ImapScriptServer server(20000);
    CheckedThenIdling(server).Silent();  // the link is gone: nothing comes back
    LoggedInWithStatus(server.NextSession(), "MESSAGES 5 UNSEEN 0 UIDNEXT 6 UIDVALIDITY 7").Silent();
    server.Start();
    TImapAccount account = AccountOn(server, 5000);
    account.IdleTimes.ReplyTimeout = milliseconds(5000);
    test::EngineCollector<TPopCheckResult> checks(1);
    test::PushCollector<TPopCheckResult> pushes;
    std::function<void()> reconnect;
    std::vector<Engine::TAccountWork> work;
    work.push_back(MakeImapAccountWork(account, true, {}, &reconnect));
    ASSERT_TRUE(reconnect);
    Engine engine(std::move(work), checks.Delivery(), pushes.Delivery());
    ASSERT_TRUE(engine.StartCheck());
    auto first = checks.WaitComplete(5000);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ((*first)[0].Outcome, TCheckOutcome::Answered) << (*first)[0].Error;
    engine.SetPush(true);
    std::this_thread::sleep_for(milliseconds(500));  // in IDLE by now

    const Clock::time_point start = Clock::now();
    reconnect();
    ASSERT_TRUE(engine.StartCheck());
    auto second = checks.WaitComplete(15000);
    ASSERT_TRUE(second.has_value());
    EXPECT_LT(MsSince(start), 2000);
    ASSERT_EQ((*second)[0].Outcome, TCheckOutcome::Answered) << (*second)[0].Error;
    ASSERT_EQ((*second)[0].Folders.size(), 1u);
    EXPECT_EQ((*second)[0].Folders[0].Total, 5);
    EXPECT_FALSE(pushes.Next(0).has_value());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

// Push off for the account: no watch at all, and no connection outlives a
// check.
TEST(ImapWatch, WithoutPushThereIsNoWatchAndEachCheckLogsOut) {
    ImapScriptServer server;
    LoggedInWithStatus(server, "MESSAGES 3 UNSEEN 0 UIDNEXT 4 UIDVALIDITY 7").Logout("a3");
    server.Start();
    TImapAccount account = AccountOn(server, 1500);
    Engine::TAccountWork work = MakeImapAccountWork(account, false);
    EXPECT_FALSE(work.watch);
    const auto token = std::make_shared<CancelToken>();
    TPopCheckResult result = work.job(token);
    EXPECT_EQ(result.Outcome, TCheckOutcome::Answered) << result.Error;
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

}  // namespace
}  // namespace moltbell
