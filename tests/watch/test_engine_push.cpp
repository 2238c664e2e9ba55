// Push: between checks a worker with a watch waits in it and hands each
// change over as a push update; a check, push going off, a cancel or the
// engine's end each get the worker back out of its watch at once.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "watch/check_engine.h"
#include "watch/engine_collector.h"

namespace moltbell {
namespace {

using Clock = std::chrono::steady_clock;
using IntEngine = TCheckEngine<int>;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A watch that is not a session: it waits for a byte on its own pipe (a
// change at the server, which it reports as 100 + the byte) or for its
// wake-up. Like a session's socket, the pipe is shut by nobody: a cancelled
// token is noticed within 20 ms.
class FakeWatch {
public:
    FakeWatch() { EXPECT_EQ(::pipe2(pipe_, O_CLOEXEC), 0); }
    ~FakeWatch() {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    void Change(char c) { ASSERT_EQ(::write(pipe_[1], &c, 1), 1); }

    IntEngine::TWatch Watch() {
        return [this](const std::shared_ptr<CancelToken>& token, int wakeFd) -> std::optional<int> {
            ++calls;
            while (true) {
                pollfd p[2] = {{pipe_[0], POLLIN, 0}, {wakeFd, POLLIN, 0}};
                ::poll(p, 2, 20);
                if (token->Cancelled()) return std::nullopt;
                if ((p[1].revents & POLLIN) != 0) {
                    ++woken;
                    return std::nullopt;
                }
                if ((p[0].revents & POLLIN) != 0) {
                    char c = 0;
                    if (::read(pipe_[0], &c, 1) == 1) return 100 + c;
                }
            }
        };
    }

    std::atomic<int> calls{0};
    std::atomic<int> woken{0};

private:
    int pipe_[2] = {-1, -1};
};

// The push updates as they arrive, slot and value.
class PushLog {
public:
    IntEngine::TPushDelivery Delivery() {
        return [this](size_t slot, int&& value) {
            std::lock_guard<std::mutex> lock(mutex_);
            updates_.emplace_back(slot, value);
            arrived_.notify_all();
        };
    }
    std::optional<std::pair<size_t, int>> Next(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !updates_.empty(); }))
            return std::nullopt;
        auto update = updates_.front();
        updates_.pop_front();
        return update;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::pair<size_t, int>> updates_;
};

// Slot 0 can be watched, slot 1 is only ever checked; a check's job answers
// its slot number (slot 1's waits `slowMs` or for its cancel first).
std::vector<IntEngine::TAccountWork> Work(FakeWatch& watch, int slowMs = 0) {
    std::vector<IntEngine::TAccountWork> work;
    work.push_back({[](const std::shared_ptr<CancelToken>&) { return 0; }, watch.Watch()});
    work.push_back({[slowMs](const std::shared_ptr<CancelToken>& token) {
                        const Clock::time_point start = Clock::now();
                        while (MsSince(start) < slowMs && !token->Cancelled())
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        return token->Cancelled() ? -1 : 1;
                    },
                    {}});
    return work;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (MsSince(start) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(EnginePush, ChangesBecomePushUpdatesOnlyWhilePushIsOn) {
    FakeWatch watch;
    PushLog pushes;
    test::EngineCollector<int> checks(2);
    IntEngine engine(Work(watch), checks.Delivery(), pushes.Delivery());
    // Off (the start): nobody watches, a change waits at the server.
    watch.Change('a');
    EXPECT_FALSE(pushes.Next(200).has_value());
    EXPECT_EQ(watch.calls, 0);
    engine.SetPush(true);
    auto update = pushes.Next(5000);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(*update, std::make_pair(size_t{0}, 100 + 'a'));
    // The watch goes on after each update.
    watch.Change('b');
    update = pushes.Next(5000);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->second, 100 + 'b');
    // Off again: the watch is woken and not entered again.
    ASSERT_TRUE(WaitFor([&] { return watch.calls == 3; }, 5000));
    engine.SetPush(false);
    ASSERT_TRUE(WaitFor([&] { return watch.woken == 1; }, 5000));
    watch.Change('c');
    EXPECT_FALSE(pushes.Next(200).has_value());
    EXPECT_EQ(watch.calls, 3);
}

// A check wakes the watching worker at once, runs on it, and the watch
// resumes after it.
TEST(EnginePush, ACheckTakesTheWorkerOutOfItsWatchAndBack) {
    FakeWatch watch;
    PushLog pushes;
    test::EngineCollector<int> checks(2);
    IntEngine engine(Work(watch), checks.Delivery(), pushes.Delivery());
    engine.SetPush(true);
    ASSERT_TRUE(WaitFor([&] { return watch.calls == 1; }, 5000));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(engine.StartCheck());
        auto results = checks.WaitComplete(5000);
        ASSERT_TRUE(results.has_value()) << "the watching worker did not answer the check";
        EXPECT_EQ(*results, (std::vector<int>{0, 1}));
        EXPECT_TRUE(WaitFor([&] { return watch.calls == round + 1; }, 5000)) << "the watch did not resume";
    }
    EXPECT_EQ(watch.woken, 3);
    watch.Change('d');
    auto update = pushes.Next(5000);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->second, 100 + 'd');
}

// A cancelled check cancels the watch of a worker that had answered already;
// it waits for the next check rather than entering its watch again and
// again with a cancelled token.
TEST(EnginePush, ACancelledCheckEndsTheWatchUntilTheNextCheck) {
    FakeWatch watch;
    PushLog pushes;
    test::EngineCollector<int> checks(2);
    IntEngine engine(Work(watch, 60000), checks.Delivery(), pushes.Delivery());
    engine.SetPush(true);
    ASSERT_TRUE(WaitFor([&] { return watch.calls == 1; }, 5000));
    ASSERT_TRUE(engine.StartCheck());
    // Slot 0 has answered and watches again while slot 1 is still busy.
    ASSERT_TRUE(WaitFor([&] { return watch.calls == 2; }, 5000));
    engine.CancelCheck();
    auto results = checks.WaitComplete(5000);
    ASSERT_TRUE(results.has_value());
    EXPECT_EQ((*results)[1], -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(watch.calls, 2);
    ASSERT_TRUE(engine.StartCheck());
    engine.CancelCheck();  // slot 1 would take a minute
    ASSERT_TRUE(checks.WaitComplete(5000).has_value());
    ASSERT_TRUE(engine.StartCheck());
    EXPECT_TRUE(WaitFor([&] { return watch.calls >= 3; }, 5000)) << "the watch did not resume after a check";
    engine.CancelCheck();
}

TEST(EnginePush, TheEngineEndsPromptlyWhileAWorkerWatches) {
    FakeWatch watch;
    PushLog pushes;
    test::EngineCollector<int> checks(2);
    auto engine = std::make_unique<IntEngine>(Work(watch), checks.Delivery(), pushes.Delivery());
    engine->SetPush(true);
    ASSERT_TRUE(WaitFor([&] { return watch.calls == 1; }, 5000));
    const Clock::time_point start = Clock::now();
    engine.reset();
    EXPECT_LT(MsSince(start), 2000);
}

}  // namespace
}  // namespace moltbell
