// OAuth2 IMAP accounts checked end to end on the account engine: a real
// Dovecot takes bearer tokens over IMAP (its oauth2 password database asks
// the tests' mock authorization server about each token), and the job
// renews its access tokens at the same mock's token endpoint. No token may
// show up in any text the checks and pushes produced, in the commands the
// session recorded, on the test's output or in Dovecot's log.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/base64.h"
#include "auth/sasl.h"
#include "support/dovecot.h"
#include "support/oauth_mock_script.h"
#include "support/token_script_server.h"
#include "watch/check_engine.h"
#include "watch/engine_collector.h"
#include "watch/imap_check_job.h"
#include "watch/push_collector.h"

namespace moltbell {
namespace {

using test::DovecotServer;
using test::TokenScriptServer;
using Engine = TCheckEngine<TPopCheckResult>;
using std::chrono::milliseconds;

using test::CountPath;
using test::kInvalidGrant;
using test::MockScript;
using test::TokenAnswer;

std::string Token(const std::string& tag, size_t length = 48) {
    return test::FakeToken("mbI-", tag, length);
}

// Alice with three unseen messages in INBOX, IMAP with bearer tokens.
struct OAuthFixture {
    explicit OAuthFixture(const std::string& script, const std::string& mechanisms = "xoauth2 oauthbearer")
        : mock(script), dovecot({{"alice", "alice-password", {}}}, Options(mock, mechanisms)) {}

    static test::DovecotOptions Options(const TokenScriptServer& mock, const std::string& mechanisms) {
        test::DovecotOptions options;
        options.oauth2IntrospectionUrl = mock.Url("/introspect");
        options.oauth2Mechanisms = mechanisms;
        options.imap = true;
        options.folders = {{"alice", "INBOX", DovecotServer::SimpleMessages(3), 0}};
        return options;
    }

    TImapAccount Account() const {
        TImapAccount account;
        account.Host = dovecot.Host();
        account.Port = dovecot.ImapPort();
        account.User = "alice";
        account.TimeoutMs = 5000;
        account.IdleTimes.ReplyTimeout = milliseconds(3000);
        return account;
    }

    TOAuthAccount OAuth(const std::string& refreshToken) const {
        TOAuthAccount oauth;
        oauth.Enabled = true;
        oauth.Client.token_url = mock.Url("/token");
        oauth.Client.client_id = "moltbell-test-client";
        oauth.RefreshToken = refreshToken;
        oauth.ClientOptions.total_timeout = std::chrono::seconds(10);
        return oauth;
    }

    TokenScriptServer mock;
    DovecotServer dovecot;
};

// An engine of one OAuth2 IMAP account, checked as the window checks it;
// what the worker's job knows is copied out on the worker after each call,
// and every text of the results, pushes and recorded commands is kept for
// the search for tokens.
class Checker {
public:
    Checker(const OAuthFixture& f, const std::string& refreshToken, bool push = false) {
        TImapRetryTimes retry;
        retry.First = milliseconds(200);
        retry.Longest = milliseconds(1000);
        Engine::TAccountWork made =
            MakeImapAccountWork(f.Account(), f.OAuth(refreshToken), push, retry, &job);
        Engine::TAccountWork work;
        work.job = [this, run = made.job](const std::shared_ptr<CancelToken>& token) {
            TPopCheckResult result = run(token);
            Note(*job);
            return result;
        };
        if (made.watch) {
            work.watch = [this, watch = made.watch](const std::shared_ptr<CancelToken>& token, int wakeFd) {
                std::optional<TPopCheckResult> update = watch(token, wakeFd);
                Note(*job);
                return update;
            };
        }
        std::vector<Engine::TAccountWork> all;
        all.push_back(std::move(work));
        engine = std::make_unique<Engine>(std::move(all), checks_.Delivery(), pushes_.Delivery());
    }
    ~Checker() { engine.reset(); }

    TPopCheckResult Check() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(engine->StartCheck());
        auto results = checks_.WaitComplete(60000);
        Keep(testing::internal::GetCapturedStdout());
        Keep(testing::internal::GetCapturedStderr());
        if (!results || results->size() != 1) {
            ADD_FAILURE() << "the check did not end";
            return {};
        }
        Keep((*results)[0]);
        return (*results)[0];
    }

    std::optional<TPopCheckResult> NextPush(int timeoutMs) {
        auto update = pushes_.Next(timeoutMs);
        if (!update) return std::nullopt;
        Keep(update->second);
        return std::move(update->second);
    }

    // The commands of the last call on the worker held this line.
    bool Sent(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& s : lastSent_)
            if (s.find(line) != std::string::npos) return true;
        return false;
    }

    // Stops the engine; every text kept, with `more`.
    std::vector<std::string> Finish(const std::string& more) {
        engine.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(more);
        return texts_;
    }

    std::shared_ptr<TImapCheckJob> job;  // only SetRefreshToken from the test's thread
    std::unique_ptr<Engine> engine;
    std::atomic<int> connects{0};
    std::atomic<bool> open{false};
    std::atomic<uint64_t> tokenRequests{0};

private:
    void Note(const TImapCheckJob& j) {
        connects = j.Connects();
        open = j.ConnectionOpen();
        tokenRequests = j.TokenRequests();
        std::lock_guard<std::mutex> lock(mutex_);
        lastSent_ = j.Session().SentCommands();
        texts_.insert(texts_.end(), lastSent_.begin(), lastSent_.end());
    }
    void Keep(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(text);
    }
    void Keep(const TPopCheckResult& r) {
        Keep(r.Error);
        for (const TPolledHeader& m : r.Messages) Keep(m.From + m.Subject);
        for (const TFolderCount& f : r.Folders) Keep(f.Error);
    }

    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<std::string> lastSent_;
    test::EngineCollector<TPopCheckResult> checks_{1};
    test::PushCollector<TPopCheckResult> pushes_;
};

// No token of `tokens`, in clear, in base64 or inside either SASL message,
// in any of `texts`.
void ExpectNoToken(const std::vector<std::string>& texts, const std::vector<std::string>& tokens,
                   uint16_t port) {
    for (const std::string& token : tokens) {
        std::vector<std::string> forms{token, Base64Encode(token)};
        for (auto message :
             {XOAuth2Message("alice", token), OAuthBearerMessage("alice", "127.0.0.1", port, token)})
            if (message) forms.push_back(Base64Encode(*message));
        for (const std::string& text : texts)
            for (const std::string& form : forms)
                EXPECT_EQ(text.find(form), std::string::npos) << "token found in: " << text;
    }
}

// A good token counts the mail, with XOAUTH2 where offered and OAUTHBEARER
// where it is the only one; the token lasts, so the second check asks the
// provider nothing.
TEST(ImapOAuthDovecot, GoodTokenCountsTheMailWithEitherMechanism) {
    MOLTBELL_REQUIRE_DOVECOT();
    for (const char* mechanisms : {"xoauth2 oauthbearer", "oauthbearer"}) {
        SCOPED_TRACE(mechanisms);
        const std::string refresh = Token("refresh-good");
        const std::string access = Token("access-good");
        OAuthFixture f(MockScript({TokenAnswer(access)}, {access}), mechanisms);
        Checker checker(f, refresh);
        for (int check = 1; check <= 2; ++check) {
            SCOPED_TRACE(check);
            TPopCheckResult result = checker.Check();
            EXPECT_EQ(result.Outcome, TCheckOutcome::Answered) << result.Error << f.dovecot.LogText();
            EXPECT_EQ(result.Count, 3);
            ASSERT_EQ(result.Messages.size(), 3u);
            EXPECT_EQ(result.Messages[2].Subject, "Message 3");
            EXPECT_FALSE(result.SignInRequired);
            EXPECT_TRUE(result.NewRefreshToken.empty());
            if (check == 1) {
                const std::string expected = std::string(mechanisms) == "oauthbearer"
                                                 ? "AUTHENTICATE OAUTHBEARER ***"
                                                 : "AUTHENTICATE XOAUTH2 ***";
                EXPECT_TRUE(checker.Sent(expected));
            }
        }
        auto requests = f.mock.Requests();
        ASSERT_EQ(CountPath(f.mock, "/token"), 1u);
        EXPECT_NE(requests[0].body.find("grant_type=refresh_token"), std::string::npos);
        EXPECT_NE(requests[0].body.find("refresh_token=" + refresh), std::string::npos);
        EXPECT_EQ(CountPath(f.mock, "/introspect"), 2u);
        EXPECT_EQ(checker.tokenRequests.load(), 1u);
        ExpectNoToken(checker.Finish(f.dovecot.LogText()), {refresh, access}, f.dovecot.ImapPort());
    }
}

// The server refuses the first access token (revoked at the provider before
// its time): the job renews once and its retry gets in; a provider that
// replaces the refresh token has the new one handed back.
TEST(ImapOAuthDovecot, RefusedTokenIsRenewedOnceAndTheRetrySucceeds) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string refresh = Token("refresh-r");
    const std::string revoked = Token("access-revoked");
    const std::string fresh = Token("access-fresh");
    const std::string replaced = Token("refresh-replaced");
    const std::string freshAnswer = R"({"body": "{\"access_token\": \")" + fresh +
                                    R"(\", \"refresh_token\": \")" + replaced +
                                    R"(\", \"token_type\": \"Bearer\", \"expires_in\": 3600}"})";
    OAuthFixture f(MockScript({TokenAnswer(revoked), freshAnswer}, {fresh}));
    Checker checker(f, refresh);
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        TPopCheckResult result = checker.Check();
        EXPECT_EQ(result.Outcome, TCheckOutcome::Answered) << result.Error << f.dovecot.LogText();
        EXPECT_EQ(result.Count, 3);
        EXPECT_EQ(result.NewRefreshToken, check == 1 ? replaced : std::string());
        // The renewed token lasts: the second check asks nothing more.
        EXPECT_EQ(CountPath(f.mock, "/token"), 2u);
        EXPECT_EQ(CountPath(f.mock, "/introspect"), 2u + (check - 1));
    }
    // The renewal sent the refresh token the account started with.
    auto requests = f.mock.Requests();
    size_t renewals = 0;
    for (const auto& r : requests)
        if (r.path == "/token") renewals += r.body.find("refresh_token=" + refresh) != std::string::npos;
    EXPECT_EQ(renewals, 2u);
    ExpectNoToken(checker.Finish(f.dovecot.LogText()), {refresh, revoked, fresh, replaced},
                  f.dovecot.ImapPort());
}

// Every token refused: each check renews once and retries once, then fails
// as a refused login; nothing more.
TEST(ImapOAuthDovecot, OneRenewalAndOneRetryPerCheck) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string refresh = Token("refresh-x");
    std::vector<std::string> tokens{refresh};
    std::vector<std::string> answers;
    for (int i = 0; i < 6; ++i) {
        tokens.push_back(Token("access-refused" + std::to_string(i)));
        answers.push_back(TokenAnswer(tokens.back()));
    }
    OAuthFixture f(MockScript(answers, {}));
    Checker checker(f, refresh);
    for (size_t check = 1; check <= 3; ++check) {
        SCOPED_TRACE(check);
        TPopCheckResult result = checker.Check();
        EXPECT_EQ(result.Outcome, TCheckOutcome::Failed);
        EXPECT_EQ(result.Error, "Login Error");
        EXPECT_FALSE(result.SignInRequired);
        EXPECT_EQ(CountPath(f.mock, "/token"), 2 * check);
        EXPECT_EQ(CountPath(f.mock, "/introspect"), 2 * check);
    }
    EXPECT_EQ(checker.tokenRequests.load(), 6u);
    ExpectNoToken(checker.Finish(f.dovecot.LogText()), tokens, f.dovecot.ImapPort());
}

// invalid_grant: "Sign-in required", and neither the provider nor the server
// hears from the account again, with push on too, until a new refresh token
// comes.
TEST(ImapOAuthDovecot, InvalidGrantNeedsSignInAndStopsRequests) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string refresh = Token("refresh-revoked");
    const std::string renewed = Token("refresh-new");
    const std::string access = Token("access-after-sign-in");
    OAuthFixture f(MockScript({kInvalidGrant, TokenAnswer(access)}, {access}));
    Checker checker(f, refresh, /*push=*/true);
    checker.engine->SetPush(true);
    for (int check = 1; check <= 3; ++check) {
        SCOPED_TRACE(check);
        TPopCheckResult result = checker.Check();
        EXPECT_EQ(result.Outcome, TCheckOutcome::Failed);
        EXPECT_EQ(result.Error, "Sign-in required");
        EXPECT_TRUE(result.SignInRequired);
        // The watch between the checks asks nothing either.
        std::this_thread::sleep_for(milliseconds(600));
        EXPECT_EQ(f.mock.Requests().size(), 1u);  // the one renewal, no introspection
        EXPECT_EQ(checker.connects.load(), 0);
    }
    EXPECT_FALSE(checker.NextPush(0).has_value());
    // A new sign-in, handed over from another thread.
    std::thread([&] { checker.job->SetRefreshToken(renewed); }).join();
    TPopCheckResult result = checker.Check();
    EXPECT_EQ(result.Outcome, TCheckOutcome::Answered) << result.Error << f.dovecot.LogText();
    EXPECT_FALSE(result.SignInRequired);
    EXPECT_EQ(result.Count, 3);
    auto requests = f.mock.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("refresh_token=" + renewed), std::string::npos);
    ExpectNoToken(checker.Finish(f.dovecot.LogText()), {refresh, renewed, access}, f.dovecot.ImapPort());
}

// With push on, a delivery is pushed over the connection logged in with a
// token; when that connection is lost the watch logs in again with a renewed
// token (the first one lasted seconds) and pushes what came meanwhile.
TEST(ImapOAuthDovecot, PushOverTheTokenLoggedInConnectionAndReloginWithAFreshToken) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string refresh = Token("refresh-push");
    const std::string first = Token("access-short");
    const std::string second = Token("access-next");
    OAuthFixture f(MockScript({TokenAnswer(first, 1), TokenAnswer(second)}, {first, second}));
    Checker checker(f, refresh, /*push=*/true);
    TPopCheckResult result = checker.Check();
    ASSERT_EQ(result.Outcome, TCheckOutcome::Answered) << result.Error << f.dovecot.LogText();
    EXPECT_EQ(result.Count, 3);
    EXPECT_TRUE(checker.open.load());
    checker.engine->SetPush(true);
    std::this_thread::sleep_for(milliseconds(300));

    f.dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(4));
    auto update = checker.NextPush(5000);
    ASSERT_TRUE(update.has_value()) << f.dovecot.LogText();
    EXPECT_EQ(update->Outcome, TCheckOutcome::Answered) << update->Error;
    EXPECT_EQ(update->Count, 4);
    EXPECT_EQ(checker.connects.load(), 1);
    EXPECT_EQ(CountPath(f.mock, "/token"), 1u);

    // The first token has run out by now. The server goes away; mail comes
    // while it is down.
    std::this_thread::sleep_for(milliseconds(1100));
    f.dovecot.Restart(1000);
    f.dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(5));
    update = checker.NextPush(15000);
    // While the server is down the account may be told as failing first.
    while (update && update->Outcome == TCheckOutcome::Failed) update = checker.NextPush(15000);
    ASSERT_TRUE(update.has_value()) << f.dovecot.LogText();
    EXPECT_EQ(update->Outcome, TCheckOutcome::Answered) << update->Error;
    EXPECT_EQ(update->Count, 5);
    EXPECT_EQ(CountPath(f.mock, "/token"), 2u);
    EXPECT_GE(checker.connects.load(), 2);
    // The new connection watches in IDLE again.
    f.dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(6));
    update = checker.NextPush(5000);
    ASSERT_TRUE(update.has_value()) << f.dovecot.LogText();
    EXPECT_EQ(update->Count, 6);
    EXPECT_EQ(CountPath(f.mock, "/token"), 2u);
    ExpectNoToken(checker.Finish(f.dovecot.LogText()), {refresh, first, second}, f.dovecot.ImapPort());
}

// A refresh token the provider replaced while the watch was logging in again
// after a lost connection (its renewal may come in a try whose result goes
// nowhere, the server being still down) reaches the window once, with the
// push of the reconnection or else with the next check.
TEST(ImapOAuthDovecot, ARefreshTokenReplacedInAWatchReconnectionComesWithTheNextCheck) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string refresh = Token("refresh-w");
    const std::string first = Token("access-w1");
    const std::string second = Token("access-w2");
    const std::string replaced = Token("refresh-w-replaced");
    const std::string secondAnswer = R"({"body": "{\"access_token\": \")" + second +
                                     R"(\", \"refresh_token\": \")" + replaced +
                                     R"(\", \"token_type\": \"Bearer\", \"expires_in\": 3600}"})";
    OAuthFixture f(MockScript({TokenAnswer(first, 1), secondAnswer}, {first, second}));
    Checker checker(f, refresh, /*push=*/true);
    TPopCheckResult result = checker.Check();
    ASSERT_EQ(result.Outcome, TCheckOutcome::Answered) << result.Error << f.dovecot.LogText();
    EXPECT_TRUE(result.NewRefreshToken.empty());
    checker.engine->SetPush(true);
    std::this_thread::sleep_for(milliseconds(1100));
    f.dovecot.Restart(500);
    // The watch logs in again with a renewed token (its second introspection).
    for (int i = 0; i < 100 && CountPath(f.mock, "/introspect") < 2; ++i)
        std::this_thread::sleep_for(milliseconds(100));
    ASSERT_EQ(CountPath(f.mock, "/introspect"), 2u) << f.dovecot.LogText();
    EXPECT_EQ(CountPath(f.mock, "/token"), 2u);
    std::string handedBack;
    // The reconnection's pushes: perhaps the failure while the server was
    // down, then the account answering again.
    while (auto update = checker.NextPush(1000)) {
        if (update->Outcome == TCheckOutcome::Answered) {
            EXPECT_EQ(update->Count, 3);
        }
        handedBack += update->NewRefreshToken;
    }
    result = checker.Check();
    EXPECT_EQ(result.Outcome, TCheckOutcome::Answered) << result.Error;
    EXPECT_EQ(result.Count, 3);
    handedBack += result.NewRefreshToken;
    EXPECT_EQ(handedBack, replaced);
    result = checker.Check();
    EXPECT_TRUE(result.NewRefreshToken.empty());
    EXPECT_EQ(CountPath(f.mock, "/token"), 2u);
    ExpectNoToken(checker.Finish(f.dovecot.LogText()), {refresh, first, second, replaced},
                  f.dovecot.ImapPort());
}

}  // namespace
}  // namespace moltbell
