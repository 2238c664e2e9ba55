/*
 * Sends OAuth form POSTs through libcurl and turns each answer into a TokenResult. Every public
 * request builds its form fields and goes through Post. Post checks the endpoint, sets up one easy
 * handle and performs it, then hands the status and body to Judge. The handle's callbacks all
 * share one Transfer: the body being collected, its size cap and the cancel token. Judge
 * classifies the answer by a named error first, then by HTTP status, then by whether it parsed;
 * RequireAccessToken or the device-field check then demands what the request was for.
 * WaitForDeviceToken repeats PollDeviceToken with waits in between.
 */
#include "auth/token_client.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "auth/endpoint_url.h"
#include "auth/form_encoding.h"
#include "platform/cancel_token.h"

namespace moltbell {
namespace {

// curl_global_init must run once before any handle is made; call_once keeps it to a single call
// even when requests start on several threads.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the transfer's callbacks share.
struct Transfer {
    std::string body;
    // The cap on the collected body, from TokenClientOptions::max_answer_bytes.
    size_t max_bytes = 0;
    // Set by WriteBody so Post can tell a refused oversized answer apart from other write errors.
    bool too_large = false;
    // May be null, so every callback tests it before use.
    CancelToken* cancel = nullptr;
};

// libcurl may deliver the body in several chunks; each chunk is appended only while the running
// total stays within max_bytes.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    // With max_bytes 65536, a body already holding 65000 bytes rejects a 600-byte chunk, because
    // 65600 exceeds the cap.
    if (transfer->body.size() + bytes > transfer->max_bytes) {
        transfer->too_large = true;
        return 0;  // CURLE_WRITE_ERROR ends the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // A nonzero return makes libcurl abort the transfer, so a cancel is seen at the latest by the
    // next progress call.
    return transfer->cancel && transfer->cancel->Cancelled() ? 1 : 0;
}

// The sockets are registered with the cancel token, so that a cancel shuts
// them and wakes the transfer at once rather than at the next progress call.
curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    // SOCK_CLOEXEC keeps the socket from leaking into a program this process later executes.
    int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    // Registered so the cancel token can shut this socket, which wakes a transfer blocked on it.
    if (transfer->cancel) transfer->cancel->Register(fd);
    return fd;
}

int CloseSocket(void* user, curl_socket_t fd) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->cancel) transfer->cancel->Unregister(fd);
    // Unregistered before closing so the cancel token never touches the descriptor number after it
    // is closed and reused.
    return close(fd);
}

// Printable ASCII of a server's text, at most `limit` characters: an error
// code or description is shown to the user and must not bring control
// characters along.
std::string Printable(const std::string& text, size_t limit) {
    std::string out;
    for (char c : text) {
        // The marker is added only when another character follows, so a text of exactly `limit`
        // characters is returned as is, and a 70-character text with limit 64 becomes 64
        // characters plus "...".
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return out;
}

// Builds the user-facing text from the endpoint's error code, capped at 64 characters, and its
// optional description, capped at 200 characters.
std::string ServerErrorText(const TokenResponse& answer) {
    std::string text = Printable(answer.error, 64);
    if (!answer.error_description.empty()) text += " (" + Printable(answer.error_description, 200) + ")";
    return text;
}

// Matches only the exact error strings; any other code, including a differently cased one, counts
// as ServerError.
TokenOutcome OutcomeOfError(const std::string& error) {
    if (error == "invalid_grant") return TokenOutcome::InvalidGrant;
    if (error == "authorization_pending") return TokenOutcome::Pending;
    if (error == "slow_down") return TokenOutcome::SlowDown;
    if (error == "access_denied") return TokenOutcome::AccessDenied;
    if (error == "expired_token") return TokenOutcome::ExpiredToken;
    return TokenOutcome::ServerError;
}

// Owns one easy handle and its header list and frees both on destruction; copying is deleted so
// neither is freed twice.
class Easy {
public:
    // The handle is null when curl_easy_init fails; Post checks it before use.
    Easy() : handle_(curl_easy_init()) {}
    ~Easy() {
        if (handle_) curl_easy_cleanup(handle_);
        if (headers_) curl_slist_free_all(headers_);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    CURL* get() const { return handle_; }
    // The list must stay alive until the transfer ends, which Easy guarantees by freeing it only
    // in its destructor.
    void AddHeader(const char* line) { headers_ = curl_slist_append(headers_, line); }
    curl_slist* headers() const { return headers_; }

private:
    CURL* handle_;
    curl_slist* headers_ = nullptr;
};

// The answer of a token request, as an outcome.
TokenResult Judge(long status, const std::string& body) {
    TokenResult result;
    result.http_status = status;
    std::string reason;
    // The body is parsed whatever the status, because an error answer may carry a JSON error.
    std::optional<TokenResponse> answer = ParseTokenResponse(body, &reason);
    // A failed request keeps only the error the endpoint named: a token
    // beside an error or in an HTTP error's body must never be taken.
    if (answer) {
        result.answer.error = answer->error;
        result.answer.error_description = answer->error_description;
    }
    // A named error wins over the status: 401 with {"error":"invalid_grant"} gives InvalidGrant,
    // not ServerError.
    if (answer && !answer->error.empty()) {
        // An error the endpoint named, whatever the status (RFC 6749 section
        // 5.2 says 400, some send 401 or even 200).
        result.outcome = OutcomeOfError(answer->error);
        result.message = "The token endpoint refused the request: " + ServerErrorText(*answer);
        return result;
    }
    // A non-200 status without a parsed error: 500 with an HTML body gives ServerError "HTTP 500",
    // and 302 gives the redirect message.
    if (status != 200) {
        result.outcome = TokenOutcome::ServerError;
        if (status >= 300 && status < 400)
            result.message = "The token endpoint answered with a redirect (HTTP " + std::to_string(status) +
                             "), which is not followed";
        else
            result.message = "The token endpoint answered HTTP " + std::to_string(status);
        return result;
    }
    // Reached only with status 200, so a body that does not parse there is MalformedAnswer, and
    // the reason comes from ParseTokenResponse.
    if (!answer) {
        result.outcome = TokenOutcome::MalformedAnswer;
        result.message = reason;
        return result;
    }
    result.outcome = TokenOutcome::Success;
    // Only here is the whole answer, tokens included, copied into the result.
    result.answer = *answer;
    return result;
}

// A result for a request that got no HTTP answer, so http_status keeps its default of 0.
TokenResult Failure(TokenOutcome outcome, std::string message) {
    TokenResult result;
    result.outcome = outcome;
    result.message = std::move(message);
    return result;
}

// A success must carry what its request is for.
TokenResult RequireAccessToken(TokenResult result) {
    // An HTTP 200 answer without an access token is turned into MalformedAnswer; failed outcomes
    // pass through unchanged.
    if (result.ok() && result.answer.access_token.empty()) {
        result.outcome = TokenOutcome::MalformedAnswer;
        result.message = "The token endpoint's answer has no access token";
    }
    return result;
}

}  // namespace

TokenClient::TokenClient(TokenClientOptions options) : options_(std::move(options)) {}

TokenResult TokenClient::Post(const std::string& url, const std::string& form_body) const {
    EndpointUrl endpoint;
    // A rejected address returns BadEndpoint before anything is sent.
    EndpointProblem problem = CheckEndpoint(url, &endpoint);
    if (problem != EndpointProblem::None)
        return Failure(TokenOutcome::BadEndpoint, DescribeEndpointProblem(problem));
    // A cancel that came before the request returns at once, without starting a transfer.
    if (options_.cancel && options_.cancel->Cancelled())
        return Failure(TokenOutcome::Cancelled, kCancelledText);

    GlobalInit();
    // Declared before the handle: its cleanup still calls the callbacks that
    // use them (closing the connection's socket).
    Transfer transfer;
    transfer.max_bytes = options_.max_answer_bytes;
    transfer.cancel = options_.cancel;
    // Zeroed so an empty first byte shows that libcurl wrote no detail; it is declared before the
    // handle and so outlives it.
    char error_buffer[CURL_ERROR_SIZE] = {};
    Easy easy;
    CURL* curl = easy.get();
    // Nothing has been sent when the handle could not be made, so this is reported as a network
    // error.
    if (!curl) return Failure(TokenOutcome::NetworkError, "Could not start the token request");

    easy.AddHeader("Accept: application/json");
    easy.AddHeader("Content-Type: application/x-www-form-urlencoded");
    // An empty Expect header keeps libcurl from waiting for a 100-continue reply before sending
    // the body.
    easy.AddHeader("Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only the scheme that CheckEndpoint allowed for this host, and never a
    // redirect: a token request goes to the one address configured.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, endpoint.scheme == "https" ? "https" : "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 0L);
    // Peer and host-name verification both stay on; CURLOPT_CAINFO below only swaps the trusted
    // authorities.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
    // A loopback endpoint is reached directly, never through a proxy.
    if (endpoint.loopback) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its time-outs, which the process may share between
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy this body, so form_body must stay alive until curl_easy_perform
    // returns, which the reference parameter guarantees.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form_body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Moltbell");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress callbacks are off by default; they must be turned on for Progress to be called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Every socket libcurl opens or closes for this transfer goes through these callbacks, so the
    // cancel token always knows the live sockets.
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

    CURLcode code = curl_easy_perform(curl);
    // Checked first, so a transfer ended by a cancel reports Cancelled rather than the write or
    // socket error that the abort produced.
    if (options_.cancel && options_.cancel->Cancelled())
        return Failure(TokenOutcome::Cancelled, kCancelledText);
    // WriteBody's refusal surfaces as a write error; this check gives it its own message before
    // the generic failure.
    if (transfer.too_large)
        return Failure(TokenOutcome::MalformedAnswer, "The token endpoint's answer is too large");
    if (code != CURLE_OK) {
        // libcurl's specific detail is preferred; the generic text of the code is used only when
        // the buffer stayed empty.
        std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        if (code == CURLE_OPERATION_TIMEDOUT)
            return Failure(TokenOutcome::NetworkError,
                           "The token endpoint did not answer in time: " + detail);
        return Failure(TokenOutcome::NetworkError, "The token request failed: " + detail);
    }
    long status = 0;
    // Only reached after a completed transfer, so a status was received; status stays 0 when
    // libcurl reports none.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return Judge(status, transfer.body);
}

TokenResult TokenClient::ExchangeCode(const OAuthClientConfig& client, const std::string& code,
                                      const std::string& code_verifier,
                                      const std::string& redirect_uri) const {
    FormFields fields = {{"grant_type", "authorization_code"},
                         {"code", code},
                         {"redirect_uri", redirect_uri},
                         {"code_verifier", code_verifier},
                         {"client_id", client.client_id}};
    // The secret is sent only when configured; a public client sends its client_id alone.
    if (!client.client_secret.empty()) fields.emplace_back("client_secret", client.client_secret);
    return RequireAccessToken(Post(client.token_url, FormEncode(fields)));
}

TokenResult TokenClient::Refresh(const OAuthClientConfig& client, const std::string& refresh_token) const {
    FormFields fields = {
        {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client.client_id}};
    if (!client.client_secret.empty()) fields.emplace_back("client_secret", client.client_secret);
    return RequireAccessToken(Post(client.token_url, FormEncode(fields)));
}

TokenResult TokenClient::RequestDeviceCode(const OAuthClientConfig& client, const std::string& scope) const {
    // Fails without sending anything when the provider has no device endpoint.
    if (client.device_url.empty())
        return Failure(TokenOutcome::BadEndpoint, "The provider has no device authorization endpoint");
    FormFields fields = {{"client_id", client.client_id}, {"scope", scope}};
    if (!client.client_secret.empty()) fields.emplace_back("client_secret", client.client_secret);
    // RequireAccessToken is not applied, because a device authorization answer carries no access
    // token.
    TokenResult result = Post(client.device_url, FormEncode(fields));
    // Success also requires all three values the user needs to sign in; verification_uri may have
    // come from a verification_url field.
    if (result.ok() && (result.answer.device_code.empty() || result.answer.user_code.empty() ||
                        result.answer.verification_uri.empty())) {
        result.outcome = TokenOutcome::MalformedAnswer;
        result.message = "The device authorization answer lacks the device code, user code or address";
    }
    return result;
}

TokenResult TokenClient::PollDeviceToken(const OAuthClientConfig& client,
                                         const std::string& device_code) const {
    FormFields fields = {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                         {"device_code", device_code},
                         {"client_id", client.client_id}};
    if (!client.client_secret.empty()) fields.emplace_back("client_secret", client.client_secret);
    return RequireAccessToken(Post(client.token_url, FormEncode(fields)));
}

TokenResult TokenClient::WaitForDeviceToken(const OAuthClientConfig& client,
                                            const TokenResponse& device_answer, const Sleeper& sleep) const {
    using namespace std::chrono;
    CancelToken* cancel = options_.cancel;
    Sleeper wait = sleep;
    if (!wait) {
        // The default waiter sleeps in steps of at most 100 ms, so a cancel ends the wait within
        // about that time.
        wait = [cancel](milliseconds time) {
            auto end = steady_clock::now() + time;
            while (steady_clock::now() < end) {
                if (cancel && cancel->Cancelled()) return false;
                std::this_thread::sleep_for(
                    std::min<steady_clock::duration>(milliseconds(100), end - steady_clock::now()));
            }
            // A cancel that lands during the last step is still reported as a cancelled wait.
            return !(cancel && cancel->Cancelled());
        };
    }
    // With no interval in the answer, polling happens every 5 s; an interval of 0 is raised to 1 s
    // just below.
    seconds interval(device_answer.interval.value_or(5));
    if (interval < seconds(1)) interval = seconds(1);
    // Time is counted by the waits, so that a test's sleeper sets it.
    milliseconds lifetime = seconds(device_answer.expires_in.value_or(kMaxTokenSeconds));
    milliseconds waited{0};
    for (;;) {
        // Stops before a wait that would pass the lifetime: with expires_in 12 and interval 5,
        // polls happen at 5 s and 10 s, then 15 > 12 ends the loop with ExpiredToken.
        if (waited + interval > lifetime)
            return Failure(TokenOutcome::ExpiredToken,
                           "The device code expired before the sign-in was approved");
        if (!wait(interval)) return Failure(TokenOutcome::Cancelled, kCancelledText);
        waited += interval;
        TokenResult result = PollDeviceToken(client, device_answer.device_code);
        if (result.outcome == TokenOutcome::Pending) continue;
        // Each slow_down adds 5 s for all later polls, so 5 s becomes 10 s, then 15 s.
        if (result.outcome == TokenOutcome::SlowDown) {
            interval += seconds(5);
            continue;
        }
        // Any other outcome ends the wait, including a success, a denial, a network error and a
        // malformed answer.
        return result;
    }
}

const char* TokenOutcomeName(TokenOutcome outcome) {
    switch (outcome) {
        case TokenOutcome::Success:
            return "success";
        case TokenOutcome::InvalidGrant:
            return "invalid grant";
        case TokenOutcome::Pending:
            return "pending";
        case TokenOutcome::SlowDown:
            return "slow down";
        case TokenOutcome::AccessDenied:
            return "access denied";
        case TokenOutcome::ExpiredToken:
            return "expired token";
        case TokenOutcome::ServerError:
            return "server error";
        case TokenOutcome::NetworkError:
            return "network error";
        case TokenOutcome::MalformedAnswer:
            return "malformed answer";
        case TokenOutcome::BadEndpoint:
            return "bad endpoint";
        case TokenOutcome::Cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the listed enumerators, since every enumerator returns in
    // the switch.
    return "unknown";
}

}  // namespace moltbell
