#pragma once

// What an account slot of "Account.ini" says beyond its server and login:
// the protocol (POP3 or IMAP) with IMAP's folders, count and push, and the
// sign-in (password or OAuth2) with the OAuth2 provider and its client.
//
//   Protocol           0 POP3 (default), 1 IMAP; anything else: unknown
//   Folders            IMAP folders, "," between them (default INBOX)
//   Count              0 unseen messages (default), 1 all; anything else: 0
//   Push               1 IDLE where offered (default), 0 the interval only;
//                      anything else: 1
//   Auth               0 password (default), 1 OAuth2; anything else: unknown
//   OAuthProvider      google, microsoft or custom (letter case ignored)
//   OAuthClientId, OAuthClientSecret
//   OAuthAuthUrl, OAuthTokenUrl, OAuthDeviceUrl, OAuthScope   (custom only)
//   TokenCommand       a command whose first line of output is an access token
//
// A missing or empty key means its default. The dialog writes a key only when
// its value differs from the default or the key is already in the file, and
// leaves a stored value alone that already reads as the value to write, so a
// file without these keys stays without them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

class IniDocument;
class IniFile;

enum class MailProtocol { Pop3, Imap, Unknown };
enum class SignInMethod { Password, OAuth2, Unknown };
// None: no provider named (the key is missing or empty).
enum class OAuthProviderId { None, Google, Microsoft, Custom, Unknown };

inline constexpr std::string_view kDefaultFolder = "INBOX";

struct AccountOptions {
    MailProtocol Protocol = MailProtocol::Pop3;
    // The stored text of a protocol, sign-in method or provider the program
    // does not know: written back as it was unless the user chooses another.
    std::string ProtocolText;
    std::vector<std::string> Folders{std::string(kDefaultFolder)};
    bool CountAll = false;  // "Count": all messages rather than the unseen ones
    bool Push = true;
    SignInMethod Auth = SignInMethod::Password;
    std::string AuthText;
    OAuthProviderId Provider = OAuthProviderId::None;
    std::string ProviderText;
    std::string OAuthClientId;
    std::string OAuthClientSecret;
    std::string OAuthAuthUrl;
    std::string OAuthTokenUrl;
    std::string OAuthDeviceUrl;
    std::string OAuthScope;
    std::string TokenCommand;

    bool operator==(const AccountOptions&) const = default;
};

// The keys of one "[AccountN]" section; never fails.
AccountOptions ReadAccountOptions(const IniDocument& ini, std::string_view section);
// Writes the keys after "Security" and "CertSha256", by the rule above.
void WriteAccountOptions(IniFile& file, std::string_view section, const AccountOptions& options);

// "Folders" as the user writes it: names separated by ",", each trimmed,
// empty ones skipped; a name in double quotes may hold commas and blanks at
// its ends, and "" inside the quotes stands for one quote. No name at all
// gives the single folder INBOX.
std::vector<std::string> ParseFolders(std::string_view text);
// The inverse: ParseFolders(FormatFolders(names)) == names for any list of
// non-empty names.
std::string FormatFolders(const std::vector<std::string>& names);

// The port an account uses when none is stored, and the one the dialog fills
// in: POP3 110 (995 with TLS, Security=2), IMAP 143 (993 with TLS).
int32_t DefaultPort(MailProtocol protocol, int32_t security);
// The port read for a missing or unreadable "Port": IMAP's default by its
// security; POP3 (and an unknown protocol) 110 as always.
int32_t MissingPortDefault(MailProtocol protocol, int32_t security);

// The port the dialog shows once the protocol or the security changed to
// `to` and `security`: a port that was one of the usual ports of `from`
// (with or without TLS) becomes the usual one of the new choice; a port the
// user typed otherwise stays as it is.
std::string FollowDefaultPort(std::string_view port, MailProtocol from, MailProtocol to, int32_t security);

// The provider's key value ("google", ...); empty for None, the stored text
// for Unknown.
std::string ProviderKeyText(const AccountOptions& options);

// The endpoints and scope a sign-in uses.
struct OAuthEndpoints {
    std::string AuthUrl;
    std::string TokenUrl;
    std::string DeviceUrl;  // empty: the provider has no device grant here
    std::string Scope;      // sent exactly as it is
};

// The built-in providers' endpoints (Microsoft's "common" tenant) and scopes;
// Microsoft's scope follows the protocol and asks for offline_access.
OAuthEndpoints BuiltInEndpoints(OAuthProviderId provider, MailProtocol protocol);

// Why an account may not contact anyone, as its error line says it (English,
// translated through the language file's "Errors"), or empty when it may:
// an unknown protocol, an unknown sign-in method, and for OAuth2 an unknown
// or missing provider. Checked in that order.
std::string AccountOptionsError(const AccountOptions& options);

// The endpoints of an OAuth2 account: the built-in provider's, or for
// "custom" its own URLs and scope. False with `error` set when the account
// cannot sign in: AccountOptionsError, a missing client id, a custom
// provider without an authorization or token URL or scope, or an address
// that is neither https nor http on a loopback host. False with `error`
// empty for an account that signs in with its password.
bool ResolveOAuthEndpoints(const AccountOptions& options, OAuthEndpoints& endpoints, std::string& error);

}  // namespace moltbell
