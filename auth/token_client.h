#pragma once

// The requests to a provider's token endpoint, over libcurl: redeeming an
// authorization code (RFC 6749 section 4.1.3, with the PKCE verifier of
// RFC 7636), renewing an access token (section 6), and the device
// authorization grant (RFC 8628: the device code, then polling). Every
// request is a form POST; the answer is read as JSON by ParseTokenResponse.
//
// The rules every request follows: the endpoint must pass CheckEndpoint
// (https, or http on this machine's loopback only); https is verified against
// the system's trusted certificates and the host name; no redirect is
// followed; the connection and the whole request have time limits; an answer
// larger than 64 KiB is refused; a cancel (from any thread) ends the request
// at once. Nothing here logs, and no message quotes a code, a token or the
// client secret.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "auth/token_response.h"

namespace moltbell {

class CancelToken;

// The provider's side of a client: where to send the requests and who asks.
struct OAuthClientConfig {
    std::string token_url;
    std::string device_url;  // device authorization endpoint; empty when the provider has none
    std::string client_id;
    std::string client_secret;  // optional; sent in the body when given (RFC 6749 section 2.3.1)
};

struct TokenClientOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    std::chrono::milliseconds total_timeout{std::chrono::seconds(60)};
    size_t max_answer_bytes = 64 * 1024;
    // A file of trusted certificates used instead of the system's (the tests'
    // own authority); empty for the system's.
    std::string ca_file;
    // Ends a request (and a device grant's polling) when cancelled; may be null.
    CancelToken* cancel = nullptr;
};

enum class TokenOutcome {
    Success,          // a usable answer: an access token, or the device grant's codes
    InvalidGrant,     // "invalid_grant": the code or refresh token is no good; sign in again
    Pending,          // device grant: "authorization_pending", keep polling
    SlowDown,         // device grant: "slow_down", poll 5 s less often
    AccessDenied,     // "access_denied": the user said no
    ExpiredToken,     // device grant: "expired_token", the device code ran out
    ServerError,      // any other error the endpoint answered, or an HTTP error status
    NetworkError,     // no answer: connection, TLS, time-out
    MalformedAnswer,  // HTTP 200 without a usable JSON answer, or an answer too large
    BadEndpoint,      // the address may not be used (nothing was sent)
    Cancelled,
};

struct TokenResult {
    TokenOutcome outcome = TokenOutcome::NetworkError;
    // The parsed answer on success; otherwise only the error and its
    // description that the endpoint named (no token of a failed answer).
    TokenResponse answer;
    long http_status = 0;  // 0 when no answer came
    // An English sentence for the user or a log: never a token, code or secret.
    std::string message;

    bool ok() const { return outcome == TokenOutcome::Success; }
};

class TokenClient {
public:
    explicit TokenClient(TokenClientOptions options = {});

    // RFC 6749 section 4.1.3: grant_type=authorization_code with the code, the
    // redirect URI used for it, the PKCE verifier and the client id.
    TokenResult ExchangeCode(const OAuthClientConfig& client, const std::string& code,
                             const std::string& code_verifier, const std::string& redirect_uri) const;

    // RFC 6749 section 6: grant_type=refresh_token.
    TokenResult Refresh(const OAuthClientConfig& client, const std::string& refresh_token) const;

    // RFC 8628 section 3.1: the device code, user code and address, sent to
    // client.device_url with the scope exactly as given.
    TokenResult RequestDeviceCode(const OAuthClientConfig& client, const std::string& scope) const;

    // RFC 8628 section 3.4: one poll of the token endpoint.
    TokenResult PollDeviceToken(const OAuthClientConfig& client, const std::string& device_code) const;

    // RFC 8628 section 3.5: polls every `interval` seconds of the device
    // code's answer (5 when it gives none), 5 s longer after each slow_down,
    // until a token, a final error, the device code's lifetime (expires_in) or a
    // cancel. `sleep` waits the given time and returns false when it was
    // cancelled; by default it waits on the steady clock, checking the cancel
    // token often.
    using Sleeper = std::function<bool(std::chrono::milliseconds)>;
    TokenResult WaitForDeviceToken(const OAuthClientConfig& client, const TokenResponse& device_answer,
                                   const Sleeper& sleep = {}) const;

    // A form POST to `url` and its answer, as the functions above make it.
    TokenResult Post(const std::string& url, const std::string& form_body) const;

private:
    TokenClientOptions options_;
};

// A short English name of an outcome, for logs and tests.
const char* TokenOutcomeName(TokenOutcome outcome);

}  // namespace moltbell
