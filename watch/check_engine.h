#pragma once

// The account engine: one long-lived worker thread per configured account,
// every account of a check asked at once, results handed back one by one.
//
//   TCheckEngine<TPopCheckResult> engine(jobs, [&](size_t slot, uint64_t check, TPopCheckResult&& r) {
//       // on the worker's thread: queue it to the receiving thread
//   });
//   engine.StartCheck();   // false: a check runs already, nothing more starts
//   ...                    // the receiving thread feeds each result to a TCheckResults
//   engine.CancelCheck();  // every session ends at once, reporting a cancel
//
// Each worker owns its job (the session, its seen-message memory, its
// sockets); workers share nothing mutable. Cancelling shuts the workers'
// sockets through their tokens and never reaches into a session. The
// destructor cancels and joins every worker before any member dies, so no
// worker touches the engine once it is gone; a worker still in a name
// lookup leaves the lookup's own thread to finish alone.
//
// Push: between checks, an account with a watch (an open connection told of
// new mail) waits in it on its worker, and hands each change over as a push
// update of its own (TWatch below).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cancel_token.h"
#include "platform/wake_event.h"

namespace moltbell {

// The accounts a user can configure, and so the most workers an engine runs.
inline constexpr size_t kMaxAccountWorkers = 8;

template <typename Result>
class TCheckEngine {
public:
    // One account's part of a check, run on its worker's thread with the
    // worker's token (to hand to its sockets). A job does not throw; one that
    // does answers its slot with Result{}.
    using TJob = std::function<Result(const std::shared_ptr<CancelToken>& token)>;
    // Receives each slot's result on that slot's worker thread, the check's
    // number with it; by then the worker counts as idle, so once the last
    // result of a check has been handed over a new check can start.
    using TDelivery = std::function<void(size_t slot, uint64_t check, Result&& result)>;

    // Between checks, while push is on (SetPush), the worker of an account
    // that can tell of its changes waits for them in its watch. The watch
    // returns a result when the account changed (handed over as a push
    // update), and nothing once `wakeFd` (which it polls beside its sockets)
    // is readable or its token was cancelled: a check, a stop or push going
    // off wants the worker back. Otherwise it keeps waiting (a watch that
    // lost its server retries by itself, with its own back-off). It runs on
    // the worker's thread, like the job, so the two may share a connection.
    // A watch that throws counts as nothing.
    using TWatch =
        std::function<std::optional<Result>(const std::shared_ptr<CancelToken>& token, int wakeFd)>;
    // Receives a push update on the worker's thread.
    using TPushDelivery = std::function<void(size_t slot, Result&& result)>;

    struct TAccountWork {
        TJob job;
        TWatch watch;  // empty: the account is only ever checked
    };

    // Starts one worker per job (slot n runs jobs[n]); at most
    // kMaxAccountWorkers. The workers sleep until StartCheck.
    TCheckEngine(std::vector<TJob> jobs, TDelivery deliver)
        : TCheckEngine(WorkOf(std::move(jobs)), std::move(deliver), TPushDelivery()) {}
    // The same with watches; push starts off.
    TCheckEngine(std::vector<TAccountWork> work, TDelivery deliver, TPushDelivery push)
        : deliver_(std::move(deliver)), push_(std::move(push)) {
        if (work.size() > kMaxAccountWorkers) throw std::invalid_argument("Too many accounts");
        workers_.reserve(work.size());
        for (TAccountWork& w : work) {
            Worker worker{std::make_shared<CancelToken>(), std::move(w.job), std::move(w.watch), nullptr, {}};
            if (worker.watch) worker.wake = std::make_unique<TWakeEvent>();
            workers_.push_back(std::move(worker));
        }
        try {
            for (size_t n = 0; n < workers_.size(); ++n)
                workers_[n].thread = std::thread([this, n] { Run(n); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~TCheckEngine() { Stop(); }
    TCheckEngine(const TCheckEngine&) = delete;
    TCheckEngine& operator=(const TCheckEngine&) = delete;

    // Wakes every worker for a new check; false, starting nothing, while a
    // check runs. With no accounts a check has nothing to wait for: the
    // caller sees Size() == 0.
    bool StartCheck() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || busy_ > 0) return false;
        // Every worker is idle: none of them is using its token.
        for (Worker& w : workers_) w.token->Reset();
        ++check_;
        busy_ = workers_.size();
        WakeWatchers();
        wake_.notify_all();
        return true;
    }
    // Push on: workers with a watch wait in it between checks. Off: every
    // watch is woken and none starts until push is on again.
    void SetPush(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pushOn_ == on) return;
        pushOn_ = on;
        if (!on) WakeWatchers();
        wake_.notify_all();
    }
    // Cancels the running check: each session's sockets are shut, so every
    // worker answers at once with its job's report of a cancel.
    void CancelCheck() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (busy_ > 0) CancelAll();
    }
    // True from StartCheck until every worker has answered.
    bool Running() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return busy_ > 0;
    }
    // The number of the last check started (1 for the first, 0 before it).
    uint64_t CurrentCheck() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return check_;
    }
    size_t Size() const { return workers_.size(); }

private:
    struct Worker {
        std::shared_ptr<CancelToken> token;
        TJob job;
        TWatch watch;
        std::unique_ptr<TWakeEvent> wake;  // only with a watch
        std::thread thread;
    };

    static std::vector<TAccountWork> WorkOf(std::vector<TJob> jobs) {
        std::vector<TAccountWork> work;
        for (TJob& job : jobs) work.push_back(TAccountWork{std::move(job), {}});
        return work;
    }

    void CancelAll() {
        for (Worker& w : workers_) w.token->Cancel();
    }

    // With the lock held, so that a worker about to watch either sees the
    // reason or finds its wake-up signalled.
    void WakeWatchers() {
        for (Worker& w : workers_) {
            if (w.wake) w.wake->Signal();
        }
    }

    // A worker whose token was cancelled (a cancelled check, a stop) watches
    // no more until the next check gives it a fresh one.
    bool WatchWanted(const Worker& w) const { return pushOn_ && w.watch && !w.token->Cancelled(); }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            CancelAll();
            WakeWatchers();
            wake_.notify_all();
        }
        for (Worker& w : workers_) {
            if (w.thread.joinable()) w.thread.join();
        }
    }

    void Run(size_t slot) {
        Worker& worker = workers_[slot];
        uint64_t done = 0;
        while (true) {
            uint64_t check = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || check_ != done || WatchWanted(worker); });
                if (stopping_) return;
                if (check_ == done) {
                    // Any wake-up given so far is answered by now.
                    worker.wake->Drain();
                } else {
                    check = done = check_;
                }
            }
            if (check == 0) {
                Watch(slot, worker);
                continue;
            }
            Result result{};
            try {
                result = worker.job(worker.token);
            } catch (...) {
                result = Result{};
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --busy_;
            }
            if (deliver_) deliver_(slot, check, std::move(result));
        }
    }

    void Watch(size_t slot, Worker& worker) {
        std::optional<Result> update;
        try {
            update = worker.watch(worker.token, worker.wake->Fd());
        } catch (...) {
            update.reset();
        }
        if (update && push_) push_(slot, std::move(*update));
    }

    const TDelivery deliver_;
    const TPushDelivery push_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t check_ = 0;
    size_t busy_ = 0;
    bool stopping_ = false;
    bool pushOn_ = false;
    // Filled before the first thread starts and never resized after.
    std::vector<Worker> workers_;
};

// Collects the results of a check on the thread that receives them (not
// safe to share between threads): one per slot, whatever order they come
// in, and all of them in slot order once the last slot has answered.
template <typename Result>
class TCheckResults {
public:
    explicit TCheckResults(size_t slotCount) : results_(slotCount) {}

    // Takes slot `slot`'s result of check `check`. Gives every slot's result
    // in slot order when this was the last one the check waited for, else
    // nothing. A result of an older check than one already seen is dropped;
    // one of a newer check starts that check afresh.
    std::optional<std::vector<Result>> Add(size_t slot, uint64_t check, Result result) {
        if (slot >= results_.size() || check < check_) return std::nullopt;
        if (check > check_) {
            check_ = check;
            for (std::optional<Result>& r : results_) r.reset();
            answered_ = 0;
        }
        if (results_[slot]) return std::nullopt;  // a slot answers once
        results_[slot] = std::move(result);
        if (++answered_ < results_.size()) return std::nullopt;
        std::vector<Result> all;
        all.reserve(results_.size());
        for (std::optional<Result>& r : results_) all.push_back(std::move(*r));
        for (std::optional<Result>& r : results_) r.reset();
        answered_ = 0;
        ++check_;  // a late duplicate of the finished check is dropped
        return all;
    }
    // How many slots of the newest check have answered so far.
    size_t Answered() const { return answered_; }

private:
    std::vector<std::optional<Result>> results_;
    size_t answered_ = 0;
    uint64_t check_ = 0;
};

}  // namespace moltbell
