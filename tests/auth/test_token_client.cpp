// The token client against a real HTTP(S) server on loopback, scripted per
// case: what it sends, and what it makes of every kind of answer.

#include "auth/token_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "auth/form_encoding.h"
#include "platform/cancel_token.h"
#include "support/test_certificates.h"
#include "support/token_script_server.h"

namespace moltbell {
namespace {

using namespace std::chrono_literals;
using test::TokenScriptServer;

// Most cases reuse this token answer; its "ya29" and "refresh" prefixes are what the failure cases
// search messages for, to show that no token leaks into them.
const char* const kTokenAnswer =
    R"({"access_token": "ya29.access-A", "refresh_token": "1//refresh-B", "token_type": "Bearer", )"
    R"("expires_in": 3599, "scope": "https://mail.google.com/"})";

// Builds one scripted reply as JSON for the test server: the status, the body as a JSON string,
// and extra fields appended verbatim, so extra must start with a comma. Only '"' and '\\' are
// escaped, so a body's own backslash-n reaches the client as backslash-n, which the client's JSON
// parser then reads as a newline.
std::string Answer(int status, const std::string& body, const std::string& extra = "") {
    std::string escaped;
    for (char c : body) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return R"({"status": )" + std::to_string(status) + R"(, "body": ")" + escaped + "\"" + extra + "}";
}

// The client id has a space and a plus so that every request tests the form encoding; no secret is
// set, so the refresh test can show that none is sent.
OAuthClientConfig Client(const TokenScriptServer& server) {
    OAuthClientConfig client;
    client.token_url = server.Url("/token");
    client.device_url = server.Url("/device");
    client.client_id = "client id+1";
    return client;
}

// A body that does not decode fails the test here and yields empty fields, so the comparison that
// follows fails as well.
FormFields BodyOf(const test::RecordedRequest& request) {
    std::optional<FormFields> fields = FormDecode(request.body);
    EXPECT_TRUE(fields.has_value()) << "the body is not a form";
    return fields.value_or(FormFields{});
}

TEST(TokenClient, ExchangeCodeSendsTheFormAndReadsTheTokens) {
    TokenScriptServer server("[" + Answer(200, kTokenAnswer) + "]");
    OAuthClientConfig client = Client(server);
    // The secret, code and verifier carry "&", "=", "%", space and "~", which the form encoding
    // must escape or keep; decoding the recorded body checks the round trip.
    client.client_secret = "secret&=%";
    TokenResult result =
        TokenClient().ExchangeCode(client, "4/code value&x=1", "verifier-~._abc", "http://127.0.0.1:4711/");
    ASSERT_EQ(result.outcome, TokenOutcome::Success) << result.message;
    EXPECT_EQ(result.http_status, 200);
    EXPECT_EQ(result.answer.access_token, "ya29.access-A");
    EXPECT_EQ(result.answer.refresh_token, "1//refresh-B");
    EXPECT_EQ(result.answer.expires_in, 3599);

    std::vector<test::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/token");
    EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].accept, "application/json");
    // The authorization-code grant sends the PKCE verifier and the redirect URI along with the
    // code, and sends the secret only because one is configured.
    FormFields expected = {{"grant_type", "authorization_code"},
                           {"code", "4/code value&x=1"},
                           {"redirect_uri", "http://127.0.0.1:4711/"},
                           {"code_verifier", "verifier-~._abc"},
                           {"client_id", "client id+1"},
                           {"client_secret", "secret&=%"}};
    EXPECT_EQ(BodyOf(requests[0]), expected);
}

TEST(TokenClient, RefreshSendsTheRefreshTokenAndNoSecretWhenThereIsNone) {
    // An expires_in given as the string "60" still counts as a success, and an answer with no
    // refresh token leaves the result's refresh token empty.
    TokenScriptServer server("[" + Answer(200, R"({"access_token": "new-access", "expires_in": "60"})") +
                             "]");
    TokenResult result = TokenClient().Refresh(Client(server), "1//refresh token");
    ASSERT_EQ(result.outcome, TokenOutcome::Success) << result.message;
    EXPECT_EQ(result.answer.access_token, "new-access");
    EXPECT_TRUE(result.answer.refresh_token.empty());
    std::vector<test::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    FormFields expected = {
        {"grant_type", "refresh_token"}, {"refresh_token", "1//refresh token"}, {"client_id", "client id+1"}};
    EXPECT_EQ(BodyOf(requests[0]), expected);
}

// Every answer that is not a token must come out as the failure it is, never
// as a success, and its message must not quote the answer's tokens.
TEST(TokenClient, AnswersMapToOutcomes) {
    struct Case {
        const char* name;
        std::string answer;
        TokenOutcome outcome;
        long status;
        const char* in_message;
    };
    // The access token here is 70 KiB; its case expects "too large" with http_status 0, so an
    // answer this big is reported without any HTTP status.
    const std::string big = std::string(R"({"access_token": ")") + std::string(70 * 1024, 'a') + "\"}";
    // Only "invalid_grant" maps to InvalidGrant, even under status 200 beside tokens. Other
    // errors, and a 503 even with a token in its body, are ServerError. A 200 without a usable
    // access token is MalformedAnswer. Control characters in a description come out as "?".
    const Case cases[] = {
        {"invalid_grant",
         Answer(400,
                R"({"error": "invalid_grant", "error_description": "Token has been expired or revoked."})"),
         TokenOutcome::InvalidGrant, 400, "invalid_grant (Token has been expired or revoked.)"},
        {"other error", Answer(401, R"({"error": "invalid_client"})"), TokenOutcome::ServerError, 401,
         "invalid_client"},
        {"error with status 200",
         Answer(200, R"({"error": "invalid_grant", "access_token": "ya29.x", "refresh_token": "1//r"})"),
         TokenOutcome::InvalidGrant, 200, "invalid_grant"},
        {"500 with JSON error", Answer(500, R"({"error": "server_error"})"), TokenOutcome::ServerError, 500,
         "server_error"},
        {"500 without JSON", Answer(500, "<html>Internal error</html>", R"(, "content_type": "text/html")"),
         TokenOutcome::ServerError, 500, "HTTP 500"},
        {"503 with a JSON token", Answer(503, kTokenAnswer), TokenOutcome::ServerError, 503, "HTTP 503"},
        {"malformed JSON", Answer(200, R"({"access_token": "ya29.cut)"), TokenOutcome::MalformedAnswer, 200,
         "not JSON"},
        {"no access token", Answer(200, R"({"token_type": "Bearer"})"), TokenOutcome::MalformedAnswer, 200,
         "no access token"},
        {"empty body", Answer(200, ""), TokenOutcome::MalformedAnswer, 200, "not JSON"},
        {"oversize answer", Answer(200, big), TokenOutcome::MalformedAnswer, 0, "too large"},
        {"control characters in the description",
         Answer(400, R"({"error": "invalid_request", "error_description": "bad\nline"})"),
         TokenOutcome::ServerError, 400, "(bad?line)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenScriptServer server("[" + c.answer + "]");
        // Each case gets its own server and a fresh client, so the single scripted answer is the
        // only one the client can receive.
        TokenResult result = TokenClient().Refresh(Client(server), "1//refresh");
        EXPECT_EQ(result.outcome, c.outcome) << TokenOutcomeName(result.outcome) << ": " << result.message;
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.http_status, c.status);
        // A failure carries no token, even one the failed answer held.
        EXPECT_TRUE(result.answer.access_token.empty());
        EXPECT_TRUE(result.answer.refresh_token.empty());
        EXPECT_NE(result.message.find(c.in_message), std::string::npos) << result.message;
        EXPECT_EQ(result.message.find("ya29"), std::string::npos) << result.message;
        EXPECT_EQ(result.message.find("refresh"), std::string::npos) << result.message;
        // Each case sends exactly one request, so none of these failures leads the client to
        // retry.
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

TEST(TokenClient, RedirectIsNotFollowed) {
    // The first answer sends the client elsewhere; the second, which a client
    // following it would get, is a token.
    TokenScriptServer server("[" + Answer(302, "", R"(, "headers": [["Location", "/stolen"]])") + ", " +
                             Answer(200, kTokenAnswer) + "]");
    TokenResult result = TokenClient().Refresh(Client(server), "1//refresh");
    // The 302 itself is the result, reported as ServerError with its status; the second scripted
    // answer is never fetched, so the only request recorded is for /token.
    EXPECT_EQ(result.outcome, TokenOutcome::ServerError) << result.message;
    EXPECT_EQ(result.http_status, 302);
    EXPECT_NE(result.message.find("redirect"), std::string::npos) << result.message;
    std::vector<test::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/token");
}

TEST(TokenClient, SilentOrDrippingServerTimesOut) {
    const std::string answers[] = {
        R"({"silent": true})",
        // A whole valid answer, one byte every 0.2 s: some 20 s in all.
        Answer(200, R"({"access_token": "ya29.slow-access-token-here-abc", "x": 1})", R"(, "drip": 0.2)"),
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        TokenScriptServer server("[" + answer + "]");
        TokenClientOptions options;
        // total_timeout bounds the whole exchange, not the gap between bytes: the dripping server
        // keeps sending yet still runs out the 1.5 s.
        options.total_timeout = 1500ms;
        TokenResult result = TokenClient(options).Refresh(Client(server), "1//refresh");
        EXPECT_EQ(result.outcome, TokenOutcome::NetworkError) << result.message;
        EXPECT_NE(result.message.find("did not answer in time"), std::string::npos) << result.message;
    }
}

TEST(TokenClient, ClosedPortIsANetworkError) {
    int port = 0;
    {
        // The server lives only in this block, so its port has nothing listening when the client
        // connects; with no answer, http_status stays 0.
        TokenScriptServer server(R"([{"status": 200}])");
        port = server.Port();
    }
    OAuthClientConfig client;
    client.token_url = "http://127.0.0.1:" + std::to_string(port) + "/token";
    TokenResult result = TokenClient().Refresh(client, "1//refresh");
    EXPECT_EQ(result.outcome, TokenOutcome::NetworkError) << result.message;
    EXPECT_EQ(result.http_status, 0);
}

TEST(TokenClient, CancelEndsARequestInProgress) {
    TokenScriptServer server(R"([{"silent": true}])");
    CancelToken cancel;
    TokenClientOptions options;
    // 120 s is far beyond how long the test waits, so only the cancel can end this request.
    options.total_timeout = 120s;
    options.cancel = &cancel;
    TokenResult result;
    // The worker thread writes result, and the join below makes that write visible to this thread
    // before it is read.
    std::thread worker([&] { result = TokenClient(options).Refresh(Client(server), "1//refresh"); });
    // Cancel once the request has reached the server.
    for (int i = 0; i < 500 && server.Requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    // The loop above allows up to 500 polls of 10 ms, 5 s in all, for the request to arrive, so
    // the cancel hits a request in progress and not one still unsent.
    ASSERT_EQ(server.Requests().size(), 1u);
    cancel.Cancel();
    worker.join();
    EXPECT_EQ(result.outcome, TokenOutcome::Cancelled) << result.message;

    // Cancelled before it starts: nothing is sent.
    TokenScriptServer untouched("[" + Answer(200, kTokenAnswer) + "]");
    // The token is still cancelled, so this call returns at once and the second server records
    // nothing.
    result = TokenClient(options).Refresh(Client(untouched), "1//refresh");
    EXPECT_EQ(result.outcome, TokenOutcome::Cancelled);
    EXPECT_TRUE(untouched.Requests().empty());
}

TEST(TokenClient, EndpointsMustBeHttpsOrLoopback) {
    const char* const refused[] = {
        "http://10.255.255.1/token",
        "http://example.com/token",
        "http://127.0.0.1.example.com/token",
        "ftp://127.0.0.1/token",
        "https://good.example@127.0.0.1/token",
        "token",
    };
    for (const char* url : refused) {
        SCOPED_TRACE(url);
        OAuthClientConfig client;
        client.token_url = url;
        TokenResult result = TokenClient().Refresh(client, "1//refresh");
        EXPECT_EQ(result.outcome, TokenOutcome::BadEndpoint) << result.message;
    }
    // Plain http to this machine's loopback, by each of its names.
    const char* const loopback_hosts[] = {"127.0.0.1", "::1"};
    for (const char* host : loopback_hosts) {
        SCOPED_TRACE(host);
        // Each server listens on one loopback address and "localhost" must reach it either way, so
        // both calls land on the same server, which records two requests.
        TokenScriptServer server("[" + Answer(200, kTokenAnswer) + "]", host);
        EXPECT_EQ(TokenClient().Refresh(Client(server), "1//refresh").outcome, TokenOutcome::Success);
        OAuthClientConfig by_name;
        by_name.token_url = "http://localhost:" + std::to_string(server.Port()) + "/token";
        EXPECT_EQ(TokenClient().Refresh(by_name, "1//refresh").outcome, TokenOutcome::Success);
        EXPECT_EQ(server.Requests().size(), 2u);
    }

    OAuthClientConfig no_device;
    no_device.token_url = "https://example.com/token";
    // No device_url is set, so the device request has no endpoint and fails as BadEndpoint.
    EXPECT_EQ(TokenClient().RequestDeviceCode(no_device, "x").outcome, TokenOutcome::BadEndpoint);
}

TEST(TokenClient, HttpsIsVerified) {
    test::TestCertificates certs;
    struct Case {
        const char* name;
        test::CertificatePair pair;
        bool trust_test_ca;
        bool ok;
    };
    const Case cases[] = {
        {"trusted", certs.Good(), true, true},
        {"not trusted by the system", certs.Good(), false, false},
        {"other host name", certs.OtherName(), true, false},
        {"expired", certs.Expired(), true, false},
        {"self-signed", certs.SelfSigned(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TokenServerTls tls{c.pair.Cert.string(), c.pair.Key.string()};
        TokenScriptServer server("[" + Answer(200, kTokenAnswer) + "]", "127.0.0.2", &tls);
        TokenClientOptions options;
        if (c.trust_test_ca) options.ca_file = certs.CaFile().string();
        TokenResult result = TokenClient(options).Refresh(Client(server), "1//refresh");
        if (c.ok) {
            EXPECT_EQ(result.outcome, TokenOutcome::Success) << result.message;
            EXPECT_EQ(server.Requests().size(), 1u);
        } else {
            // A failed verification comes out as NetworkError.
            EXPECT_EQ(result.outcome, TokenOutcome::NetworkError) << result.message;
            // The refresh token never reached a server that could not prove who it is.
            EXPECT_TRUE(server.Requests().empty());
        }
    }
}

TEST(TokenClient, DeviceGrantPollsUntilApproved) {
    const std::string device =
        R"({"device_code": "dev-code", "user_code": "ABCD-EFGH", "verification_uri": "https://example.com/device", )"
        R"("expires_in": 900, "interval": 2})";
    // The five replies are served in order: the device code, then four polls answered with
    // pending, slow_down, pending and the token.
    TokenScriptServer server(
        "[" + Answer(200, device) + ", " + Answer(400, R"({"error": "authorization_pending"})") + ", " +
        Answer(400, R"({"error": "slow_down"})") + ", " +
        Answer(400, R"({"error": "authorization_pending"})") + ", " + Answer(200, kTokenAnswer) + "]");
    OAuthClientConfig client = Client(server);
    TokenClient token_client;
    TokenResult code = token_client.RequestDeviceCode(
        client, "https://outlook.office.com/POP.AccessAsUser.All offline_access");
    ASSERT_EQ(code.outcome, TokenOutcome::Success) << code.message;
    EXPECT_EQ(code.answer.user_code, "ABCD-EFGH");
    EXPECT_EQ(code.answer.verification_uri, "https://example.com/device");

    std::vector<std::chrono::milliseconds> waits;
    TokenResult result =
        token_client.WaitForDeviceToken(client, code.answer, [&](std::chrono::milliseconds wait) {
            waits.push_back(wait);
            return true;
        });
    ASSERT_EQ(result.outcome, TokenOutcome::Success) << result.message;
    EXPECT_EQ(result.answer.refresh_token, "1//refresh-B");
    // The interval, then 5 s more after slow_down.
    std::vector<std::chrono::milliseconds> expected = {2s, 2s, 7s, 7s};
    // There are four waits for four polls: 2 s before polls one and two, then 7 s before polls
    // three and four.
    EXPECT_EQ(waits, expected);

    std::vector<test::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].path, "/device");
    FormFields device_form = {{"client_id", "client id+1"},
                              {"scope", "https://outlook.office.com/POP.AccessAsUser.All offline_access"}};
    EXPECT_EQ(BodyOf(requests[0]), device_form);
    FormFields poll_form = {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                            {"device_code", "dev-code"},
                            {"client_id", "client id+1"}};
    // Every poll, including the one after slow_down, sends the same device-code grant form to
    // /token.
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].path, "/token");
        EXPECT_EQ(BodyOf(requests[i]), poll_form);
    }
}

TEST(TokenClient, DeviceGrantEnds) {
    TokenResponse device;
    device.device_code = "dev-code";
    device.expires_in = 10;
    device.interval = 3;
    // no_wait does not sleep, so no real time passes; ending with ExpiredToken after three polls
    // shows that the client counts the requested waits against expires_in: 3 s, 6 s and 9 s are
    // within 10 s, and 12 s is not.
    auto no_wait = [](std::chrono::milliseconds) { return true; };
    struct Case {
        const char* name;
        std::string answer;
        TokenOutcome outcome;
        size_t polls;
    };
    const Case cases[] = {
        {"denied", Answer(400, R"({"error": "access_denied"})"), TokenOutcome::AccessDenied, 1},
        {"expired at the server", Answer(400, R"({"error": "expired_token"})"), TokenOutcome::ExpiredToken,
         1},
        // 10 s of lifetime at 3 s a poll: three polls, then it gives up itself.
        {"never approved", Answer(400, R"({"error": "authorization_pending"})"), TokenOutcome::ExpiredToken,
         3},
        {"server failure", Answer(500, "oops"), TokenOutcome::ServerError, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each server holds one scripted reply; in the never-approved case that same reply answers
        // all three polls.
        TokenScriptServer server("[" + c.answer + "]");
        TokenResult result = TokenClient().WaitForDeviceToken(Client(server), device, no_wait);
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        EXPECT_EQ(server.Requests().size(), c.polls);
    }

    // A cancel during the wait ends it without another poll.
    TokenScriptServer server("[" + Answer(400, R"({"error": "authorization_pending"})") + "]");
    CancelToken cancel;
    TokenClientOptions options;
    options.cancel = &cancel;
    int waits = 0;
    TokenResult result =
        TokenClient(options).WaitForDeviceToken(Client(server), device, [&](std::chrono::milliseconds) {
            // The first wait lets poll one go out; the second cancels and returns false, so no
            // second poll is sent and the server keeps one request.
            if (++waits == 2) cancel.Cancel();
            return !cancel.Cancelled();
        });
    EXPECT_EQ(result.outcome, TokenOutcome::Cancelled);
    EXPECT_EQ(server.Requests().size(), 1u);

    // The default wait sees the cancel too.
    cancel.Cancel();
    // Without a wait callback the client uses its own wait, which sees the cancel already set, so
    // the same server still holds only its one request.
    result = TokenClient(options).WaitForDeviceToken(Client(server), device);
    EXPECT_EQ(result.outcome, TokenOutcome::Cancelled);
    EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace moltbell
