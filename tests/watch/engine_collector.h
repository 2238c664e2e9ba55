#pragma once

// What the receiving side of an engine does in the tests: the delivery
// callback queues each result (as a queued signal would), and the test's
// thread takes them off the queue into a TCheckResults.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "watch/check_engine.h"

namespace moltbell::test {

template <typename Result>
class EngineCollector {
public:
    explicit EngineCollector(size_t slots) : results_(slots) {}

    typename TCheckEngine<Result>::TDelivery Delivery() {
        return [this](size_t slot, uint64_t check, Result&& result) {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back({slot, check, std::move(result)});
            arrived_.notify_all();
        };
    }

    // Takes results off the queue until a check is complete or `timeoutMs`
    // has passed; gives the check's results in slot order.
    std::optional<std::vector<Result>> WaitComplete(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            while (!queue_.empty()) {
                Item item = std::move(queue_.front());
                queue_.pop_front();
                ArrivalOrder.push_back(item.slot);
                auto all = results_.Add(item.slot, item.check, std::move(item.result));
                if (all) return all;
            }
            if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty())
                return std::nullopt;
        }
    }

    // Waits until `count` results have arrived (taken or not).
    bool WaitArrived(size_t count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return ArrivalOrder.size() + queue_.size() >= count; });
    }

    // Slots in the order their results were taken.
    std::vector<size_t> ArrivalOrder;

private:
    struct Item {
        size_t slot;
        uint64_t check;
        Result result;
    };
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Item> queue_;
    TCheckResults<Result> results_;
};

}  // namespace moltbell::test
