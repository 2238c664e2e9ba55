#pragma once

// The SASL messages of the sign-in: XOAUTH2 (Google's and Microsoft's
// mechanism), OAUTHBEARER (RFC 7628) and PLAIN (RFC 4616). Each builder
// returns the raw message; Base64Encode makes it the wire's initial response
// (RFC 4422 section 3.3, POP3's AUTH of RFC 5034, IMAP's AUTHENTICATE). A
// value that would break the message's framing (a separator byte in a user
// name, a blank or control character in a token) is refused rather than
// sent, so that nothing a setting or a server holds can add fields.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

enum class SaslMechanism { XOAuth2, OAuthBearer, Plain };

// "XOAUTH2", "OAUTHBEARER", "PLAIN".
const char* SaslMechanismName(SaslMechanism mechanism);

// XOAUTH2, or OAUTHBEARER when the server lists that and not XOAUTH2 (names
// compared without regard to case). A server that lists neither, or lists
// nothing, gets XOAUTH2: it is what the large providers speak.
SaslMechanism ChooseOAuthMechanism(const std::vector<std::string>& advertised);

// "user=<user>\x01auth=Bearer <token>\x01\x01". Nothing when the user holds
// a control character or the token is empty or holds a blank or control
// character.
std::optional<std::string> XOAuth2Message(std::string_view user, std::string_view access_token);

// "n,a=<user>,\x01host=<host>\x01port=<port>\x01auth=Bearer <token>\x01\x01"
// with "," and "=" in the user written as "=2C" and "=3D" (RFC 5801 saslname).
// Nothing under the same conditions as XOAuth2Message, or when the host holds
// a blank or control character.
std::optional<std::string> OAuthBearerMessage(std::string_view user, std::string_view host, int port,
                                              std::string_view access_token);

// "\0<user>\0<password>" with no authorization identity. Nothing when either
// holds a NUL byte or the user is empty.
std::optional<std::string> PlainMessage(std::string_view user, std::string_view password);

// What a server tells in its error challenge, a base64-encoded JSON object
// such as {"status":"invalid_token","scope":"...","openid-configuration":"..."}
// (RFC 7628 section 3.2.2; Google's XOAUTH2 sends {"status":"401",...}).
struct SaslErrorChallenge {
    std::string status;  // a number is given as written
    std::string scope;
    std::string openid_configuration;
};

// The challenge's fields, or nothing when it is not base64 of a JSON object.
std::optional<SaslErrorChallenge> ParseSaslErrorChallenge(std::string_view base64_challenge);

// The client's answer to an error challenge, raw (Base64Encode for the wire):
// XOAUTH2 an empty response, OAUTHBEARER the single byte 0x01 ("AQ==", RFC
// 7628 section 3.2.3); the server then sends its final failure reply. PLAIN
// has no such challenge: empty.
std::string SaslErrorAnswer(SaslMechanism mechanism);

}  // namespace moltbell
