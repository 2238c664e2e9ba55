#pragma once

// Where an OAuth2 account's refresh token is kept: like its password, in the
// desktop's keyring when "Keyring" is on (service "Moltbell", key
// "oauth:user@host:port"), otherwise in "Account.ini" in the password's
// stored form (settings/password_scramble.h).
//
// In the file: the stored form takes three characters per character of the
// token, and an INI value is cut at kIniMaxValueLength (2047) characters, so
// the stored form is split over numbered keys of the account's section:
// "Token" holds its first kTokenPieceLength characters, "Token1" the next,
// then "Token2" and on. A reader joins them up to the first missing or empty
// key. A token of up to kMaxRefreshTokenBytes (8 KiB) fits in 13 keys.
//
// Switching "Keyring" moves the tokens with the passwords, in the order that
// keeps every token reachable if a step fails (settings/keyring_save.h):
//
//   1. BeginTokenMove, before any file changes: every token is read from
//      where it is now and, in keyring mode, written to the keyring. A
//      keyring that cannot be read or written stops the save.
//   2. WriteTokensForSave with the other writes of "Account.ini": the file
//      keeps the tokens while it is still where the watcher looks (keyring
//      off, or being switched on).
//   3. "Keyring" is written.
//   4. FinishTokenMove: after switching on, the file's tokens are removed;
//      after switching off, the keyring's entries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/password_keyring.h"
#include "settings/settings_files.h"

namespace moltbell {

class IniDocument;
class IniFile;

inline constexpr std::string_view kTokenKey = "Token";
// The stored form's characters in each key: a whole number of three-character
// groups, below the INI value limit.
inline constexpr size_t kTokenPieceLength = 2043;
inline constexpr size_t kMaxRefreshTokenBytes = 8192;

// "oauth:user@host:port".
std::string OAuthKeyringKey(std::string_view user, std::string_view host, int32_t port);

// The refresh token "Account.ini" holds for `section`; empty when none (or
// when it does not decode).
std::string ReadFileToken(const IniDocument& accounts, std::string_view section);
// Stores `token` in `section` (an empty token removes it), emptying keys of a
// longer token before. Throws std::invalid_argument for a token longer than
// kMaxRefreshTokenBytes or one holding a blank or control character (which
// the stored form cannot keep), before anything is written; IniWriteError
// when the file cannot be written.
void WriteFileToken(IniFile& accounts, std::string_view section, std::string_view token);

// One account's place for the move: its section and its keyring key.
struct TokenOwner {
    std::string Section;     // "[AccountN]"
    std::string KeyringKey;  // OAuthKeyringKey of the account as saved
};

struct TokenMovePlan {
    bool FileKeepsTokens = true;       // step 2 writes them
    bool EmptyFileAfterwards = false;  // step 4 removes them from the file
    bool RemoveFromKeyring = false;    // step 4 removes the keyring's entries
    std::array<std::string, kAccountSlotCount> Tokens;
    std::array<TokenOwner, kAccountSlotCount> Owners;
};

// Step 1. `wasOn` is "Keyring" as saved now, `on` as it will be. Throws
// KeyringUnavailableError before anything is written.
TokenMovePlan BeginTokenMove(const IniDocument& accounts,
                             const std::array<TokenOwner, kAccountSlotCount>& owners, bool wasOn, bool on,
                             TPasswordKeyring* keyring);
// Step 2.
void WriteTokensForSave(IniFile& accounts, const TokenMovePlan& plan);
// Step 4, once "Keyring" is written. An entry the keyring refuses to drop is
// left in it.
void FinishTokenMove(IniFile& accounts, const TokenMovePlan& plan, TPasswordKeyring* keyring);

}  // namespace moltbell
