#pragma once

// Which addresses the sign-in may send a client secret, a code or a refresh
// token to: the provider's endpoints must use https, except on this machine's
// loopback (a local test server, RFC 8252 section 8.3), which may use http.
// Only the plain shape scheme://host[:port][/path][?query] is taken, so that
// no other parser (libcurl, a browser) can read a different host out of it.

#include <string>
#include <string_view>

namespace moltbell {

enum class EndpointProblem {
    None,
    NotAUrl,           // no scheme://, or a blank, control or non-ASCII byte in it
    SchemeNotAllowed,  // anything but https and http
    HttpNotLoopback,   // http to a host other than 127.0.0.1, [::1] or localhost
    UserInfo,          // "user@" before the host, e.g. https://good.example@evil.example
    NoHost,
    BadHost,   // a character that has no place in a host name or address
    BadPort,   // not a number from 1 to 65535
    Fragment,  // "#...", which an endpoint must not have (RFC 6749 section 3.1)
};

struct EndpointUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address keeps its brackets
    int port = 0;        // the given one, or 443 / 80 by the scheme
    bool loopback = false;
};

// None when `url` may be used as an endpoint; `parsed` (when given) then
// holds its parts.
EndpointProblem CheckEndpoint(std::string_view url, EndpointUrl* parsed = nullptr);

// An English sentence for the problem, without the address itself.
const char* DescribeEndpointProblem(EndpointProblem problem);

}  // namespace moltbell
