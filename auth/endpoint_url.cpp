/*
 * Decides whether a text may serve as a sign-in endpoint and, when it may, splits it into scheme,
 * host and port. CheckEndpoint works in a fixed order: byte range, scheme, fragment, authority,
 * host, port, and then the loopback rule for http. The first failing step names the problem, and
 * `parsed` is written only when every step passes. DescribeEndpointProblem turns each problem into
 * a message.
 */
#include "auth/endpoint_url.h"

#include "text/text_util.h"

namespace moltbell {
namespace {

bool IsAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
    return HexDigitValue(c) >= 0;
}

bool ValidScheme(std::string_view scheme) {
    if (scheme.empty() || !IsAlpha(scheme[0])) return false;
    for (char c : scheme)
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// An IPv6 address in brackets (no zone), or a name or IPv4 address.
bool ValidHost(std::string_view host) {
    // front() needs a non-empty host, which CheckEndpoint ensures before calling. The bracket form
    // needs at least two characters between the brackets, and only hex digits, colons and dots may
    // appear there.
    if (host.front() == '[') {
        if (host.size() < 4 || host.back() != ']') return false;
        for (char c : host.substr(1, host.size() - 2))
            if (!IsHexDigit(c) && c != ':' && c != '.') return false;
        return true;
    }
    for (char c : host)
        if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

bool ParsePort(std::string_view text, int& port) {
    // At most five digits, so the value cannot pass 99999 before the range test. Leading zeros are
    // accepted, so "08080" reads as 8080.
    if (text.empty() || text.size() > 5) return false;
    port = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535;
}

}  // namespace

EndpointProblem CheckEndpoint(std::string_view url, EndpointUrl* parsed) {
    // Blanks, control bytes and any byte outside ASCII end the check at once, so no later step
    // sees them.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return EndpointProblem::NotAUrl;
    size_t separator = url.find("://");
    if (separator == std::string_view::npos || !ValidScheme(url.substr(0, separator)))
        return EndpointProblem::NotAUrl;
    EndpointUrl result;
    result.scheme = LowerCase(url.substr(0, separator));
    if (result.scheme != "https" && result.scheme != "http") return EndpointProblem::SchemeNotAllowed;
    if (url.find('#') != std::string_view::npos) return EndpointProblem::Fragment;

    std::string_view rest = url.substr(separator + 3);
    // The authority runs to the first "/" or "?". The path and query after it are checked only by
    // the byte-range test above.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    if (authority.find('@') != std::string_view::npos) return EndpointProblem::UserInfo;
    if (authority.empty()) return EndpointProblem::NoHost;
    size_t colon = authority.find(':');
    if (authority.front() == '[') {
        // The address's own colons are inside the brackets; only ":port" may follow them.
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return EndpointProblem::BadHost;
        // For example, in "[::1]:8443" close is 4 and the colon at 5 splits off port 8443.
        // "[::1]x" is a bad host, and "[::1]:" gives an empty port, which is a bad port.
        colon = close + 1 < authority.size() ? close + 1 : std::string_view::npos;
        if (colon != std::string_view::npos && authority[colon] != ':') return EndpointProblem::BadHost;
    }
    std::string_view host = authority.substr(0, colon);
    if (host.empty()) return EndpointProblem::NoHost;
    if (!ValidHost(host)) return EndpointProblem::BadHost;
    result.host = LowerCase(host);
    // The scheme's default port stands unless a ":port" follows the host.
    result.port = result.scheme == "https" ? 443 : 80;
    if (colon != std::string_view::npos && !ParsePort(authority.substr(colon + 1), result.port))
        return EndpointProblem::BadPort;

    // The comparison is made after lower-casing, so "LOCALHOST" counts as loopback. Other
    // spellings of these addresses do not.
    result.loopback = result.host == "127.0.0.1" || result.host == "[::1]" || result.host == "localhost";
    if (result.scheme == "http" && !result.loopback) return EndpointProblem::HttpNotLoopback;
    if (parsed) *parsed = std::move(result);
    return EndpointProblem::None;
}

const char* DescribeEndpointProblem(EndpointProblem problem) {
    switch (problem) {
        case EndpointProblem::None:
            return "The address can be used";
        case EndpointProblem::NotAUrl:
            return "The address is not a web address";
        case EndpointProblem::SchemeNotAllowed:
            return "The address must start with https://";
        case EndpointProblem::HttpNotLoopback:
            return "The address must use https (http only on 127.0.0.1, [::1] or localhost)";
        case EndpointProblem::UserInfo:
            return "The address must not carry a user name before the host";
        case EndpointProblem::NoHost:
            return "The address names no host";
        case EndpointProblem::BadHost:
            return "The address's host name is not valid";
        case EndpointProblem::BadPort:
            return "The address's port is not a number from 1 to 65535";
        case EndpointProblem::Fragment:
            return "The address must not end in a #fragment";
    }
    return "The address cannot be used";
}

}  // namespace moltbell
