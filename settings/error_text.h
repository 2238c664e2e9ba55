#pragma once

// Error texts the user reads (an account's error line, a refusal, a TLS or
// keyring failure) are written in English in the code and translated through
// the language file's section "Errors", keyed by the English text itself:
//
//     [Errors]
//     Login Error=ログインエラー
//
// A text the file does not name, or a missing file, stays English. Texts
// that carry a server's own words never match a key and stay as they came.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/ini_document.h"

namespace moltbell {

inline constexpr std::string_view kErrorsSection = "Errors";

// An account's settings that keep it from contacting anyone
// (settings/account_options.h), and an OAuth2 account whose refresh token
// was refused: it waits for the user to sign in again.
inline constexpr std::string_view kUnknownProtocolError = "Unknown protocol";
inline constexpr std::string_view kUnknownSignInMethodError = "Unknown sign-in method";
inline constexpr std::string_view kUnknownSignInProviderError = "Unknown sign-in provider";
inline constexpr std::string_view kSignInRequiredError = "Sign-in required";
inline constexpr std::string_view kSignInIncompleteError = "Sign-in settings incomplete";
inline constexpr std::string_view kSignInAddressError = "Sign-in address not allowed";

// Reads the language file once; each call then translates one text.
class TErrorTexts {
public:
    TErrorTexts(const std::filesystem::path& programFolder, std::string_view languageName);

    std::string Translate(std::string_view english) const;

private:
    IniDocument file_;
};

// One text, reading the language file for it.
std::string TranslateErrorText(const std::filesystem::path& programFolder, std::string_view languageName,
                               std::string_view english);

}  // namespace moltbell
