// OAuth2 logins of an IMAP check against a scripted loopback server: the
// exact AUTHENTICATE exchanges (initial response with SASL-IR or after the
// "+", XOAUTH2 or OAUTHBEARER), the error challenge answered as each
// mechanism requires, and the token kept out of every text the session
// gives back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/base64.h"
#include "auth/sasl.h"
#include "imap/imap_session.h"
#include "support/imap_script_server.h"

namespace moltbell {
namespace {

using test::ImapScriptServer;

constexpr const char* kStatus = "a2 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)";
constexpr const char* kStatusReply =
    "* STATUS INBOX (MESSAGES 4 UNSEEN 0 UIDNEXT 5 UIDVALIDITY 9)\r\na2 OK Status completed.\r\n";
// {"status":"invalid_token","scope":"mail"}, as a server's error challenge.
constexpr const char* kErrorChallenge = "+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJtYWlsIn0=\r\n";

const std::string kToken = "ya29.mbT-imap-Zq7xK2pW9vR4Zq7xK2pW9vR4Zq7xK2pW9vR4";

TImapAccount OAuthAccount(const ImapScriptServer& server, const std::string& token = kToken) {
    TImapAccount account;
    account.Host = "127.0.0.1";
    account.Port = server.Port();
    account.User = "alice@example.org";
    account.Password = "not-to-be-sent";
    account.UseOAuth2 = true;
    account.AccessToken = token;
    account.TimeoutMs = 1500;
    account.SessionDeadlineMs = 8000;
    return account;
}

// The base64 initial response the server must receive.
std::string Response(SaslMechanism mechanism, uint16_t port, const std::string& token = kToken) {
    auto message = mechanism == SaslMechanism::XOAuth2
                       ? XOAuth2Message("alice@example.org", token)
                       : OAuthBearerMessage("alice@example.org", "127.0.0.1", port, token);
    EXPECT_TRUE(message.has_value());
    return Base64Encode(message.value_or(""));
}

struct Outcome {
    TImapCheckResult result;
    std::vector<std::string> sent;
    int connects = 0;
};

Outcome RunCheck(const TImapAccount& account) {
    TImapSession session(account);
    Outcome out;
    out.result = session.Check({}, std::make_shared<CancelToken>());
    out.sent = session.SentCommands();
    out.connects = session.Connects();
    return out;
}

// No form of the token (clear, base64, inside either SASL message) in any text.
void ExpectNoToken(const Outcome& out, uint16_t port, const std::string& token = kToken) {
    std::vector<std::string> texts = out.sent;
    texts.push_back(out.result.Error);
    for (const auto& f : out.result.Folders) texts.push_back(f.Error);
    std::vector<std::string> forms{token, Base64Encode(token)};
    for (auto message : {XOAuth2Message("alice@example.org", token),
                         OAuthBearerMessage("alice@example.org", "127.0.0.1", port, token)})
        if (message) forms.push_back(Base64Encode(*message));
    for (const std::string& text : texts)
        for (const std::string& form : forms) EXPECT_EQ(text.find(form), std::string::npos) << text;
}

// Both mechanisms, with the initial response on the command line (SASL-IR)
// and after the server's continuation.
TEST(ImapOAuth, LogsInWithTheMechanismAndFramingTheServerOffers) {
    struct Case {
        const char* capabilities;
        SaslMechanism mechanism;
        bool saslIr;
    };
    for (const Case& c :
         {Case{"IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2 AUTH=OAUTHBEARER", SaslMechanism::XOAuth2, true},
          Case{"IMAP4rev1 AUTH=OAUTHBEARER AUTH=XOAUTH2", SaslMechanism::XOAuth2, false},
          Case{"IMAP4rev1 SASL-IR AUTH=OAUTHBEARER", SaslMechanism::OAuthBearer, true},
          Case{"IMAP4rev1 AUTH=PLAIN AUTH=OAUTHBEARER", SaslMechanism::OAuthBearer, false}}) {
        SCOPED_TRACE(c.capabilities);
        ImapScriptServer server;
        const std::string name = SaslMechanismName(c.mechanism);
        const std::string response = Response(c.mechanism, server.Port());
        server.Greet(c.capabilities);
        if (c.saslIr) {
            server.Expect("a1 AUTHENTICATE " + name + " " + response);
        } else {
            server.Expect("a1 AUTHENTICATE " + name).Send("+ \r\n").Expect(response);
        }
        server.Send("a1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n")
            .Reply(kStatus, kStatusReply)
            .Logout("a3");
        server.Start();
        Outcome out = RunCheck(OAuthAccount(server));
        EXPECT_EQ(out.result.Outcome, TImapOutcome::Answered) << out.result.Error;
        EXPECT_EQ(out.result.Folders.size(), 1u);
        EXPECT_FALSE(out.result.TokenRefused);
        EXPECT_TRUE(server.WaitDone());
        EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
        ASSERT_FALSE(out.sent.empty());
        EXPECT_EQ(out.sent[0], "a1 AUTHENTICATE " + name + (c.saslIr ? " ***" : ""));
        // The password never goes out with an OAuth2 login.
        for (const std::string& line : server.Received())
            EXPECT_EQ(line.find(Base64Encode(std::string(1, '\0') + "alice@example.org")), std::string::npos);
        ExpectNoToken(out, server.Port());
    }
}

// A refused token: the error challenge is answered as the mechanism
// requires, the tagged NO read, and the refusal told apart from others.
TEST(ImapOAuth, ErrorChallengeIsAnsweredPerMechanismAndTheRefusalReported) {
    struct Case {
        const char* capabilities;
        SaslMechanism mechanism;
        const char* answer;
        const char* finalReply;
    };
    for (const Case& c :
         {Case{"IMAP4rev1 SASL-IR AUTH=XOAUTH2", SaslMechanism::XOAuth2, "",
               "a1 NO [AUTHENTICATIONFAILED] Failed\r\n"},
          Case{"IMAP4rev1 SASL-IR AUTH=OAUTHBEARER", SaslMechanism::OAuthBearer,
               "AQ==", "a1 NO [AUTHENTICATIONFAILED] Failed\r\n"},
          Case{"IMAP4rev1 AUTH=XOAUTH2", SaslMechanism::XOAuth2, "", "a1 NO Failed\r\n"},
          Case{"IMAP4rev1 AUTH=OAUTHBEARER", SaslMechanism::OAuthBearer, "AQ==", "a1 NO Failed\r\n"}}) {
        SCOPED_TRACE(c.capabilities);
        ImapScriptServer server;
        const std::string name = SaslMechanismName(c.mechanism);
        const std::string response = Response(c.mechanism, server.Port());
        const bool saslIr = std::string(c.capabilities).find("SASL-IR") != std::string::npos;
        server.Greet(c.capabilities);
        if (saslIr) {
            server.Expect("a1 AUTHENTICATE " + name + " " + response);
        } else {
            server.Expect("a1 AUTHENTICATE " + name).Send("+\r\n").Expect(response);
        }
        // The session ends after the NO without another command.
        server.Send(kErrorChallenge).Expect(c.answer).Send(c.finalReply).Expect("never sent");
        server.Start();
        Outcome out = RunCheck(OAuthAccount(server));
        EXPECT_EQ(out.result.Outcome, TImapOutcome::Failed);
        EXPECT_EQ(out.result.Error, kImapLoginError);
        EXPECT_TRUE(out.result.TokenRefused);
        EXPECT_FALSE(out.result.Answered);
        server.WaitDone();
        const auto received = server.Received();
        ASSERT_EQ(received.size(), saslIr ? 2u : 3u);
        EXPECT_EQ(received.back(), c.answer);
        EXPECT_EQ(out.sent.back(), c.answer);
        ExpectNoToken(out, server.Port());
    }
}

// A server that answers a second challenge is told "*" (the exchange is
// cancelled) and its NO ends the login.
TEST(ImapOAuth, ASecondChallengeCancelsTheExchange) {
    ImapScriptServer server;
    server.Greet("IMAP4rev1 SASL-IR AUTH=XOAUTH2")
        .Expect("a1 AUTHENTICATE XOAUTH2 " + Response(SaslMechanism::XOAuth2, server.Port()))
        .Send(kErrorChallenge)
        .Expect("")
        .Send("+ more\r\n")
        .Expect("*")
        .Send("a1 BAD Cancelled\r\n");
    server.Start();
    Outcome out = RunCheck(OAuthAccount(server));
    EXPECT_EQ(out.result.Outcome, TImapOutcome::Failed);
    EXPECT_EQ(out.result.Error, kImapLoginError);
    EXPECT_TRUE(out.result.TokenRefused);
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Mismatches().empty());
}

// Failures that are no refusal of the token: no token to be sent, a
// mechanism refused before the token went out, a server without either
// mechanism. None of them sends the token, and none says TokenRefused.
TEST(ImapOAuth, OtherFailuresSendNoTokenAndAreNoRefusal) {
    {
        SCOPED_TRACE("no OAuth2 mechanism offered");
        ImapScriptServer server;
        server.Greet("IMAP4rev1 SASL-IR AUTH=PLAIN").Expect("never sent");
        server.Start();
        Outcome out = RunCheck(OAuthAccount(server));
        server.WaitDone();
        EXPECT_EQ(out.result.Outcome, TImapOutcome::Failed);
        EXPECT_EQ(out.result.Error, kImapNoOAuthLogin);
        EXPECT_FALSE(out.result.TokenRefused);
        EXPECT_TRUE(server.Received().empty());
    }
    {
        SCOPED_TRACE("mechanism refused at once");
        ImapScriptServer server;
        server.Greet("IMAP4rev1 AUTH=XOAUTH2")
            .Expect("a1 AUTHENTICATE XOAUTH2")
            .Send("a1 NO Unsupported authentication mechanism\r\n")
            .Expect("never sent");
        server.Start();
        Outcome out = RunCheck(OAuthAccount(server));
        EXPECT_EQ(out.result.Error, kImapLoginError);
        EXPECT_FALSE(out.result.TokenRefused);
        server.WaitDone();
        EXPECT_EQ(server.Received().size(), 1u);
    }
    {
        SCOPED_TRACE("a token that would break the message");
        ImapScriptServer server;
        server.Greet("IMAP4rev1 SASL-IR AUTH=XOAUTH2").Expect("never sent");
        server.Start();
        const std::string bad = "mbT-bad\x01user=mallory";
        Outcome out = RunCheck(OAuthAccount(server, bad));
        server.WaitDone();
        EXPECT_EQ(out.result.Error, "Invalid character in user name or access token");
        EXPECT_TRUE(server.Received().empty());
        ExpectNoToken(out, server.Port(), bad);
    }
}

// A token source is asked right before a new connection only (a check over
// a kept connection needs none), and a source that has no token ends the
// check before anyone is contacted.
TEST(ImapOAuth, TokenSourceIsAskedPerNewConnectionAndItsFailureContactsNoOne) {
    ImapScriptServer server;
    server.Greet("IMAP4rev1 SASL-IR AUTH=XOAUTH2 IDLE")
        .Expect("a1 AUTHENTICATE XOAUTH2 " + Response(SaslMechanism::XOAuth2, server.Port()))
        .Send("a1 OK Logged in\r\n")
        .Reply(kStatus, kStatusReply)
        .Reply("a3 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)",
               "* STATUS INBOX (MESSAGES 4 UNSEEN 0 UIDNEXT 5 UIDVALIDITY 9)\r\na3 OK done\r\n")
        .Logout("a4");
    server.Start();
    TImapAccount account = OAuthAccount(server, "");
    account.KeepOpen = true;
    TImapSession session(account);
    int asked = 0;
    bool give = false;
    session.SetAccessTokenSource([&](std::string& token, std::string& error) {
        ++asked;
        if (!give) {
            error = "Sign-in required";
            return false;
        }
        token = kToken;
        return true;
    });
    auto cancel = std::make_shared<CancelToken>();
    TImapCheckResult first = session.Check({}, cancel);
    EXPECT_EQ(first.Outcome, TImapOutcome::Failed);
    EXPECT_EQ(first.Error, "Sign-in required");
    EXPECT_FALSE(first.TokenRefused);
    EXPECT_EQ(session.Connects(), 0);
    EXPECT_EQ(asked, 1);

    give = true;
    TImapCheckResult second = session.Check({}, cancel);
    EXPECT_EQ(second.Outcome, TImapOutcome::Answered) << second.Error;
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(session.IsOpen());
    TImapCheckResult third = session.Check({}, cancel);
    EXPECT_EQ(third.Outcome, TImapOutcome::Answered) << third.Error;
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(session.Connects(), 1);
    session.Close();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

// The account's own token serves one login and is not kept for another.
TEST(ImapOAuth, TheAccountsTokenIsTakenOnce) {
    ImapScriptServer server;
    server.Greet("IMAP4rev1 SASL-IR AUTH=XOAUTH2")
        .Expect("a1 AUTHENTICATE XOAUTH2 " + Response(SaslMechanism::XOAuth2, server.Port()))
        .Send("a1 OK Logged in\r\n")
        .Reply(kStatus, kStatusReply)
        .Logout("a3");
    server.Start();
    TImapSession session(OAuthAccount(server));
    auto cancel = std::make_shared<CancelToken>();
    EXPECT_EQ(session.Check({}, cancel).Outcome, TImapOutcome::Answered);
    // No token left: the check fails without connecting.
    TImapCheckResult again = session.Check({}, cancel);
    EXPECT_EQ(again.Outcome, TImapOutcome::Failed);
    EXPECT_EQ(again.Error, kImapLoginError);
    EXPECT_EQ(session.Connects(), 1);
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received().size(), 3u);
}

}  // namespace
}  // namespace moltbell
