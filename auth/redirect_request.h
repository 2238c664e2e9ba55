#pragma once

// The request the browser sends to the loopback listener when the provider
// redirects it back (RFC 8252 section 7.3): only its request line matters,
// e.g. "GET /?code=...&state=... HTTP/1.1".

#include <optional>
#include <string>
#include <string_view>

#include "auth/form_encoding.h"

namespace moltbell {

struct RedirectRequest {
    std::string path;  // as sent, e.g. "/"
    FormFields query;  // decoded
};

// The path and decoded query of a GET request line (a trailing CR LF may be
// left on). Nothing when the line is not "GET <target> HTTP/1.x" with a
// target that starts with "/", when the query's encoding is broken, or when
// a parameter comes twice (RFC 6749 section 3.1 forbids it, and the state
// check must not be able to pick between two). The caller bounds the line's
// length as it reads it.
std::optional<RedirectRequest> ParseRedirectRequestLine(std::string_view line);

}  // namespace moltbell
