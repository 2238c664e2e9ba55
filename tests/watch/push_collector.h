#pragma once

// The push updates of an engine as the receiving side sees them: the push
// callback queues each one (as a queued signal would) and the test's thread
// takes them off the queue, waiting a bounded time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "watch/check_engine.h"

namespace moltbell::test {

template <typename Result>
class PushCollector {
public:
    typename TCheckEngine<Result>::TPushDelivery Delivery() {
        return [this](size_t slot, Result&& result) {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.emplace_back(slot, std::move(result));
            arrived_.notify_all();
        };
    }

    // The next update (slot and result), or nothing within `timeoutMs`.
    std::optional<std::pair<size_t, Result>> Next(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue_.empty(); }))
            return std::nullopt;
        auto update = std::move(queue_.front());
        queue_.pop_front();
        return update;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::pair<size_t, Result>> queue_;
};

}  // namespace moltbell::test
