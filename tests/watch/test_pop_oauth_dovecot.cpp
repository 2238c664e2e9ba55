// OAuth2 accounts checked end to end on the account engine: a real Dovecot
// takes bearer tokens (its oauth2 password database asks the tests' mock
// authorization server about each token), and the job renews its access
// tokens at the same mock's token endpoint. No token may show up in any text
// the check produced, on the test's output or in Dovecot's log.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auth/base64.h"
#include "support/dovecot.h"
#include "support/oauth_mock_script.h"
#include "support/token_script_server.h"
#include "watch/check_engine.h"
#include "watch/engine_collector.h"
#include "watch/pop_check_job.h"

namespace moltbell {
namespace {

using test::DovecotServer;
using test::TokenScriptServer;
using PopEngine = TCheckEngine<TPopCheckResult>;

using test::CountPath;
using test::kInvalidGrant;
using test::MockScript;
using test::TokenAnswer;

std::string Token(const std::string& tag, size_t length = 48) {
    return test::FakeToken("mbT-", tag, length);
}

struct OAuthFixture {
    OAuthFixture(const std::string& script, const std::string& mechanisms = "xoauth2 oauthbearer")
        : mock(script),
          dovecot({{"alice", "alice-password", DovecotServer::SimpleMessages(3)},
                   {"bob", "bob-password", DovecotServer::SimpleMessages(2)}},
                  Options(mock, mechanisms)) {}

    static test::DovecotOptions Options(const TokenScriptServer& mock, const std::string& mechanisms) {
        test::DovecotOptions options;
        options.oauth2IntrospectionUrl = mock.Url("/introspect");
        options.oauth2Mechanisms = mechanisms;
        return options;
    }

    TPopAccount Account(const std::string& refreshToken) const {
        TPopAccount account;
        account.Host = dovecot.Host();
        account.Port = dovecot.Port();
        account.User = "alice";
        account.TimeoutMs = 10000;
        account.OAuth.Enabled = true;
        account.OAuth.Client.token_url = mock.Url("/token");
        account.OAuth.Client.client_id = "moltbell-test-client";
        account.OAuth.RefreshToken = refreshToken;
        account.OAuth.ClientOptions.total_timeout = std::chrono::seconds(10);
        return account;
    }

    TokenScriptServer mock;
    DovecotServer dovecot;
};

// An engine of one OAuth2 job (and any further jobs), checked as the window
// checks it; every output text is kept for the search for tokens.
class Checker {
public:
    explicit Checker(std::shared_ptr<TPopCheckJob> job, std::vector<PopEngine::TJob> more = {})
        : job_(std::move(job)), collector_(1 + more.size()) {
        std::vector<PopEngine::TJob> jobs{
            [job = job_](const std::shared_ptr<CancelToken>& t) { return job->Run(t); }};
        for (auto& j : more) jobs.push_back(std::move(j));
        engine_ = std::make_unique<PopEngine>(std::move(jobs), collector_.Delivery());
    }

    std::vector<TPopCheckResult> Check() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(engine_->StartCheck());
        auto results = collector_.WaitComplete(60000);
        Texts.push_back(testing::internal::GetCapturedStdout());
        Texts.push_back(testing::internal::GetCapturedStderr());
        if (!results) {
            ADD_FAILURE() << "the check did not end";
            return {};
        }
        for (const TPopCheckResult& r : *results) {
            Texts.push_back(r.Error);
            for (const TPolledHeader& m : r.Messages) Texts.push_back(m.From + m.Subject);
        }
        Texts.push_back(job_->Session().LastErrorText);
        Texts.push_back(job_->Session().ReplyText);
        return *results;
    }

    std::vector<std::string> Texts;

private:
    std::shared_ptr<TPopCheckJob> job_;
    test::EngineCollector<TPopCheckResult> collector_;
    std::unique_ptr<PopEngine> engine_;
};

// No token of `tokens`, in clear, in base64 or inside a SASL message, in
// any of `texts`.
void ExpectNoToken(const std::vector<std::string>& texts, const std::vector<std::string>& tokens) {
    for (const std::string& token : tokens) {
        std::vector<std::string> forms{token, Base64Encode(token),
                                       Base64Encode("user=alice\x01"
                                                    "auth=Bearer " +
                                                    token + "\x01\x01")};
        for (const std::string& text : texts)
            for (const std::string& form : forms)
                EXPECT_EQ(text.find(form), std::string::npos) << "token found in: " << text;
    }
}

TEST(PopOAuthDovecot, GoodTokenCountsTheMailAndPasswordsStillWork) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string refresh = Token("refresh-good");
    const std::string access = Token("access-good");
    OAuthFixture f(MockScript({TokenAnswer(access)}, {access}));
    auto job = std::make_shared<TPopCheckJob>(f.Account(refresh));
    TPopAccount bob;
    bob.Host = f.dovecot.Host();
    bob.Port = f.dovecot.Port();
    bob.User = "bob";
    bob.Password = "bob-password";
    Checker checker(job, {MakePopCheckJob(bob)});

    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        auto results = checker.Check();
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].Outcome, TCheckOutcome::Answered) << results[0].Error << f.dovecot.LogText();
        EXPECT_EQ(results[0].Count, 3);
        ASSERT_EQ(results[0].Messages.size(), 3u);
        EXPECT_EQ(results[0].Messages[2].Subject, "Message 3");
        EXPECT_FALSE(results[0].SignInRequired);
        EXPECT_EQ(results[1].Outcome, TCheckOutcome::Answered) << results[1].Error;
        EXPECT_EQ(results[1].Count, 2);
    }
    EXPECT_EQ(job->Session().LastSaslMechanism, SaslMechanism::XOAuth2);
    // The token of the first check lasts an hour: the second check needs no request.
    auto requests = f.mock.Requests();
    ASSERT_EQ(CountPath(f.mock, "/token"), 1u);
    EXPECT_EQ(requests[0].path, "/token");
    EXPECT_NE(requests[0].body.find("grant_type=refresh_token"), std::string::npos);
    EXPECT_NE(requests[0].body.find("refresh_token=" + refresh), std::string::npos);
    EXPECT_GE(CountPath(f.mock, "/introspect"), 2u);
    checker.Texts.push_back(f.dovecot.LogText());
    ExpectNoToken(checker.Texts, {refresh, access});
}

// The server refuses the first access token (revoked at the provider before
// its time): the job renews once and its retry gets in.
TEST(PopOAuthDovecot, RefusedTokenIsRenewedOnceAndRetried) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string refresh = Token("refresh-r");
    const std::string revoked = Token("access-revoked");
    const std::string fresh = Token("access-fresh");
    OAuthFixture f(MockScript({TokenAnswer(revoked), TokenAnswer(fresh)}, {fresh}));
    auto job = std::make_shared<TPopCheckJob>(f.Account(refresh));
    Checker checker(job);
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        auto results = checker.Check();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Outcome, TCheckOutcome::Answered) << results[0].Error << f.dovecot.LogText();
        EXPECT_EQ(results[0].Count, 3);
        // The renewed token lasts: the second check asks nothing more.
        EXPECT_EQ(CountPath(f.mock, "/token"), 2u);
    }
    checker.Texts.push_back(f.dovecot.LogText());
    ExpectNoToken(checker.Texts, {refresh, revoked, fresh});
}

// Every token refused: each check renews once and retries once, then fails
// as a refused login; nothing more.
TEST(PopOAuthDovecot, OneRenewalAndOneRetryPerCheck) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string refresh = Token("refresh-x");
    std::vector<std::string> tokens{refresh};
    std::vector<std::string> answers;
    for (int i = 0; i < 6; ++i) {
        tokens.push_back(Token("access-refused" + std::to_string(i)));
        answers.push_back(TokenAnswer(tokens.back()));
    }
    OAuthFixture f(MockScript(answers, {}));
    auto job = std::make_shared<TPopCheckJob>(f.Account(refresh));
    Checker checker(job);
    for (size_t check = 1; check <= 3; ++check) {
        SCOPED_TRACE(check);
        auto results = checker.Check();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Outcome, TCheckOutcome::Failed);
        EXPECT_EQ(results[0].Error, "Login Error");
        EXPECT_FALSE(results[0].SignInRequired);
        EXPECT_EQ(CountPath(f.mock, "/token"), 2 * check);
        EXPECT_EQ(CountPath(f.mock, "/introspect"), 2 * check);
    }
    EXPECT_EQ(job->TokenRequests(), 6u);
    checker.Texts.push_back(f.dovecot.LogText());
    ExpectNoToken(checker.Texts, tokens);
}

// invalid_grant: "Sign-in required", and neither the provider nor the server
// hears from the account again until a new refresh token comes.
TEST(PopOAuthDovecot, InvalidGrantNeedsSignInAndStopsRequests) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string refresh = Token("refresh-revoked");
    const std::string renewed = Token("refresh-new");
    const std::string access = Token("access-after-sign-in");
    OAuthFixture f(MockScript({kInvalidGrant, TokenAnswer(access)}, {access}));
    auto job = std::make_shared<TPopCheckJob>(f.Account(refresh));
    Checker checker(job);

    for (int check = 1; check <= 3; ++check) {
        SCOPED_TRACE(check);
        auto results = checker.Check();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Outcome, TCheckOutcome::Failed);
        EXPECT_EQ(results[0].Error, "Sign-in required");
        EXPECT_TRUE(results[0].SignInRequired);
        EXPECT_EQ(f.mock.Requests().size(), 1u);  // the one renewal, no introspection
    }
    // A new sign-in, handed over from another thread.
    std::thread([&] { job->SetRefreshToken(renewed); }).join();
    auto results = checker.Check();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Outcome, TCheckOutcome::Answered) << results[0].Error;
    EXPECT_FALSE(results[0].SignInRequired);
    EXPECT_EQ(results[0].Count, 3);
    auto requests = f.mock.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("refresh_token=" + renewed), std::string::npos);
    checker.Texts.push_back(f.dovecot.LogText());
    ExpectNoToken(checker.Texts, {refresh, renewed, access});
}

// Both mechanisms, each with a token that fits the AUTH line and one that
// goes after the server's "+".
TEST(PopOAuthDovecot, MechanismsAndLongTokens) {
    MOLTBELL_REQUIRE_DOVECOT();
    struct Case {
        const char* mechanisms;
        size_t length;
        SaslMechanism used;
    };
    for (const Case& c : {Case{"xoauth2 oauthbearer", 60, SaslMechanism::XOAuth2},
                          Case{"xoauth2 oauthbearer", 1500, SaslMechanism::XOAuth2},
                          Case{"oauthbearer", 60, SaslMechanism::OAuthBearer},
                          Case{"oauthbearer", 1500, SaslMechanism::OAuthBearer}}) {
        SCOPED_TRACE(std::string(c.mechanisms) + " " + std::to_string(c.length));
        const std::string refresh = Token("refresh-m");
        const std::string access = Token("access-m", c.length);
        OAuthFixture f(MockScript({TokenAnswer(access)}, {access}), c.mechanisms);
        auto job = std::make_shared<TPopCheckJob>(f.Account(refresh));
        Checker checker(job);
        auto results = checker.Check();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Outcome, TCheckOutcome::Answered) << results[0].Error << f.dovecot.LogText();
        EXPECT_EQ(results[0].Count, 3);
        EXPECT_EQ(job->Session().LastSaslMechanism, c.used);
        checker.Texts.push_back(f.dovecot.LogText());
        ExpectNoToken(checker.Texts, {refresh, access});
    }
}

}  // namespace
}  // namespace moltbell
