// The SASL messages of the sign-in, byte for byte, and what they refuse to
// carry; the error challenge and the client's answer to it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/base64.h"
#include "auth/sasl.h"

namespace moltbell {
namespace {

using namespace std::string_literals;

TEST(Sasl, XOAuth2MessageOnTheWire) {
    auto message = XOAuth2Message("someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg");
    ASSERT_TRUE(message);
    // XOAUTH2 has no GS2 header, host or port: "user=", the address, 0x01, "auth=Bearer " and the
    // token, then two 0x01 bytes. The escapes "\001" and "\x01" are the same byte.
    EXPECT_EQ(
        *message,
        "user=someuser@example.com\001auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01"s);
    EXPECT_EQ(
        Base64Encode(*message),
        "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1"
        "semRHRXVZMjl0Q2cBAQ==");
}

TEST(Sasl, OAuthBearerMessageOfRfc7628) {
    // RFC 7628 section 4.1.
    auto message = OAuthBearerMessage("user@example.com", "server.example.com", 143,
                                      "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==");
    ASSERT_TRUE(message);
    // The GS2 header "n,a=<user>," comes first, then host, port and auth, each closed by 0x01, and
    // one more 0x01 to end.
    EXPECT_EQ(*message,
              "n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
              "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01"s);
    EXPECT_EQ(Base64Encode(*message),
              "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVhcmVyIHZGOW"
              "RmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB");
    // "," and "=" in the user name are escaped (RFC 5801 saslname), "=" first-hand only.
    message = OAuthBearerMessage("a,b=c=2C@x", "[::1]", 995, "t");
    ASSERT_TRUE(message);
    // The raw name is escaped in one pass: "," becomes "=2C" and each "=" becomes "=3D", so the
    // "=2C" already in the input comes out as "=3D2C".
    EXPECT_EQ(*message, "n,a=a=2Cb=3Dc=3D2C@x,\x01host=[::1]\x01port=995\001auth=Bearer t\x01\x01"s);
}

TEST(Sasl, PlainMessage) {
    // The message is an empty authorization identity, NUL, user, NUL, password. An empty password
    // and control bytes other than NUL pass; an empty user or a NUL in either value gives no
    // message, since a NUL would move the field boundaries.
    EXPECT_EQ(PlainMessage("tim", "tanstaaftanstaaf"), "\0tim\0tanstaaftanstaaf"s);
    EXPECT_EQ(Base64Encode(*PlainMessage("tim", "tanstaaftanstaaf")), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
    EXPECT_EQ(PlainMessage("tim", ""), "\0tim\0"s);
    EXPECT_EQ(PlainMessage("t\x01m", "p w"), "\0t\x01m\0p w"s);
    EXPECT_FALSE(PlainMessage("", "x"));
    EXPECT_FALSE(PlainMessage("t\0m"s, "x"));
    EXPECT_FALSE(PlainMessage("tim", "x\0y"s));
}

// The bad values slip a field in through 0x01 or a line break, or hold an empty token or host, or
// put a space, DEL or non-ASCII byte in the token.
TEST(Sasl, ValuesThatWouldAddFieldsAreRefused) {
    struct Case {
        std::string user;
        std::string host;
        std::string token;
    } bad[] = {
        {"u\001auth=Bearer evil", "h", "t"},
        {"u\r\n", "h", "t"},
        {"u", "h", ""},
        {"u", "h", "t\x01host=evil"},
        {"u", "h", "t t"},
        {"u", "h", "t\n"},
        {"u", "h", "t\x7f"},
        {"u", "h", "t\xc3\xa9"},
        {"u", "h\x01port=1", "t"},
        {"u", "", "t"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(OAuthBearerMessage(c.user, c.host, 993, c.token)) << c.user << " " << c.host;
        // XOAUTH2 carries no host, so cases that are bad only for their host are checked against
        // OAUTHBEARER alone.
        if (!c.host.empty() && c.host.find('\x01') == std::string::npos) {
            EXPECT_FALSE(XOAuth2Message(c.user, c.token)) << c.user;
        }
    }
    // XOAUTH2 accepts an empty or non-ASCII user, and the token may use "-._~+/" and a trailing
    // "=".
    EXPECT_TRUE(XOAuth2Message("", "t"));
    EXPECT_TRUE(XOAuth2Message("ü@example.com", "a-b_c.d~e+f/g="));
}

// XOAUTH2 wins whenever it is advertised, in any order; OAUTHBEARER is chosen only when advertised
// without it; with neither, or nothing advertised, the choice is XOAUTH2. Names match regardless
// of case.
TEST(Sasl, MechanismChoice) {
    using M = SaslMechanism;
    struct Case {
        std::vector<std::string> advertised;
        M chosen;
    } cases[] = {
        {{}, M::XOAuth2},
        {{"PLAIN", "LOGIN"}, M::XOAuth2},
        {{"XOAUTH2", "OAUTHBEARER"}, M::XOAuth2},
        {{"OAUTHBEARER", "XOAUTH2"}, M::XOAuth2},
        {{"PLAIN", "OAUTHBEARER"}, M::OAuthBearer},
        {{"oauthbearer"}, M::OAuthBearer},
        {{"xoauth2"}, M::XOAuth2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseOAuthMechanism(c.advertised), c.chosen) << c.advertised.size();
    EXPECT_STREQ(SaslMechanismName(M::XOAuth2), "XOAUTH2");
    EXPECT_STREQ(SaslMechanismName(M::OAuthBearer), "OAUTHBEARER");
    EXPECT_STREQ(SaslMechanismName(M::Plain), "PLAIN");
}

TEST(Sasl, ErrorChallengeAndTheAnswerTheMechanismRequires) {
    // RFC 7628 section 3.2.2's shape.
    auto challenge = ParseSaslErrorChallenge(
        "eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJleGFtcGxlX3Njb3BlIiwib3BlbmlkLWNvbmZpZ3VyYXRpb24iOiJo"
        "dHRwc"
        "zovL2V4YW1wbGUuY29tLy53ZWxsLWtub3duL29wZW5pZC1jb25maWd1cmF0aW9uIn0=");
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->status, "invalid_token");
    EXPECT_EQ(challenge->scope, "example_scope");
    EXPECT_EQ(challenge->openid_configuration, "https://example.com/.well-known/openid-configuration");
    // XOAUTH2's, with a status of digits.
    challenge = ParseSaslErrorChallenge(
        "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==");
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->status, "401");
    EXPECT_EQ(challenge->scope, "https://mail.google.com/");
    // A numeric status comes back as its decimal text, and a scope that is not a string is left
    // empty without failing the parse.
    challenge = ParseSaslErrorChallenge(Base64Encode(R"({"status":400,"scope":["a"]})"));
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->status, "400");
    EXPECT_EQ(challenge->scope, "");
    // Each of these is refused: empty input, text that is not Base64, decoded text that is not
    // JSON, a JSON array, and an unterminated object.
    for (const std::string& bad :
         std::vector<std::string>{"", "not base64!", Base64Encode("status=401"), Base64Encode("[1]"),
                                  Base64Encode(R"({"status":"x")")})
        EXPECT_FALSE(ParseSaslErrorChallenge(bad)) << bad;

    // The answer to an error challenge is empty for XOAUTH2 and the single byte 0x01 for
    // OAUTHBEARER.
    EXPECT_EQ(SaslErrorAnswer(SaslMechanism::XOAuth2), "");
    EXPECT_EQ(Base64Encode(SaslErrorAnswer(SaslMechanism::OAuthBearer)), "AQ==");
    EXPECT_EQ(SaslErrorAnswer(SaslMechanism::OAuthBearer), "\x01");
}

}  // namespace
}  // namespace moltbell
