// The token source of an OAuth2 account against the scripted token server
// (and, for whole checks, a scripted POP3 server): when it renews, what it
// does with a replaced refresh token, a failed renewal, no refresh token at
// all, and the token command in place of the token endpoint.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "auth/base64.h"
#include "platform/cancel_token.h"
#include "platform/ini_file.h"
#include "settings/error_text.h"
#include "support/pop3_script_server.h"
#include "support/temp_dir.h"
#include "support/token_script_server.h"
#include "watch/oauth_token_source.h"
#include "watch/pop_check_job.h"
#include "watch/pop_mailbox_script.h"

namespace moltbell {
namespace {

using namespace std::chrono_literals;
using test::Pop3ScriptServer;
using test::TokenScriptServer;

// Builds one scripted reply for the token server. The endpoint's JSON is escaped into the "body"
// string, and the refresh token is added only when one is given. For example, Answer("at-1", 3600)
// yields {"body": "{\"access_token\": \"at-1\", \"token_type\": \"Bearer\", \"expires_in\":
// 3600}"}.
std::string Answer(const std::string& access, int expiresIn, const std::string& refresh = "") {
    std::string body = R"({\"access_token\": \")" + access +
                       R"(\", \"token_type\": \"Bearer\", \"expires_in\": )" + std::to_string(expiresIn);
    if (!refresh.empty()) body += R"(, \"refresh_token\": \")" + refresh + R"(\")";
    return R"({"body": ")" + body + R"(}"})";
}

// A clock the test moves.
struct FakeClock {
    AuthTime now = AuthTime() + std::chrono::hours(1000);
    // The lambda captures this and reads now at each call, so a later assignment to now is seen by
    // the source. The FakeClock must therefore outlive any account or source that holds the
    // function.
    std::function<AuthTime()> Fn() {
        return [this] { return now; };
    }
};

// Without a clock, account.Now keeps its default. The token endpoint is the scripted server's
// /token path.
TOAuthAccount Account(const TokenScriptServer& server, const std::string& refresh,
                      FakeClock* clock = nullptr) {
    TOAuthAccount account;
    account.Enabled = true;
    account.Client.token_url = server.Url("/token");
    account.Client.client_id = "client";
    account.RefreshToken = refresh;
    if (clock) account.Now = clock->Fn();
    return account;
}

// A token is renewed once less than 60 s, or a tenth of its lifetime when
// that is shorter, remains; not before.
TEST(OAuthTokenSource, RenewsWhenLittleOfTheLifetimeRemains) {
    // stillGood and renewed lie just either side of the renewal point, which is the lifetime minus
    // min(60 s, lifetime / 10).
    struct Case {
        int lifetime;
        std::chrono::seconds stillGood;
        std::chrono::seconds renewed;
    };
    // 3600 s renews at 3600 − 60 = 3540, so 3539 keeps the token and 3541 renews it. 300 s renews
    // at 300 − 30 = 270, giving 269 and 271. 20 s renews at 20 − 2 = 18, giving 17 and 19.
    for (const Case& c : {Case{3600, 3539s, 3541s}, Case{300, 269s, 271s}, Case{20, 17s, 19s}}) {
        SCOPED_TRACE(c.lifetime);
        TokenScriptServer server("[" + Answer("at-1", c.lifetime) + ", " + Answer("at-2", c.lifetime) + "]");
        FakeClock clock;
        TOAuthTokenSource source(Account(server, "rt-1", &clock));
        const AuthTime start = clock.now;
        std::string token, error;
        source.BeginCheck(nullptr);
        ASSERT_EQ(source.AccessToken(token, error), TTokenFetch::Ready) << error;
        EXPECT_EQ(token, "at-1");
        clock.now = start + c.stillGood;
        source.BeginCheck(nullptr);
        ASSERT_EQ(source.AccessToken(token, error), TTokenFetch::Ready);
        EXPECT_EQ(token, "at-1");
        // Still one request, so the second check was served from the kept token without contacting
        // the server.
        EXPECT_EQ(source.Requests(), 1u);
        clock.now = start + c.renewed;
        source.BeginCheck(nullptr);
        ASSERT_EQ(source.AccessToken(token, error), TTokenFetch::Ready);
        EXPECT_EQ(token, "at-2");
        EXPECT_EQ(source.Requests(), 2u);
    }
}

TEST(OAuthTokenSource, ReplacedRefreshTokenIsHandedOnAndUsed) {
    // The first token lasts 1 s, so its renewal point is 0.9 s. The 10 s step below forces a
    // second request, which must carry the replaced refresh token.
    TokenScriptServer server("[" + Answer("at-1", 1, "rt-new") + ", " + Answer("at-2", 3600) + "]");
    FakeClock clock;
    TOAuthTokenSource source(Account(server, "rt-old", &clock));
    std::string token, error;
    source.BeginCheck(nullptr);
    ASSERT_EQ(source.AccessToken(token, error), TTokenFetch::Ready);
    // The replaced token is handed out once; a second take returns empty.
    EXPECT_EQ(source.TakeReplacedRefreshToken(), "rt-new");
    EXPECT_EQ(source.TakeReplacedRefreshToken(), "");
    clock.now += 10s;
    source.BeginCheck(nullptr);
    ASSERT_EQ(source.AccessToken(token, error), TTokenFetch::Ready);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("refresh_token=rt-old"), std::string::npos);
    EXPECT_NE(requests[1].body.find("refresh_token=rt-new"), std::string::npos);
}

// A renewal that fails for any reason but invalid_grant is tried again at
// the next check; invalid_grant stops every request.
TEST(OAuthTokenSource, FailedRenewalAndInvalidGrant) {
    // The first renewal meets a server error and the second meets invalid_grant.
    TokenScriptServer server(
        R"([{"status": 500, "body": "{}"}, {"status": 400, "body": "{\"error\": \"invalid_grant\"}"}])");
    TOAuthTokenSource source(Account(server, "rt"));
    std::string token, error;
    source.BeginCheck(nullptr);
    // A plain failure does not yet call for sign-in, so the next check tries again.
    EXPECT_EQ(source.AccessToken(token, error), TTokenFetch::Failed);
    EXPECT_EQ(error, "Token renewal failed");
    EXPECT_FALSE(source.NeedsSignIn());
    source.BeginCheck(nullptr);
    EXPECT_EQ(source.AccessToken(token, error), TTokenFetch::SignInRequired);
    EXPECT_EQ(error, "Sign-in required");
    EXPECT_TRUE(source.NeedsSignIn());
    // After invalid_grant, further checks send nothing: the server's count stays at the two
    // requests already made.
    for (int i = 0; i < 3; ++i) {
        source.BeginCheck(nullptr);
        EXPECT_EQ(source.AccessToken(token, error), TTokenFetch::SignInRequired);
    }
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(token, "");
}

// Never signed in: the account fails at once, contacting no one.
TEST(OAuthTokenSource, NoRefreshTokenContactsNoOne) {
    // A ready answer is scripted, yet the request count must stay zero.
    TokenScriptServer server("[" + Answer("at", 3600) + "]");
    Pop3ScriptServer pop;
    pop.Start();
    TPopAccount account = test::AccountOf(pop);
    account.OAuth = Account(server, "");
    TPopCheckJob job(account);
    TPopCheckResult result = job.Run(std::make_shared<CancelToken>());
    EXPECT_EQ(result.Outcome, TCheckOutcome::Failed);
    EXPECT_EQ(result.Error, "Sign-in required");
    EXPECT_TRUE(result.SignInRequired);
    EXPECT_EQ(server.Requests().size(), 0u);
    // The POP3 server received no line at all, so the job failed before logging in.
    EXPECT_EQ(pop.Received(), std::vector<std::string>{});
}

// The literal is split after "\x01" because "\x01auth" would let the hex escape swallow the
// following 'a'. The result is the base64 XOAUTH2 initial response for user u.
std::string XOAuth2(const std::string& token) {
    return Base64Encode(
        "user=u\x01"
        "auth=Bearer " +
        token + "\x01\x01");
}

// The token command gives the token; the server refuses the first one, the
// command runs once more and the retry gets in. The token endpoint is never
// asked.
TEST(OAuthTokenSource, TokenCommandWithOneRetry) {
    test::TempDir dir;
    const std::string counter = (dir.path() / "runs").string();
    Pop3ScriptServer pop;
    // First session: the server advertises XOAUTH2 and then answers the token with a continuation
    // challenge. The client must reply with an empty line, after which the server refuses.
    pop.Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nSASL XOAUTH2\r\n.\r\n");
    pop.Expect("AUTH XOAUTH2 " + XOAuth2("cmd-token-1"))
        .Send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n")
        .Expect("")
        .Send("-ERR [AUTH] Authentication failed.\r\n");
    // The second session must be offered the token from the command's second run.
    pop.NextSession();
    pop.Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nSASL XOAUTH2\r\n.\r\n");
    pop.Expect("AUTH XOAUTH2 " + XOAuth2("cmd-token-2")).Send("+OK Logged in.\r\n");
    test::ScriptStatus(pop, 1);
    test::ScriptListing(pop, 1);
    pop.Expect("TOP 1 0").Send("+OK\r\nFrom: a@example.com\r\nSubject: by command\r\n\r\n.\r\n");
    pop.Expect("QUIT").Send("+OK bye\r\n");
    pop.Start();

    TPopAccount account = test::AccountOf(pop);
    // With no password, only the token command can supply credentials.
    account.Password.clear();
    account.OAuth.Enabled = true;
    // Counts its runs in a file and prints the run's token, a line after it.
    account.OAuth.TokenCommand = "sh -c \"n=\\$(cat '" + counter +
                                 "' 2>/dev/null || echo 0); n=\\$((n+1)); echo \\$n > '" + counter +
                                 "'; printf 'cmd-token-%s\\\\nmore\\\\n' \\$n\"";
    TPopCheckJob job(account);
    TPopCheckResult result = job.Run(std::make_shared<CancelToken>());
    EXPECT_EQ(result.Outcome, TCheckOutcome::Answered) << result.Error;
    EXPECT_EQ(result.Count, 1);
    // Two command runs: one for the first login and one for the retry after the refusal.
    EXPECT_EQ(job.TokenRequests(), 2u);
    EXPECT_TRUE(pop.WaitDone());
    EXPECT_EQ(pop.Mismatches(), std::vector<std::string>{});
}

TEST(OAuthTokenSource, TokenCommandFailures) {
    struct Case {
        const char* command;
        const char* error;
    };
    // The cases are a non-zero exit despite some output, a missing program, output of only an
    // empty line, a run longer than the 300 ms timeout, and an unclosed quote that fails before
    // anything runs.
    for (const Case& c :
         {Case{"sh -c \"echo half; exit 2\"", "Token command failed"},
          Case{"/nonexistent/get-token", "Token command failed"},
          Case{"printf \"\\\\n\"", "Token command failed"}, Case{"sleep 30", "Token command timed out"},
          Case{"get-token \"unclosed", "Invalid token command"}}) {
        SCOPED_TRACE(c.command);
        Pop3ScriptServer pop;
        pop.Start();
        TPopAccount account = test::AccountOf(pop);
        account.OAuth.Enabled = true;
        account.OAuth.TokenCommand = c.command;
        account.OAuth.CommandTimeout = 300ms;
        TPopCheckJob job(account);
        TPopCheckResult result = job.Run(std::make_shared<CancelToken>());
        EXPECT_EQ(result.Outcome, TCheckOutcome::Failed);
        EXPECT_EQ(result.Error, c.error);
        // Command failures never ask for sign-in, unlike a missing refresh token or invalid_grant.
        EXPECT_FALSE(result.SignInRequired);
        // In every case the job stops before speaking to the mail server.
        EXPECT_EQ(pop.Received(), std::vector<std::string>{});
    }
}

// A token endpoint that never answers holds up neither the check nor a
// cancel of it.
TEST(OAuthTokenSource, CancelEndsAHangingRenewal) {
    // The token endpoint takes the request but never replies, so only the cancel can end the
    // renewal.
    TokenScriptServer server(R"([{"silent": true}])");
    Pop3ScriptServer pop;
    pop.Start();
    TPopAccount account = test::AccountOf(pop);
    account.OAuth = Account(server, "rt");
    TPopCheckJob job(account);
    auto token = std::make_shared<CancelToken>();
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        token->Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    TPopCheckResult result = job.Run(token);
    canceller.join();
    // The 10 s bound is far below the 30 s wait, showing that the cancel, not a timeout, ended the
    // check.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(result.Outcome, TCheckOutcome::Cancelled);
    EXPECT_EQ(result.Error, "Cancelled");
    EXPECT_FALSE(result.SignInRequired);
    EXPECT_EQ(pop.Received(), std::vector<std::string>{});
}

// Every error line of a sign-in that fails has its Japanese.
TEST(OAuthTokenSource, ErrorTextsAreTranslated) {
    // The path is built from MOLTBELL_SOURCE_DIR, so the test reads the language file from the
    // source tree rather than from the build output.
    IniFile japanese(std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini");
    for (std::string_view english :
         {kSignInRequired, kTokenRenewalFailed, kTokenCommandFailed, kTokenCommandTimedOut,
          kTokenCommandInvalid, "Invalid character in user name or access token",
          "Server sent an unexpected challenge"}) {
        // The empty default makes a missing key fail the emptiness check below, while a copy of
        // the English text fails the inequality check.
        const std::string translated = japanese.ReadString(kErrorsSection, english, "");
        EXPECT_FALSE(translated.empty()) << english;
        EXPECT_NE(translated, english);
    }
}

}  // namespace
}  // namespace moltbell
