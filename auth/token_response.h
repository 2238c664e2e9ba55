#pragma once

// The answers of a token endpoint: an access token (RFC 6749 section 5.1),
// an error (section 5.2), or the first answer of the device authorization
// grant (RFC 8628 section 3.2) and the errors of its polling (section 3.5).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moltbell {

struct TokenResponse {
    std::string access_token;
    std::string refresh_token;  // empty when the server keeps the old one
    std::string token_type;
    std::optional<int64_t> expires_in;  // seconds; also the device code's lifetime
    std::string scope;
    std::string error;  // e.g. "invalid_grant", "authorization_pending", "slow_down"
    std::string error_description;
    // The device authorization grant.
    std::string device_code;
    std::string user_code;
    std::string verification_uri;  // "verification_url" where a provider spells it so
    std::string verification_uri_complete;
    std::optional<int64_t> interval;  // seconds between polls
};

// Seconds beyond this (ten years) are taken as this, so that adding them to
// a time point can never overflow.
inline constexpr int64_t kMaxTokenSeconds = int64_t{10} * 366 * 24 * 3600;

// The fields of a JSON answer. Strings must be strings (null counts as
// absent); `expires_in` and `interval` non-negative whole numbers, also as a
// string of digits, as some endpoints send them. Nothing when the body is not
// such an object; `reason` (when given) then says why in words that never
// quote the body, which may hold tokens.
std::optional<TokenResponse> ParseTokenResponse(std::string_view body, std::string* reason = nullptr);

}  // namespace moltbell
