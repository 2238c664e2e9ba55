/*
 * Turns a host name into addresses, either directly through getaddrinfo or on a detached worker
 * thread. The worker stores its addresses or its exception in a shared Lookup and signals. The
 * caller waits on it in slices of kWaitSliceMs, and between slices it checks the cancel token,
 * then the deadline, then runs idle. An exception thrown by the resolver is carried across and
 * rethrown on the caller's thread.
 */
#include "platform/name_resolver.h"

#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/cancel_token.h"
#include "platform/socket_error.h"

namespace moltbell {
namespace {

// Also how late a cancel may be noticed: getaddrinfo cannot be interrupted,
// so only the wait for it is.
constexpr int kWaitSliceMs = 50;

// What the worker and the waiting caller share; whichever leaves last frees it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable ready;
    // Set only under the mutex, after addresses and error, and read as the wait's predicate, so a
    // notify sent before the caller starts waiting is not lost.
    bool done = false;
    std::vector<ResolvedAddress> addresses;
    std::exception_ptr error;
};

}  // namespace

std::vector<ResolvedAddress> ResolveName(const std::string& node, int port, bool numeric) {
    addrinfo hints{};
    // A numeric node is taken as an IPv4 dotted address only, and AI_NUMERICHOST keeps getaddrinfo
    // from any lookup. The port always goes in as decimal text, for example 4464 as "4464".
    hints.ai_family = numeric ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
    std::string service = std::to_string(port);
    addrinfo* found = nullptr;
    int rc = getaddrinfo(node.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) throw ESocketError(std::strerror(errno));
        throw ESocketError("Host not found");
    }
    std::vector<ResolvedAddress> addresses;
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        // An entry too large for sockaddr_storage is skipped rather than copied past its end.
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        ResolvedAddress a;
        a.Family = ai->ai_family;
        a.SockType = ai->ai_socktype;
        a.Protocol = ai->ai_protocol;
        std::memcpy(&a.Address, ai->ai_addr, ai->ai_addrlen);
        a.Length = ai->ai_addrlen;
        addresses.push_back(a);
    }
    freeaddrinfo(found);
    return addresses;
}

std::vector<ResolvedAddress> ResolveInBackground(const NameResolver& resolver, const std::string& node,
                                                 int port, bool numeric, int timeoutMs,
                                                 const std::function<void()>& idle,
                                                 const CancelToken* cancel) {
    if (cancel) cancel->ThrowIfCancelled();
    auto lookup = std::make_shared<Lookup>();
    // The worker gets copies and the shared state, never a reference into
    // this frame, which a time-out or a cancel leaves before it is done.
    std::thread([lookup, resolver, node, port, numeric] {
        std::vector<ResolvedAddress> addresses;
        std::exception_ptr error;
        try {
            addresses = resolver(node, port, numeric);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->addresses = std::move(addresses);
        lookup->error = error;
        lookup->done = true;
        lookup->ready.notify_all();
    }).detach();

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        {
            std::unique_lock<std::mutex> lock(lookup->mutex);
            Clock::time_point until =
                std::min(deadline, Clock::now() + std::chrono::milliseconds(kWaitSliceMs));
            // Each wait ends at the deadline or after one slice, whichever is sooner. With
            // timeoutMs 120 the slices are about 50, 50 and 20 ms, then "Timed out" is thrown.
            lookup->ready.wait_until(lock, until, [&] { return lookup->done; });
            if (lookup->done) {
                if (lookup->error) std::rethrow_exception(lookup->error);
                return std::move(lookup->addresses);
            }
        }
        // The cancel is checked before the deadline, so a cancel noticed in the last slice wins
        // over the time-out.
        if (cancel) cancel->ThrowIfCancelled();
        if (Clock::now() >= deadline) throw ESocketError("Timed out");
        if (idle) idle();
    }
}

}  // namespace moltbell
