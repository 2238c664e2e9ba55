// Every account of a check asked at once, through the account engine
// (TCheckEngine with a TPopCheckJob per slot): eight POP3 accounts of one
// loopback Dovecot, each behind a latency relay of its own with a 100 ms
// round trip (50 ms each way), next to one such account checked alone, and
// how long a cancel takes to end a check in progress.
//
// - CheckEightAgainstOne: each iteration checks the one account alone, then
//   all eight at once; the iteration's time is the eight accounts' check.
//   Counters: one_ms and eight_ms (mean check times) and ratio (eight over
//   one; the goal is at most 1.3). first_check/0 remembers nothing between
//   iterations (every header read again, as after the program starts);
//   first_check/1... repeat checks with the seen-message memory warm.
// - CancelCheck: a check of the eight accounts is cancelled `after_ms` into
//   it (30 ms: waiting for the greeting; later: the login, the status, the
//   listing and the headers, as far as the relay's delay lets each session
//   get); the time is from the
//   cancel to the last slot's result. Counter cancelled: how many slots of
//   the eight had not finished and answered with a cancel.
//
//   bench_check_accounts [--benchmark_...]     (as root: the harness runs Dovecot)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "relay_process.h"
#include "support/dovecot.h"
#include "watch/check_engine.h"
#include "watch/engine_collector.h"
#include "watch/pop_check_job.h"

using namespace moltbell;
using Clock = std::chrono::steady_clock;
using PopEngine = TCheckEngine<TPopCheckResult>;

namespace {

constexpr size_t kAccounts = 8;
constexpr int kMessagesPerAccount = 20;
constexpr int kOneWayDelayMs = 50;  // a 100 ms round trip
// Far more than any check here takes: a check that has not ended by then
// has hung.
constexpr int kCheckBoundMs = 30000;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string User(size_t n) {
    return "user" + std::to_string(n);
}
std::string Password(size_t n) {
    return "secret" + std::to_string(n);
}

// One Dovecot with the eight mailboxes, a relay in front of it for each.
class FarAccounts {
public:
    FarAccounts() : dovecot_(Mailboxes()) {
        for (size_t n = 0; n < kAccounts; ++n)
            relays_.push_back(std::make_unique<bench::LatencyRelay>(MOLTBELL_LATENCY_RELAY, dovecot_.Port(),
                                                                    kOneWayDelayMs, 3600));
    }

    TPopAccount Account(size_t n) const {
        TPopAccount account;
        account.Host = "127.0.0.1";
        account.Port = relays_[n]->Port();
        account.User = User(n);
        account.Password = Password(n);
        return account;
    }

private:
    static std::vector<test::DovecotMailbox> Mailboxes() {
        std::vector<test::DovecotMailbox> boxes;
        for (size_t n = 0; n < kAccounts; ++n)
            boxes.push_back({User(n), Password(n), test::DovecotServer::SimpleMessages(kMessagesPerAccount)});
        return boxes;
    }

    test::DovecotServer dovecot_;
    std::vector<std::unique_ptr<bench::LatencyRelay>> relays_;
};

FarAccounts* gAccounts = nullptr;

// An engine over the first `count` accounts with the queue a window's thread
// would read its results from.
struct Checker {
    explicit Checker(size_t count) : collector(count) {
        std::vector<PopEngine::TJob> jobs;
        for (size_t n = 0; n < count; ++n) jobs.push_back(MakePopCheckJob(gAccounts->Account(n)));
        engine = std::make_unique<PopEngine>(std::move(jobs), collector.Delivery());
    }

    // One whole check; gives its results, or nothing when it did not end.
    std::optional<std::vector<TPopCheckResult>> Check() {
        if (!engine->StartCheck()) return std::nullopt;
        return collector.WaitComplete(kCheckBoundMs);
    }

    test::EngineCollector<TPopCheckResult> collector;
    std::unique_ptr<PopEngine> engine;
};

// Empty when every account answered with its whole mailbox.
std::string Problem(const std::optional<std::vector<TPopCheckResult>>& results, size_t count) {
    if (!results) return "the check did not end";
    if (results->size() != count) return "wrong number of results";
    for (const TPopCheckResult& r : *results) {
        if (r.Outcome != TCheckOutcome::Answered) return "an account failed: " + r.Error;
        if (r.Count != kMessagesPerAccount || r.Messages.size() != static_cast<size_t>(kMessagesPerAccount))
            return "an account listed " + std::to_string(r.Messages.size()) + " messages";
    }
    return {};
}

void CheckEightAgainstOne(benchmark::State& state) {
    const bool repeat = state.range(0) != 0;
    std::unique_ptr<Checker> one, eight;
    if (repeat) {
        one = std::make_unique<Checker>(1);
        eight = std::make_unique<Checker>(kAccounts);
        // Outside the measure: the first check fills the seen-message memory.
        std::string problem = Problem(one->Check(), 1) + Problem(eight->Check(), kAccounts);
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
    }
    double oneTotal = 0, eightTotal = 0;
    for (auto _ : state) {
        if (!repeat) {
            state.PauseTiming();
            one = std::make_unique<Checker>(1);
            eight = std::make_unique<Checker>(kAccounts);
            state.ResumeTiming();
        }
        Clock::time_point start = Clock::now();
        auto oneResults = one->Check();
        const double oneSeconds = Seconds(start);
        start = Clock::now();
        auto eightResults = eight->Check();
        const double eightSeconds = Seconds(start);
        std::string problem = Problem(oneResults, 1) + Problem(eightResults, kAccounts);
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        oneTotal += oneSeconds;
        eightTotal += eightSeconds;
        state.SetIterationTime(eightSeconds);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["one_ms"] = 1000 * oneTotal / n;
    state.counters["eight_ms"] = 1000 * eightTotal / n;
    state.counters["ratio"] = eightTotal / oneTotal;
}
BENCHMARK(CheckEightAgainstOne)
    ->ArgName("repeat")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void CancelCheck(benchmark::State& state) {
    const auto after = std::chrono::milliseconds(state.range(0));
    Checker eight(kAccounts);
    double cancelled = 0, slowest = 0;
    for (auto _ : state) {
        if (!eight.engine->StartCheck()) {
            state.SkipWithError("a check was still running");
            return;
        }
        std::this_thread::sleep_for(after);
        if (!eight.engine->Running()) {
            state.SkipWithError("the check ended before the cancel");
            return;
        }
        const Clock::time_point start = Clock::now();
        eight.engine->CancelCheck();
        auto results = eight.collector.WaitComplete(kCheckBoundMs);
        const double seconds = Seconds(start);
        if (!results) {
            state.SkipWithError("the cancelled check did not end");
            return;
        }
        for (const TPopCheckResult& r : *results) cancelled += r.Outcome == TCheckOutcome::Cancelled ? 1 : 0;
        if (seconds > slowest) slowest = seconds;
        state.SetIterationTime(seconds);
        // Outside the measure: every relay ends its cut connection before
        // the next check connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * kOneWayDelayMs));
    }
    state.counters["cancelled"] = cancelled / static_cast<double>(state.iterations());
    state.counters["slowest_ms"] = 1000 * slowest;
}
BENCHMARK(CancelCheck)
    ->ArgName("after_ms")
    ->Arg(30)
    ->Arg(150)
    ->Arg(250)
    ->Arg(350)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void PrintLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::string why = test::DovecotServer::Unavailability();
    if (!why.empty()) {
        std::fprintf(stderr, "Dovecot not available: %s\n", why.c_str());
        return 1;
    }
    FarAccounts accounts;
    gAccounts = &accounts;
    PrintLoad("before");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintLoad("after");
    gAccounts = nullptr;
    return 0;
}
