/*
 * Builds the raw SASL initial responses and reads the error challenge a server sends when it
 * refuses a token. Each builder checks its inputs before joining them, since its separators (0x01
 * or NUL) must not appear inside a field. ParseSaslErrorChallenge goes through Base64Decode and
 * the bounded JSON reader.
 */
#include "auth/sasl.h"

#include "auth/base64.h"
#include "auth/json_reader.h"
#include "text/text_util.h"

namespace moltbell {
namespace {

// Control bytes are those below 0x20 and DEL. Bytes of 0x80 and up, as in UTF-8 names, pass.
bool HasControl(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// A bearer token is printable ASCII without blanks (RFC 6750 section 2.1
// allows even less).
bool UsableToken(std::string_view token) {
    if (token.empty()) return false;
    for (char c : token)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    return true;
}

// Turns "a,b=c" into "a=2Cb=3Dc"; no other byte changes.
std::string SaslName(std::string_view user) {
    std::string out;
    for (char c : user) {
        if (c == ',')
            out += "=2C";
        else if (c == '=')
            out += "=3D";
        else
            out += c;
    }
    return out;
}

}  // namespace

const char* SaslMechanismName(SaslMechanism mechanism) {
    switch (mechanism) {
        case SaslMechanism::XOAuth2:
            return "XOAUTH2";
        case SaslMechanism::OAuthBearer:
            return "OAUTHBEARER";
        case SaslMechanism::Plain:
            return "PLAIN";
    }
    return "";
}

SaslMechanism ChooseOAuthMechanism(const std::vector<std::string>& advertised) {
    bool xoauth2 = false;
    bool oauthbearer = false;
    for (const auto& name : advertised) {
        // Every name is checked, so a list holding both names still gives XOAUTH2.
        xoauth2 = xoauth2 || SameText(name, "XOAUTH2");
        oauthbearer = oauthbearer || SameText(name, "OAUTHBEARER");
    }
    return oauthbearer && !xoauth2 ? SaslMechanism::OAuthBearer : SaslMechanism::XOAuth2;
}

std::optional<std::string> XOAuth2Message(std::string_view user, std::string_view access_token) {
    // The user only needs to be free of control bytes, 0x01 included. The token must also be
    // nonempty, ASCII and free of blanks.
    if (HasControl(user) || !UsableToken(access_token)) return std::nullopt;
    std::string message = "user=";
    message += user;
    message += "\001auth=Bearer ";
    message += access_token;
    message += "\x01\x01";
    return message;
}

std::optional<std::string> OAuthBearerMessage(std::string_view user, std::string_view host, int port,
                                              std::string_view access_token) {
    if (HasControl(user) || !UsableToken(host) || !UsableToken(access_token)) return std::nullopt;
    // The user's commas and equals signs are escaped, and the host is checked like a token, so
    // neither can hold 0x01. The port is written in decimal.
    std::string message = "n,a=" + SaslName(user) + ",\x01host=";
    message += host;
    message += "\x01port=" + std::to_string(port) + "\001auth=Bearer ";
    message += access_token;
    message += "\x01\x01";
    return message;
}

// The empty authorization identity comes first. An empty password is allowed.
std::optional<std::string> PlainMessage(std::string_view user, std::string_view password) {
    if (user.empty() || user.find('\0') != std::string_view::npos ||
        password.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string message(1, '\0');
    message += user;
    message += '\0';
    message += password;
    return message;
}

std::optional<SaslErrorChallenge> ParseSaslErrorChallenge(std::string_view base64_challenge) {
    auto json = Base64Decode(base64_challenge);
    if (!json) return std::nullopt;
    JsonResult result = ReadJsonObject(*json);
    if (!result.object) return std::nullopt;
    SaslErrorChallenge challenge;
    // A missing member, or one that is not a string or number, leaves the field empty. With a
    // repeated name, Find gives the last one. {"status":401} gives status "401".
    auto text = [&](std::string_view name, std::string& out) {
        const JsonMember* member = result.object->Find(name);
        if (member && (member->kind == JsonKind::String || member->kind == JsonKind::Number))
            out = member->text;
    };
    text("status", challenge.status);
    text("scope", challenge.scope);
    text("openid-configuration", challenge.openid_configuration);
    return challenge;
}

std::string SaslErrorAnswer(SaslMechanism mechanism) {
    return mechanism == SaslMechanism::OAuthBearer ? std::string("\x01") : std::string();
}

}  // namespace moltbell
