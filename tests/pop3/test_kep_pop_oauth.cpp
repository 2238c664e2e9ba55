// The OAuth2 login of TKepPOP against a scripted loopback server: the
// mechanism the server's SASL capability picks, the initial response on the
// AUTH line or after "+" by the line's length, the answers to the error
// challenge, and a refused token told apart from other refusals.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "auth/base64.h"
#include "pop3/kep_pop.h"
#include "support/pop3_script_server.h"

namespace moltbell {
namespace {

using test::Pop3ScriptServer;

std::string XOAuth2(const std::string& user, const std::string& token) {
    return Base64Encode("user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01");
}

// The OAUTHBEARER message carries the host and port, so its expected bytes depend on the server's
// port, which is why each script is given it.
std::string OAuthBearer(const std::string& user, int port, const std::string& token) {
    return Base64Encode("n,a=" + user + ",\x01host=127.0.0.1\x01port=" + std::to_string(port) + "\x01" +
                        "auth=Bearer " + token + "\x01\x01");
}

// Answers the greeting and CAPA with a multi-line list ended by ".", holding USER and the given
// SASL line, which decides the mechanism.
void Greet(Pop3ScriptServer& s, const std::string& sasl) {
    s.Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nUSER\r\n" + sasl + "\r\n.\r\n");
}

// One login case: the server script plus the expected Login result, TokenRefused,
// LastSaslMechanism, and whether the token reached the server.
struct OAuthCase {
    const char* name;
    std::string token;
    // The server's part, given its port (OAUTHBEARER names it).
    std::function<void(Pop3ScriptServer&, int port, const std::string& token)> script;
    bool loggedIn;
    bool tokenRefused;
    SaslMechanism mechanism;
    bool tokenSent = true;
};

// For the user "u@example.org", "AUTH XOAUTH2 " + base64 of (33 + token
// length) bytes + CR LF is 255 octets for a token of 147 characters: the
// longest that still goes on the AUTH line.
const std::string kShortToken = "ya29.short-Token_1";
// 147 + 33 = 180 bytes give 240 base64 characters, and 13 + 240 + 2 = 255; with 148 bytes the 181
// bytes give 244 characters, so the line would be 259 octets.
const std::string kLongestInline(147, 'a');
const std::string kFirstSeparate(148, 'b');

const OAuthCase kCases[] = {
    {"XOAUTH2 with the initial response", kShortToken,
     [](Pop3ScriptServer& s, int, const std::string& t) {
         Greet(s, "SASL PLAIN XOAUTH2 OAUTHBEARER");
         s.Expect("AUTH XOAUTH2 " + XOAuth2("u@example.org", t)).Send("+OK Logged in.\r\n");
     },
     true, false, SaslMechanism::XOAuth2},
    {"OAUTHBEARER when it is the only one listed", kShortToken,
     [](Pop3ScriptServer& s, int port, const std::string& t) {
         Greet(s, "SASL PLAIN OAUTHBEARER");
         s.Expect("AUTH OAUTHBEARER " + OAuthBearer("u@example.org", port, t)).Send("+OK Logged in.\r\n");
     },
     true, false, SaslMechanism::OAuthBearer},
    {"no SASL capability: XOAUTH2", kShortToken,
     [](Pop3ScriptServer& s, int, const std::string& t) {
         // When CAPA is refused there is no SASL list, and the client falls back to XOAUTH2.
         s.Send("+OK ready\r\n").Expect("CAPA").Send("-ERR no\r\n");
         s.Expect("AUTH XOAUTH2 " + XOAuth2("u@example.org", t)).Send("+OK\r\n");
     },
     true, false, SaslMechanism::XOAuth2},
    {"255 octets still on the AUTH line", kLongestInline,
     [](Pop3ScriptServer& s, int, const std::string& t) {
         Greet(s, "SASL XOAUTH2");
         s.Expect("AUTH XOAUTH2 " + XOAuth2("u@example.org", t)).Send("+OK\r\n");
     },
     true, false, SaslMechanism::XOAuth2},
    {"longer: the response after the server's +", kFirstSeparate,
     [](Pop3ScriptServer& s, int, const std::string& t) {
         Greet(s, "SASL XOAUTH2");
         // Here the client sends AUTH with no response, waits for the "+ " continuation, then
         // sends the base64 on a line of its own.
         s.Expect("AUTH XOAUTH2").Send("+ \r\n").Expect(XOAuth2("u@example.org", t)).Send("+OK\r\n");
     },
     true, false, SaslMechanism::XOAuth2},
    {"a long OAUTHBEARER token after a bare +", std::string(3000, 'c'),
     [](Pop3ScriptServer& s, int port, const std::string& t) {
         Greet(s, "SASL OAUTHBEARER");
         // The continuation is a bare "+" with no space, and the client must still send the
         // 3000-character response after it.
         s.Expect("AUTH OAUTHBEARER")
             .Send("+\r\n")
             .Expect(OAuthBearer("u@example.org", port, t))
             .Send("+OK\r\n");
     },
     true, false, SaslMechanism::OAuthBearer},
    {"XOAUTH2 refused: an empty answer to the error challenge", kShortToken,
     [](Pop3ScriptServer& s, int, const std::string& t) {
         Greet(s, "SASL XOAUTH2");
         // The server sends a base64 error challenge instead of +OK; XOAUTH2 answers with an empty
         // line before the final -ERR, and that path sets TokenRefused.
         s.Expect("AUTH XOAUTH2 " + XOAuth2("u@example.org", t))
             .Send("+ " + Base64Encode(R"({"status":"401","schemes":"bearer","scope":"mail"})") + "\r\n")
             .Expect("")
             .Send("-ERR Authentication failed.\r\n");
     },
     false, true, SaslMechanism::XOAuth2},
    {"OAUTHBEARER refused: 0x01 answers the error challenge", kShortToken,
     [](Pop3ScriptServer& s, int port, const std::string& t) {
         Greet(s, "SASL OAUTHBEARER");
         // "AQ==" is the base64 of the single byte 0x01.
         s.Expect("AUTH OAUTHBEARER " + OAuthBearer("u@example.org", port, t))
             .Send("+ " + Base64Encode(R"({"status":"invalid_token"})") + "\r\n")
             .Expect("AQ==")
             .Send("-ERR [AUTH] Authentication failed.\r\n");
     },
     false, true, SaslMechanism::OAuthBearer},
    {"refused after the separate response", kFirstSeparate,
     [](Pop3ScriptServer& s, int, const std::string& t) {
         Greet(s, "SASL XOAUTH2");
         s.Expect("AUTH XOAUTH2").Send("+ \r\n").Expect(XOAuth2("u@example.org", t));
         // The error challenge can also follow a separately sent response, and it is still a
         // refused token.
         s.Send("+ " + Base64Encode(R"({"status":"401"})") + "\r\n").Expect("").Send("-ERR failed\r\n");
     },
     false, true, SaslMechanism::XOAuth2},
    {"[AUTH] refusal without a challenge is the token's", kShortToken,
     [](Pop3ScriptServer& s, int, const std::string& t) {
         Greet(s, "SASL XOAUTH2");
         // A -ERR carrying [AUTH] counts as a refused token even without a challenge.
         s.Expect("AUTH XOAUTH2 " + XOAuth2("u@example.org", t)).Send("-ERR [AUTH] Invalid token\r\n");
     },
     false, true, SaslMechanism::XOAuth2},
    {"a server fault is no refused token", kShortToken,
     [](Pop3ScriptServer& s, int, const std::string& t) {
         Greet(s, "SASL XOAUTH2");
         // The [SYS/TEMP] code marks a server fault, so TokenRefused stays false although the
         // login fails.
         s.Expect("AUTH XOAUTH2 " + XOAuth2("u@example.org", t)).Send("-ERR [SYS/TEMP] try later\r\n");
     },
     false, false, SaslMechanism::XOAuth2},
    {"mechanism refused before a long token is sent", kFirstSeparate,
     [](Pop3ScriptServer& s, int, const std::string&) {
         Greet(s, "SASL XOAUTH2");
         // AUTH is refused before the continuation, so the 148-character token is never sent; this
         // is the only case with tokenSent false.
         s.Expect("AUTH XOAUTH2").Send("-ERR Unsupported authentication mechanism.\r\n");
     },
     false, false, SaslMechanism::XOAuth2, false},
};

TEST(KepPOPOAuth, LoginTable) {
    for (const OAuthCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Pop3ScriptServer server;
        // The script is queued before Start, and the server plays it in order, recording any line
        // that differs from an Expect.
        c.script(server, server.Port(), c.token);
        server.Start();
        {
            TKepPOP pop;
            pop.Host = "127.0.0.1";
            pop.Port = server.PortText();
            pop.UserId = "u@example.org";
            pop.UseOAuth2 = true;
            pop.AccessToken = c.token;
            pop.Connect();
            ASSERT_TRUE(pop.Connected);
            EXPECT_EQ(pop.Login(), c.loggedIn);
            EXPECT_EQ(pop.TokenRefused, c.tokenRefused);
            EXPECT_EQ(pop.LastSaslMechanism, c.mechanism);
            // A failed login drops the connection, and the error text must never echo the token.
            if (!c.loggedIn) {
                EXPECT_FALSE(pop.Connected);
                EXPECT_EQ(pop.LastErrorText.find(c.token), std::string::npos);
            }
        }  // the session goes without QUIT
        EXPECT_TRUE(server.WaitDone());
        EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
        // A line carries the token if it starts with "AUTH XOAUTH2 " or is longer than 40
        // characters; CAPA and a bare AUTH line stay under that length, while inline OAUTHBEARER
        // lines go over it.
        bool sent = false;
        for (const std::string& line : server.Received())
            sent = sent || line.find("AUTH XOAUTH2 ") == 0 || line.size() > 40;
        EXPECT_EQ(sent, c.tokenSent);
    }
}

// A token or user name that would break the SASL message's framing or the
// command line is never sent: the session ends before AUTH.
TEST(KepPOPOAuth, UnsafeValuesAreNotSent) {
    struct Unsafe {
        const char* user;
        const char* token;
    };
    // The cases are CR LF in the token, a space in the token, an empty token, and CR LF in the
    // user name.
    for (const Unsafe& u : {Unsafe{"u", "tok\r\nDELE 1"}, Unsafe{"u", "tok en"}, Unsafe{"u", ""},
                            Unsafe{"u\r\nDELE 1", "token"}}) {
        SCOPED_TRACE(u.token);
        Pop3ScriptServer server;
        Greet(server, "SASL XOAUTH2");
        server.Start();
        TKepPOP pop;
        pop.Host = "127.0.0.1";
        pop.Port = server.PortText();
        pop.UserId = u.user;
        pop.UseOAuth2 = true;
        pop.AccessToken = u.token;
        pop.Connect();
        ASSERT_TRUE(pop.Connected);
        // Here Login throws EKepPOPError instead of returning false, after setting the error text
        // and disconnecting.
        EXPECT_THROW(pop.Login(), EKepPOPError);
        EXPECT_EQ(pop.LastErrorText, "Invalid character in user name or access token");
        EXPECT_FALSE(pop.Connected);
        EXPECT_TRUE(server.WaitDone());
        // Only CAPA reached the server, which shows the check runs before any AUTH line is
        // written.
        EXPECT_EQ(server.Received(), std::vector<std::string>{"CAPA"});
    }
}

}  // namespace
}  // namespace moltbell
