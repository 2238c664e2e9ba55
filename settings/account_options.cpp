/*
 * Reads and writes an account's protocol, folder, push and sign-in options in an INI section, and
 * derives ports and OAuth endpoints from them. Enumerated keys are stored as short codes or
 * provider names; text that matches none is kept in the options' *Text fields, so a write puts it
 * back unchanged. Every write goes through WriteKey, which leaves a default out of a file lacking
 * the key and leaves alone a stored value that already means the same. ResolveOAuthEndpoints
 * checks the options with AccountOptionsError first, then picks built-in or custom endpoints and
 * rejects incomplete or bad addresses.
 */
#include "settings/account_options.h"

#include <algorithm>

#include "auth/endpoint_url.h"
#include "platform/ini_document.h"
#include "platform/ini_file.h"
#include "settings/error_text.h"
#include "text/text_util.h"

namespace moltbell {

namespace {

// The security value that selects the TLS ports; any other value, 0 included, gets the plain
// ports.
constexpr int32_t kTlsSecurity = 2;

MailProtocol ProtocolOf(std::string_view text) {
    // An empty value is POP3, so a section without the key reads as POP3; anything besides "0" and
    // "1" is Unknown.
    if (text.empty() || text == "0") return MailProtocol::Pop3;
    if (text == "1") return MailProtocol::Imap;
    return MailProtocol::Unknown;
}

SignInMethod MethodOf(std::string_view text) {
    // As with the protocol: empty or "0" is password sign-in, so a missing key means password.
    if (text.empty() || text == "0") return SignInMethod::Password;
    if (text == "1") return SignInMethod::OAuth2;
    return SignInMethod::Unknown;
}

OAuthProviderId ProviderOf(std::string_view text) {
    if (text.empty()) return OAuthProviderId::None;
    // Names match case-insensitively, so "Google" reads as Google; a write gives the lower-case
    // name from ProviderKeyText.
    if (SameText(text, "google")) return OAuthProviderId::Google;
    if (SameText(text, "microsoft")) return OAuthProviderId::Microsoft;
    if (SameText(text, "custom")) return OAuthProviderId::Custom;
    return OAuthProviderId::Unknown;
}

std::string ProtocolKeyText(const AccountOptions& o) {
    switch (o.Protocol) {
        case MailProtocol::Pop3:
            return "0";
        case MailProtocol::Imap:
            return "1";
        case MailProtocol::Unknown:
            break;
    }
    // For Unknown, the text as read, so an unrecognised value survives a read and write.
    return o.ProtocolText;
}

std::string MethodKeyText(const AccountOptions& o) {
    switch (o.Auth) {
        case SignInMethod::Password:
            return "0";
        case SignInMethod::OAuth2:
            return "1";
        case SignInMethod::Unknown:
            break;
    }
    return o.AuthText;
}

// One key: written when it says something other than its default or is in
// the file already, unless what the file holds reads as the same value.
// `same` compares the stored text's meaning with the value's.
template <typename Same>
void WriteKey(IniFile& file, std::string_view section, std::string_view key, const std::string& value,
              bool isDefault, Same same) {
    // A stored key is rewritten only when its meaning differs: Protocol stored as "0" with a POP3
    // value stays as it is, while a missing key is added only for a non-default value.
    if (file.ValueExists(section, key)) {
        if (same(file.ReadString(section, key, ""))) return;
    } else if (isDefault) {
        return;
    }
    file.WriteString(section, key, value);
}

void WriteText(IniFile& file, std::string_view section, std::string_view key, const std::string& value) {
    // Text keys default to empty and count as the same only on an exact match.
    WriteKey(file, section, key, value, value.empty(),
             [&](const std::string& stored) { return stored == value; });
}

bool HasEndpointProblem(std::string_view url) {
    // An empty address is no problem here; ResolveOAuthEndpoints checks separately which addresses
    // must be present.
    return !url.empty() && CheckEndpoint(url) != EndpointProblem::None;
}

}  // namespace

AccountOptions ReadAccountOptions(const IniDocument& ini, std::string_view section) {
    AccountOptions o;
    const std::string protocol = ini.ReadString(section, "Protocol", "");
    o.Protocol = ProtocolOf(protocol);
    if (o.Protocol == MailProtocol::Unknown) o.ProtocolText = protocol;
    o.Folders = ParseFolders(ini.ReadString(section, "Folders", ""));
    // Count is on only for "1", while Push is on unless it is "0", so a missing Push key reads as
    // on.
    o.CountAll = ini.ReadString(section, "Count", "") == "1";
    o.Push = ini.ReadString(section, "Push", "") != "0";
    const std::string method = ini.ReadString(section, "Auth", "");
    o.Auth = MethodOf(method);
    if (o.Auth == SignInMethod::Unknown) o.AuthText = method;
    const std::string provider = ini.ReadString(section, "OAuthProvider", "");
    o.Provider = ProviderOf(provider);
    if (o.Provider == OAuthProviderId::Unknown) o.ProviderText = provider;
    o.OAuthClientId = ini.ReadString(section, "OAuthClientId", "");
    o.OAuthClientSecret = ini.ReadString(section, "OAuthClientSecret", "");
    o.OAuthAuthUrl = ini.ReadString(section, "OAuthAuthUrl", "");
    o.OAuthTokenUrl = ini.ReadString(section, "OAuthTokenUrl", "");
    o.OAuthDeviceUrl = ini.ReadString(section, "OAuthDeviceUrl", "");
    o.OAuthScope = ini.ReadString(section, "OAuthScope", "");
    o.TokenCommand = ini.ReadString(section, "TokenCommand", "");
    return o;
}

void WriteAccountOptions(IniFile& file, std::string_view section, const AccountOptions& o) {
    const std::string protocol = ProtocolKeyText(o);
    WriteKey(file, section, "Protocol", protocol, o.Protocol == MailProtocol::Pop3,
             [&](const std::string& stored) {
                 // Every unrecognised text reads as Unknown, so for Unknown the stored text must
                 // also equal the kept one: stored "7" with kept "9" is rewritten.
                 return ProtocolOf(stored) == o.Protocol &&
                        (o.Protocol != MailProtocol::Unknown || stored == protocol);
             });
    const std::vector<std::string> defaultFolders{std::string(kDefaultFolder)};
    // Lists are compared after parsing, so a stored "a, b" for the list {a, b} is not rewritten.
    WriteKey(file, section, "Folders", FormatFolders(o.Folders), o.Folders == defaultFolders,
             [&](const std::string& stored) { return ParseFolders(stored) == o.Folders; });
    WriteKey(file, section, "Count", o.CountAll ? "1" : "0", !o.CountAll,
             [&](const std::string& stored) { return (stored == "1") == o.CountAll; });
    WriteKey(file, section, "Push", o.Push ? "1" : "0", o.Push,
             [&](const std::string& stored) { return (stored != "0") == o.Push; });
    const std::string method = MethodKeyText(o);
    WriteKey(file, section, "Auth", method, o.Auth == SignInMethod::Password, [&](const std::string& stored) {
        return MethodOf(stored) == o.Auth && (o.Auth != SignInMethod::Unknown || stored == method);
    });
    const std::string provider = ProviderKeyText(o);
    WriteKey(file, section, "OAuthProvider", provider, o.Provider == OAuthProviderId::None,
             [&](const std::string& stored) {
                 return ProviderOf(stored) == o.Provider &&
                        (o.Provider != OAuthProviderId::Unknown || stored == provider);
             });
    WriteText(file, section, "OAuthClientId", o.OAuthClientId);
    WriteText(file, section, "OAuthClientSecret", o.OAuthClientSecret);
    WriteText(file, section, "OAuthAuthUrl", o.OAuthAuthUrl);
    WriteText(file, section, "OAuthTokenUrl", o.OAuthTokenUrl);
    WriteText(file, section, "OAuthDeviceUrl", o.OAuthDeviceUrl);
    WriteText(file, section, "OAuthScope", o.OAuthScope);
    WriteText(file, section, "TokenCommand", o.TokenCommand);
}

std::vector<std::string> ParseFolders(std::string_view text) {
    std::vector<std::string> names;
    size_t i = 0;
    // The test is <= so that empty text or a trailing comma still makes one pass; each pass ends
    // with i past its comma.
    while (i <= text.size()) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
        std::string name;
        if (i < text.size() && text[i] == '"') {
            // Quoted: everything up to the closing quote, "" for a quote;
            // what follows it up to the next comma is added as written.
            for (++i; i < text.size(); ++i) {
                if (text[i] != '"') {
                    name += text[i];
                } else if (i + 1 < text.size() && text[i + 1] == '"') {
                    name += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            // The comma search starts after the closing quote, so commas inside quotes never
            // split; `"a,b",c` gives {"a,b", "c"}.
            const size_t comma = std::min(text.find(',', i), text.size());
            name += Trim(text.substr(i, comma - i));
            i = comma;
        } else {
            const size_t comma = std::min(text.find(',', i), text.size());
            name = Trim(text.substr(i, comma - i));
            i = comma;
        }
        // Empty names, between two commas or a quoted "", are dropped.
        if (!name.empty()) names.push_back(std::move(name));
        ++i;  // past the comma (or the end)
    }
    // A list that yields no name becomes the single default folder.
    if (names.empty()) names.emplace_back(kDefaultFolder);
    return names;
}

std::string FormatFolders(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ',';
        // A name that is empty, holds a comma, starts with a quote or starts or ends with a blank
        // or control byte is quoted, inner quotes doubled, so ParseFolders reads it back: " a" is
        // written as "\" a\"".
        const bool quote = name.empty() || name.find(',') != std::string::npos || name.front() == '"' ||
                           static_cast<unsigned char>(name.front()) <= ' ' ||
                           static_cast<unsigned char>(name.back()) <= ' ';
        if (!quote) {
            text += name;
            continue;
        }
        text += '"';
        for (char c : name) {
            if (c == '"') text += '"';
            text += c;
        }
        text += '"';
    }
    return text;
}

int32_t DefaultPort(MailProtocol protocol, int32_t security) {
    const bool tls = security == kTlsSecurity;
    // IMAP gets 993 over TLS and 143 otherwise; every other protocol, Unknown included, gets 995
    // or 110.
    if (protocol == MailProtocol::Imap) return tls ? 993 : 143;
    return tls ? 995 : 110;
}

int32_t MissingPortDefault(MailProtocol protocol, int32_t security) {
    // POP3 and Unknown get 110 whatever the security; only IMAP follows the TLS choice.
    return protocol == MailProtocol::Imap ? DefaultPort(protocol, security) : 110;
}

std::string FollowDefaultPort(std::string_view port, MailProtocol from, MailProtocol to, int32_t security) {
    const std::string plain = std::to_string(DefaultPort(from, 0));
    const std::string tls = std::to_string(DefaultPort(from, kTlsSecurity));
    // Only a port still at one of the old protocol's defaults follows the change: "110" from POP3
    // to IMAP with TLS gives "993", while "2110" or "0110" stays as written.
    if (port == plain || port == tls) return std::to_string(DefaultPort(to, security));
    return std::string(port);
}

std::string ProviderKeyText(const AccountOptions& options) {
    switch (options.Provider) {
        case OAuthProviderId::None:
            // None is empty, which WriteKey treats as the default and leaves out of a file without
            // the key.
            return {};
        case OAuthProviderId::Google:
            return "google";
        case OAuthProviderId::Microsoft:
            return "microsoft";
        case OAuthProviderId::Custom:
            return "custom";
        case OAuthProviderId::Unknown:
            break;
    }
    return options.ProviderText;
}

OAuthEndpoints BuiltInEndpoints(OAuthProviderId provider, MailProtocol protocol) {
    // Google's scope is the same for both protocols; Microsoft's depends on the protocol and adds
    // offline_access. Custom, None and Unknown get empty endpoints.
    if (provider == OAuthProviderId::Google)
        return {"https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
                "https://oauth2.googleapis.com/device/code", "https://mail.google.com/"};
    if (provider == OAuthProviderId::Microsoft) {
        const std::string base = "https://login.microsoftonline.com/common/oauth2/v2.0/";
        const std::string scope = protocol == MailProtocol::Imap
                                      ? "https://outlook.office.com/IMAP.AccessAsUser.All"
                                      : "https://outlook.office.com/POP.AccessAsUser.All";
        return {base + "authorize", base + "token", base + "devicecode", scope + " offline_access"};
    }
    return {};
}

std::string AccountOptionsError(const AccountOptions& options) {
    // Checked in order, the first problem winning; a password account passes whatever provider it
    // names. Empty means no problem.
    if (options.Protocol == MailProtocol::Unknown) return std::string(kUnknownProtocolError);
    if (options.Auth == SignInMethod::Unknown) return std::string(kUnknownSignInMethodError);
    if (options.Auth == SignInMethod::OAuth2 &&
        (options.Provider == OAuthProviderId::Unknown || options.Provider == OAuthProviderId::None))
        return std::string(kUnknownSignInProviderError);
    return {};
}

bool ResolveOAuthEndpoints(const AccountOptions& options, OAuthEndpoints& endpoints, std::string& error) {
    // Cleared first, so a failure never leaves earlier endpoints behind.
    endpoints = {};
    error = AccountOptionsError(options);
    // A valid password account gives false with an empty error, so a caller tells failure from no
    // OAuth by the error.
    if (!error.empty() || options.Auth != SignInMethod::OAuth2) return false;
    OAuthEndpoints found = BuiltInEndpoints(options.Provider, options.Protocol);
    if (options.Provider == OAuthProviderId::Custom)
        found = {options.OAuthAuthUrl, options.OAuthTokenUrl, options.OAuthDeviceUrl, options.OAuthScope};
    // The device address may be empty; client id, authorisation and token addresses and scope are
    // required.
    if (options.OAuthClientId.empty() || found.AuthUrl.empty() || found.TokenUrl.empty() ||
        found.Scope.empty()) {
        error = kSignInIncompleteError;
        return false;
    }
    for (const std::string* url : {&found.AuthUrl, &found.TokenUrl, &found.DeviceUrl}) {
        // An empty device address passes this check; each non-empty address must satisfy
        // CheckEndpoint.
        if (HasEndpointProblem(*url)) {
            error = kSignInAddressError;
            return false;
        }
    }
    endpoints = std::move(found);
    return true;
}

}  // namespace moltbell
