#pragma once

// Turning a host name into addresses without holding up the caller's event
// loop: the system resolver blocks for as long as its own time-outs say, so
// it runs on a worker thread while the caller waits in short slices.

#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

namespace moltbell {

class CancelToken;

struct ResolvedAddress {
    int Family = 0;
    int SockType = 0;
    int Protocol = 0;
    sockaddr_storage Address{};
    socklen_t Length = 0;
};

// Resolves `node` (a host name, or a dotted address when `numeric`) for a
// TCP connection to `port`; throws ESocketError ("Host not found", ...).
using NameResolver =
    std::function<std::vector<ResolvedAddress>(const std::string& node, int port, bool numeric)>;

// The system resolver (getaddrinfo), blocking.
std::vector<ResolvedAddress> ResolveName(const std::string& node, int port, bool numeric);

// Runs `resolver` on a worker thread and waits at most `timeoutMs` for it,
// calling `idle` between slices of the wait. Whatever `idle` throws passes
// on at once, and once `cancel` is cancelled the wait ends within a slice
// with ESocketCancelled; either way the worker, which owns copies of
// everything it uses, finishes alone and its answer is dropped.
// Throws ESocketError("Timed out") when the answer is late.
std::vector<ResolvedAddress> ResolveInBackground(const NameResolver& resolver, const std::string& node,
                                                 int port, bool numeric, int timeoutMs,
                                                 const std::function<void()>& idle,
                                                 const CancelToken* cancel = nullptr);

}  // namespace moltbell
