#pragma once

// Whether the machine has a way out to the network, and a socket that wakes
// whenever that may have changed: the kernel's routing messages (netlink,
// links, addresses and routes of IPv4 and IPv6). No service and no library
// is needed, so the watch costs one socket.

#include <string_view>

#include "platform/unique_fd.h"

namespace moltbell {

// True when a default route that is up leads somewhere other than the
// loopback device, in /proc/net/route (IPv4) or /proc/net/ipv6_route
// (IPv6) as given; rejecting ("unreachable") routes do not count.
bool HasDefaultRoute(std::string_view ipv4Table, std::string_view ipv6Table);

// The same, read from /proc now.
bool MachineHasDefaultRoute();

class RouteWatch {
public:
    // Opens the routing socket; Valid() is false where the kernel refuses.
    RouteWatch();

    bool Valid() const { return fd_.get() >= 0; }
    // Readable when routing messages arrive.
    int fd() const { return fd_.get(); }
    // Reads and drops every message waiting; the caller then asks
    // MachineHasDefaultRoute.
    void Drain();

private:
    UniqueFd fd_;
};

}  // namespace moltbell
