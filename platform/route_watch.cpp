/*
 * Decides from the text of the kernel's IPv4 and IPv6 route tables whether a usable default route
 * exists. It also keeps a netlink socket subscribed to link, address and route changes. The socket
 * only signals that something may have changed: Drain discards the messages unread, and the caller
 * then rereads the tables through MachineHasDefaultRoute.
 */
#include "platform/route_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace moltbell {

namespace {

// Route flags of <linux/route.h> / <linux/ipv6_route.h>.
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

std::vector<std::string> Fields(std::string_view line) {
    std::vector<std::string> fields;
    std::istringstream in{std::string(line)};
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

bool AllZero(const std::string& hex) { return hex.find_first_not_of('0') == std::string::npos; }

unsigned long Hex(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16); }

// Flags 0x0003, for example, pass, since the up bit is set and the reject bit is clear. A route on
// lo is left out whatever its flags.
bool Usable(unsigned long flags, const std::string& device) {
    return (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0 && device != "lo";
}

// Calls `row` for each line of `table` after the first `skip` lines.
template <typename Row>
bool AnyRow(std::string_view table, int skip, Row row) {
    size_t start = 0;
    // A final line without a line end is still read. A trailing line end starts no extra row,
    // because start then equals the table's size.
    for (int n = 0; start < table.size(); ++n) {
        size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        if (n >= skip && row(Fields(table.substr(start, end - start)))) return true;
        start = end + 1;
    }
    return false;
}

// A file that cannot be opened gives no text, which matches no row.
std::string ReadProc(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool HasDefaultRoute(std::string_view ipv4Table, std::string_view ipv6Table) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    const bool ipv4 = AnyRow(ipv4Table, 1, [](const std::vector<std::string>& f) {
        // Default means destination and mask both zero; f[3] holds the flags and f[0] the
        // interface.
        return f.size() >= 8 && AllZero(f[1]) && AllZero(f[7]) && Usable(Hex(f[3]), f[0]);
    });
    // destination prefix-length source source-length next-hop metric refcnt use flags device
    return ipv4 || AnyRow(ipv6Table, 0, [](const std::vector<std::string>& f) {
               return f.size() >= 10 && AllZero(f[0]) && Hex(f[1]) == 0 && Usable(Hex(f[8]), f[9]);
           });
}

bool MachineHasDefaultRoute() {
    return HasDefaultRoute(ReadProc("/proc/net/route"), ReadProc("/proc/net/ipv6_route"));
}

RouteWatch::RouteWatch() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (fd_.get() < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    // A refused bind closes the socket, so Valid() is false and Drain reads nothing.
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd_.Close();
}

void RouteWatch::Drain() {
    char buffer[8192];
    // The socket is non-blocking, so recv fails once the queue is empty and the loop ends.
    while (fd_.get() >= 0 && ::recv(fd_.get(), buffer, sizeof buffer, 0) > 0) {
    }
}

}  // namespace moltbell
