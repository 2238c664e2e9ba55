// Push for IMAP accounts through a real account engine against a real
// Dovecot: mail delivered while the watch waits in IDLE becomes a push
// update without a check being asked for; checks in between go over the
// open connection; IDLE re-issued and the liveness NOOP keep working; a
// restarted server is found again; a server without IDLE is only checked.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/dovecot.h"
#include "watch/engine_collector.h"
#include "watch/imap_check_job.h"
#include "watch/push_collector.h"

namespace moltbell {
namespace {

using test::DovecotServer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Engine = TCheckEngine<TPopCheckResult>;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

bool Lists(const TPopCheckResult& result, const std::string& subject) {
    for (const TPolledHeader& m : result.Messages)
        if (m.Subject == subject) return true;
    return false;
}

// One IMAP account with push on an engine of its own; what the worker's job
// knows of its connections is copied out on the worker after each call.
class PushRig {
public:
    PushRig(const DovecotServer& dovecot, const TImapIdleTimes& times, bool push = true) {
        TImapAccount account;
        account.Host = dovecot.Host();
        account.Port = dovecot.ImapPort();
        account.User = "alice";
        account.Password = "secret";
        account.TimeoutMs = 5000;
        account.IdleTimes = times;
        TImapRetryTimes retry;
        retry.First = milliseconds(200);
        retry.Longest = milliseconds(1000);
        auto job = std::make_shared<TImapCheckJob>(account, push, retry);
        Engine::TAccountWork work;
        work.job = [this, job](const std::shared_ptr<CancelToken>& token) {
            TPopCheckResult result = job->Run(token);
            Note(*job);
            return result;
        };
        work.watch = [this, job](const std::shared_ptr<CancelToken>& token, int wakeFd) {
            std::optional<TPopCheckResult> update = job->Watch(token, wakeFd);
            Note(*job);
            return update;
        };
        std::vector<Engine::TAccountWork> all;
        all.push_back(std::move(work));
        engine = std::make_unique<Engine>(std::move(all), checks.Delivery(), pushes.Delivery());
    }
    ~PushRig() { engine.reset(); }

    // A check asked for, and its result.
    TPopCheckResult Check() {
        EXPECT_TRUE(engine->StartCheck());
        auto all = checks.WaitComplete(15000);
        if (!all) {
            ADD_FAILURE() << "no answer to the check";
            return {};
        }
        return std::move((*all)[0]);
    }

    test::EngineCollector<TPopCheckResult> checks{1};
    test::PushCollector<TPopCheckResult> pushes;
    std::unique_ptr<Engine> engine;
    std::atomic<int> connects{0};
    std::atomic<bool> open{false};

private:
    void Note(const TImapCheckJob& job) {
        connects = job.Connects();
        open = job.ConnectionOpen();
    }
};

TImapIdleTimes ShortTimes() {
    TImapIdleTimes times;
    times.ReplyTimeout = milliseconds(3000);
    return times;
}

test::DovecotOptions TwoUnseen(bool idle = true) {
    test::DovecotOptions options;
    options.imap = true;
    options.imapIdle = idle;
    options.folders = {{"alice", "INBOX", DovecotServer::SimpleMessages(2), 0}};
    return options;
}

TEST(ImapPushDovecot, MailDeliveredDuringIdleIsPushedAndChecksUseTheOpenConnection) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", {}}}, TwoUnseen());
    PushRig rig(dovecot, ShortTimes());
    TPopCheckResult first = rig.Check();
    ASSERT_EQ(first.Outcome, TCheckOutcome::Answered) << first.Error;
    EXPECT_EQ(first.Count, 2);
    EXPECT_TRUE(rig.open);
    rig.engine->SetPush(true);
    // Nothing changed: nothing is pushed.
    EXPECT_FALSE(rig.pushes.Next(1000).has_value());

    dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(3));
    Clock::time_point delivered = Clock::now();
    auto update = rig.pushes.Next(5000);
    ASSERT_TRUE(update.has_value()) << dovecot.LogText();
    EXPECT_LT(MsSince(delivered), 5000);
    EXPECT_EQ(update->second.Outcome, TCheckOutcome::Answered) << update->second.Error;
    EXPECT_EQ(update->second.Count, 3);
    EXPECT_TRUE(Lists(update->second, "Message 3"));

    // A check while watching goes over the open connection, and the watch
    // goes on after it.
    TPopCheckResult second = rig.Check();
    EXPECT_EQ(second.Count, 3);
    EXPECT_EQ(rig.connects, 1);
    dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(4));
    delivered = Clock::now();
    update = rig.pushes.Next(5000);
    ASSERT_TRUE(update.has_value()) << dovecot.LogText();
    EXPECT_LT(MsSince(delivered), 5000);
    EXPECT_EQ(update->second.Count, 4);
    EXPECT_TRUE(Lists(update->second, "Message 4"));
    EXPECT_EQ(rig.connects, 1);
}

TEST(ImapPushDovecot, IdleReissuedAndTheLivenessNoopKeepTheWatchGoing) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", {}}}, TwoUnseen());
    TImapIdleTimes times = ShortTimes();
    times.Reissue = milliseconds(1000);
    times.Silence = milliseconds(700);
    PushRig rig(dovecot, times);
    ASSERT_EQ(rig.Check().Count, 2);
    rig.engine->SetPush(true);
    // Several re-issues and liveness rounds: none of them is a change.
    EXPECT_FALSE(rig.pushes.Next(3500).has_value());
    dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(3));
    const Clock::time_point delivered = Clock::now();
    auto update = rig.pushes.Next(5000);
    ASSERT_TRUE(update.has_value()) << dovecot.LogText();
    EXPECT_LT(MsSince(delivered), 5000);
    EXPECT_EQ(update->second.Count, 3);
    EXPECT_EQ(rig.connects, 1);
}

TEST(ImapPushDovecot, AfterTheServerRestartsTheWatchConnectsAgainAndPushes) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", {}}}, TwoUnseen());
    PushRig rig(dovecot, ShortTimes());
    ASSERT_EQ(rig.Check().Count, 2);
    rig.engine->SetPush(true);
    std::this_thread::sleep_for(milliseconds(500));
    // Mail that comes while the server is down is pushed once it is back.
    dovecot.Restart(1000);
    dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(3));
    auto update = rig.pushes.Next(10000);
    // While the server is down the account may be told as failing first.
    while (update && update->second.Outcome == TCheckOutcome::Failed) update = rig.pushes.Next(10000);
    ASSERT_TRUE(update.has_value()) << dovecot.LogText();
    EXPECT_EQ(update->second.Count, 3);
    EXPECT_GE(rig.connects, 2) << dovecot.LogText();
    // And the new connection watches in IDLE again.
    const int connects = rig.connects;
    dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(4));
    const Clock::time_point delivered = Clock::now();
    update = rig.pushes.Next(5000);
    ASSERT_TRUE(update.has_value()) << dovecot.LogText();
    EXPECT_LT(MsSince(delivered), 5000);
    EXPECT_EQ(update->second.Count, 4);
    EXPECT_EQ(rig.connects, connects);
}

TEST(ImapPushDovecot, AServerWithoutIdleIsOnlyChecked) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", {}}}, TwoUnseen(false));
    PushRig rig(dovecot, ShortTimes());
    TPopCheckResult first = rig.Check();
    ASSERT_EQ(first.Outcome, TCheckOutcome::Answered) << first.Error << dovecot.LogText();
    EXPECT_EQ(first.Count, 2);
    // No connection is kept for a watch that cannot be.
    EXPECT_FALSE(rig.open);
    rig.engine->SetPush(true);
    dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(3));
    EXPECT_FALSE(rig.pushes.Next(2000).has_value());
    TPopCheckResult second = rig.Check();
    EXPECT_EQ(second.Outcome, TCheckOutcome::Answered) << second.Error;
    EXPECT_EQ(second.Count, 3);
    EXPECT_TRUE(Lists(second, "Message 3"));
    EXPECT_EQ(rig.connects, 2);
    EXPECT_FALSE(rig.open);
}

}  // namespace
}  // namespace moltbell
