// The engine: every account asked at once, each on its own worker; results
// collected in slot order whatever order they come in; one silent account
// holding back nobody; a check asked for during a check starting nothing;
// the engine destroyed in the middle of a check.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/pop3_script_server.h"
#include "watch/check_engine.h"
#include "watch/engine_collector.h"
#include "watch/pop_check_job.h"
#include "watch/pop_mailbox_script.h"

namespace moltbell {
namespace {

using Clock = std::chrono::steady_clock;
using test::EngineCollector;
using test::Pop3ScriptServer;
using PopEngine = TCheckEngine<TPopCheckResult>;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(CheckResults, GivesEachCheckOnceWholeInSlotOrder) {
    struct Step {
        size_t slot;
        uint64_t check;
        int value;
        std::vector<int> complete;  // empty: not complete after this step
    };
    const Step steps[] = {
        {2, 1, 12, {}},           {0, 1, 10, {}},           {0, 1, 99, {}},  // a slot answers once
        {7, 1, 99, {}},                                                      // no such slot
        {1, 1, 11, {10, 11, 12}}, {1, 1, 99, {}},  // a late duplicate of a finished check
        {0, 2, 20, {}},           {1, 3, 31, {}},  // a newer check starts afresh
        {0, 2, 99, {}},                            // the older one is dropped
        {0, 3, 30, {}},           {2, 3, 32, {30, 31, 32}},
    };
    TCheckResults<int> results(3);
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "slot " << step.slot << " check " << step.check);
        auto all = results.Add(step.slot, step.check, step.value);
        if (step.complete.empty()) {
            EXPECT_FALSE(all.has_value());
        } else {
            ASSERT_TRUE(all.has_value());
            EXPECT_EQ(*all, step.complete);
        }
    }
}

// Jobs that are not sessions: each waits for its token or a while, so that
// the engine's own rules show without a server.
TEST(CheckEngine, RunsEveryJobOncePerCheckAndRefusesASecondCheckMeanwhile) {
    std::atomic<int> runs{0};
    std::vector<PopEngine::TJob> jobs;
    for (int n = 0; n < 3; ++n) {
        jobs.push_back([n, &runs](const std::shared_ptr<CancelToken>& token) {
            ++runs;
            for (int i = 0; i < 200 && !token->Cancelled(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (n == 1) throw std::runtime_error("a job that throws");
            TPopCheckResult r;
            r.Outcome = token->Cancelled() ? TCheckOutcome::Cancelled : TCheckOutcome::Answered;
            r.Count = n;
            return r;
        });
    }
    EngineCollector<TPopCheckResult> collector(3);
    PopEngine engine(jobs, collector.Delivery());
    EXPECT_FALSE(engine.Running());
    ASSERT_TRUE(engine.StartCheck());
    EXPECT_TRUE(engine.Running());
    EXPECT_FALSE(engine.StartCheck());  // asked again during the check: nothing more starts
    EXPECT_EQ(engine.CurrentCheck(), 1u);
    engine.CancelCheck();
    auto first = collector.WaitComplete(5000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)[0].Outcome, TCheckOutcome::Cancelled);
    EXPECT_EQ((*first)[1].Outcome, TCheckOutcome::Failed);  // the throwing job's slot still answers
    EXPECT_EQ((*first)[2].Outcome, TCheckOutcome::Cancelled);
    EXPECT_EQ(runs, 3);
    // Once the last result is in, the engine is idle; the tokens start afresh.
    EXPECT_FALSE(engine.Running());
    ASSERT_TRUE(engine.StartCheck());
    EXPECT_EQ(engine.CurrentCheck(), 2u);
    auto second = collector.WaitComplete(10000);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)[0].Outcome, TCheckOutcome::Answered);
    EXPECT_EQ((*second)[2].Count, 2);
    EXPECT_EQ(runs, 6);
}

TEST(CheckEngine, RefusesMoreThanEightAccounts) {
    std::vector<PopEngine::TJob> jobs(kMaxAccountWorkers + 1,
                                      [](const std::shared_ptr<CancelToken>&) { return TPopCheckResult{}; });
    EXPECT_THROW(PopEngine(jobs, nullptr), std::invalid_argument);
}

// Eight accounts, the first slot's server the slowest: together they take
// about the time of the slowest, far less than one after another; the
// results come slowest last and are handed out in slot order.
TEST(CheckEngine, EightAccountsAreAskedTogetherAndGivenInSlotOrder) {
    constexpr size_t kSlots = 8;
    constexpr int kStepMs = 250;
    std::vector<std::unique_ptr<Pop3ScriptServer>> servers;
    std::vector<PopEngine::TJob> jobs;
    int sumOfDelays = 0;
    for (size_t slot = 0; slot < kSlots; ++slot) {
        const int delay = static_cast<int>(kSlots - slot) * kStepMs;  // 2000 ms down to 250 ms
        sumOfDelays += delay;
        servers.push_back(std::make_unique<Pop3ScriptServer>());
        test::ScriptMailbox(*servers.back(), slot, static_cast<int>(slot % 3) + 1, delay);
        servers.back()->Start();
        jobs.push_back(MakePopCheckJob(test::AccountOf(*servers.back())));
    }
    EngineCollector<TPopCheckResult> collector(kSlots);
    PopEngine engine(jobs, collector.Delivery());
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(engine.StartCheck());
    auto results = collector.WaitComplete(30000);
    const long long elapsed = MsSince(start);
    ASSERT_TRUE(results.has_value());
    // One after another would take the sum (9 s); together about the slowest (2 s).
    EXPECT_LT(elapsed, sumOfDelays / 2) << "the accounts were not asked together";
    ASSERT_EQ(results->size(), kSlots);
    for (size_t slot = 0; slot < kSlots; ++slot) {
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        const TPopCheckResult& r = (*results)[slot];
        EXPECT_EQ(r.Outcome, TCheckOutcome::Answered) << r.Error;
        const int messages = static_cast<int>(slot % 3) + 1;
        EXPECT_EQ(r.Count, messages);
        ASSERT_EQ(r.Messages.size(), static_cast<size_t>(messages));
        for (int n = 1; n <= messages; ++n) EXPECT_EQ(r.Messages[n - 1].Subject, test::SubjectOf(slot, n));
        EXPECT_TRUE(servers[slot]->Mismatches().empty());
    }
    // The slowest slot was the first one configured, and its result came last.
    ASSERT_EQ(collector.ArrivalOrder.size(), kSlots);
    EXPECT_EQ(collector.ArrivalOrder.back(), 0u);
    EXPECT_NE(collector.ArrivalOrder.front(), 0u);
}

// A server that never answers holds back none of the others: their results
// all arrive while it is still waited for, and the check ends with theirs
// unchanged once the silent one is cancelled.
TEST(CheckEngine, ASilentAccountHoldsBackNobody) {
    constexpr size_t kSlots = 4;
    constexpr size_t kSilent = 1;
    std::vector<std::unique_ptr<Pop3ScriptServer>> servers;
    std::vector<PopEngine::TJob> jobs;
    for (size_t slot = 0; slot < kSlots; ++slot) {
        servers.push_back(std::make_unique<Pop3ScriptServer>());
        if (slot == kSilent) {
            servers.back()->Silent();
        } else {
            test::ScriptMailbox(*servers.back(), slot, 2);
        }
        servers.back()->Start();
        jobs.push_back(MakePopCheckJob(test::AccountOf(*servers.back())));
    }
    EngineCollector<TPopCheckResult> collector(kSlots);
    PopEngine engine(jobs, collector.Delivery());
    ASSERT_TRUE(engine.StartCheck());
    ASSERT_TRUE(collector.WaitArrived(kSlots - 1, 10000)) << "the others waited for the silent one";
    EXPECT_TRUE(engine.Running());
    EXPECT_FALSE(engine.StartCheck());
    const Clock::time_point cancelled = Clock::now();
    engine.CancelCheck();
    auto results = collector.WaitComplete(5000);
    EXPECT_LT(MsSince(cancelled), 5000);
    ASSERT_TRUE(results.has_value());
    for (size_t slot = 0; slot < kSlots; ++slot) {
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        const TPopCheckResult& r = (*results)[slot];
        if (slot == kSilent) {
            EXPECT_EQ(r.Outcome, TCheckOutcome::Cancelled);
            EXPECT_EQ(r.Error, kCancelledText);
            continue;
        }
        EXPECT_EQ(r.Outcome, TCheckOutcome::Answered) << r.Error;
        ASSERT_EQ(r.Messages.size(), 2u);
        EXPECT_EQ(r.Messages[1].Subject, test::SubjectOf(slot, 2));
    }
}

// Without a cancel, the silent account ends at its own bound, as a failed
// connection, and the others' results are the same.
TEST(CheckEngine, ASilentAccountEndsAtItsBoundAsAFailure) {
    Pop3ScriptServer silent;
    silent.Silent();
    silent.Start();
    Pop3ScriptServer answering;
    test::ScriptMailbox(answering, 1, 1);
    answering.Start();
    TPopAccount bounded = test::AccountOf(silent);
    bounded.TimeoutMs = 500;
    EngineCollector<TPopCheckResult> collector(2);
    PopEngine engine({MakePopCheckJob(bounded), MakePopCheckJob(test::AccountOf(answering))},
                     collector.Delivery());
    ASSERT_TRUE(engine.StartCheck());
    auto results = collector.WaitComplete(10000);
    ASSERT_TRUE(results.has_value());
    EXPECT_EQ((*results)[0].Outcome, TCheckOutcome::Failed);
    EXPECT_EQ((*results)[0].Error, "Connection Error");
    EXPECT_EQ((*results)[1].Outcome, TCheckOutcome::Answered);
    EXPECT_EQ((*results)[1].Messages.at(0).Subject, test::SubjectOf(1, 1));
}

// "Exit" in the middle of a check: the engine goes at once, every worker
// joined, each having answered its slot as cancelled.
TEST(CheckEngine, DestroyedMidCheckEndsEverySessionAndJoins) {
    constexpr size_t kSlots = kMaxAccountWorkers;
    std::vector<std::unique_ptr<Pop3ScriptServer>> servers;
    std::vector<PopEngine::TJob> jobs;
    for (size_t slot = 0; slot < kSlots; ++slot) {
        servers.push_back(std::make_unique<Pop3ScriptServer>());
        // Every phase at once: no greeting, no reply to the login, none to STAT.
        if (slot % 3 == 0) servers.back()->Silent();
        if (slot % 3 == 1) servers.back()->Send("+OK ready\r\n").Expect("USER u").Silent();
        if (slot % 3 == 2) {
            test::ScriptLogin(*servers.back());
            servers.back()->Expect("STAT").Silent();
        }
        servers.back()->Start();
        jobs.push_back(MakePopCheckJob(test::AccountOf(*servers.back())));
    }
    EngineCollector<TPopCheckResult> collector(kSlots);
    auto engine = std::make_unique<PopEngine>(jobs, collector.Delivery());
    ASSERT_TRUE(engine->StartCheck());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Clock::time_point start = Clock::now();
    engine.reset();
    EXPECT_LT(MsSince(start), 2000);
    auto results = collector.WaitComplete(1000);
    ASSERT_TRUE(results.has_value());
    for (const TPopCheckResult& r : *results) EXPECT_EQ(r.Outcome, TCheckOutcome::Cancelled) << r.Error;
}

}  // namespace
}  // namespace moltbell
