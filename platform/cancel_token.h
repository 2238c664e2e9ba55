#pragma once

// Cancelling a blocking session from another thread by shutting its sockets:
// shutdown(2) wakes every poll() on the socket at once (Linux does so even
// for one still connecting), so a worker waiting on a silent server returns
// without waiting out its time-out. The worker's sockets register their
// descriptors; Cancel() may come from any thread at any time.

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/socket_error.h"

namespace moltbell {

// Why an operation ended when its session was cancelled.
inline constexpr const char* kCancelledText = "Cancelled";

// A wait or transfer that ended because its session was cancelled, not
// because the server failed.
class ESocketCancelled : public ESocketError {
public:
    ESocketCancelled() : ESocketError(kCancelledText) {}
};

class CancelToken {
public:
    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Sets the flag and shuts down (both ways) every registered descriptor.
    void Cancel();
    bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Clears the flag for the next session; registered descriptors stay.
    void Reset() { cancelled_.store(false, std::memory_order_release); }
    // Throws ESocketCancelled once cancelled.
    void ThrowIfCancelled() const {
        if (Cancelled()) throw ESocketCancelled();
    }

    // A socket registers its descriptor right after creating it, and
    // unregisters it before closing it. Registering after Cancel shuts the
    // descriptor at once, so a socket opened late fails too.
    void Register(int fd);
    void Unregister(int fd);

private:
    std::atomic<bool> cancelled_{false};
    // Guards fds_ and every shutdown(): see Unregister.
    std::mutex mutex_;
    std::vector<int> fds_;
};

}  // namespace moltbell
