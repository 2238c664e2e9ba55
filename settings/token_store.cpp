/*
 * Keeps OAuth refresh tokens in "Account.ini", split over numbered keys, and moves them between
 * the file and the keyring when "Keyring" changes. BeginTokenMove reads every slot's token once
 * into a TokenMovePlan. Its three flags then tell WriteTokensForSave and FinishTokenMove what to
 * write or remove, so neither of them reads the keyring again. Temporary copies of a secret are
 * overwritten before they are dropped.
 */
#include "settings/token_store.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "platform/ini_document.h"
#include "platform/ini_file.h"
#include "settings/password_scramble.h"

namespace moltbell {
namespace {

// Each piece holds whole three-character groups, so no group is split between two keys, and each
// piece still fits in one INI value.
static_assert(kTokenPieceLength % 3 == 0 && kTokenPieceLength <= kIniMaxValueLength);

// Piece 0 is "Token" itself, then "Token1", "Token2" and on.
std::string PieceKey(size_t n) {
    return n == 0 ? std::string(kTokenKey) : std::string(kTokenKey) + std::to_string(n);
}

// Overwrites the bytes before clearing, so the buffer the string keeps holds no copy of the
// secret.
void Forget(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

std::string OAuthKeyringKey(std::string_view user, std::string_view host, int32_t port) {
    return "oauth:" + KeyringKey(user, host, port);
}

std::string ReadFileToken(const IniDocument& accounts, std::string_view section) {
    std::string stored;
    for (size_t n = 0;; ++n) {
        std::string piece;
        // A missing or empty key ends the token, so the keys emptied after an older, longer token
        // are not joined in.
        if (!accounts.Find(section, PieceKey(n), piece) || piece.empty()) break;
        stored += piece;
        Forget(piece);
    }
    if (stored.empty()) return {};
    std::string token = LoadPassword(stored);
    Forget(stored);
    return token;
}

void WriteFileToken(IniFile& accounts, std::string_view section, std::string_view token) {
    // Both checks come before the first write, so a rejected token leaves the section untouched.
    if (token.size() > kMaxRefreshTokenBytes) throw std::invalid_argument("Refresh token too long");
    for (char c : token)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            throw std::invalid_argument("Invalid character in refresh token");
    std::string stored = token.empty() ? std::string() : StorePassword(token);
    size_t n = 0;
    try {
        // Example: an 8192-byte token, at three stored characters per token character, gives 24576
        // characters: twelve pieces of 2043 and one of 60, in "Token" to "Token12".
        for (size_t at = 0; at < stored.size(); at += kTokenPieceLength, ++n)
            accounts.WriteString(section, PieceKey(n),
                                 std::string_view(stored).substr(at, kTokenPieceLength));
        // The keys of a longer token stored before.
        for (; accounts.ValueExists(section, PieceKey(n)); ++n)
            accounts.WriteString(section, PieceKey(n), "");
    } catch (...) {
        Forget(stored);
        throw;
    }
    Forget(stored);
}

TokenMovePlan BeginTokenMove(const IniDocument& accounts,
                             const std::array<TokenOwner, kAccountSlotCount>& owners, bool wasOn, bool on,
                             TPasswordKeyring* keyring) {
    TokenMovePlan plan;
    plan.Owners = owners;
    // Any move that touches the keyring needs one; without it nothing is read or written.
    if ((wasOn || on) && keyring == nullptr) throw KeyringUnavailableError();
    for (size_t n = 0; n < owners.size(); ++n) {
        // With the keyring off the token is read from the file; with it on, from the keyring, and
        // a slot without a keyring key keeps an empty token.
        if (!wasOn) {
            plan.Tokens[n] = ReadFileToken(accounts, owners[n].Section);
        } else if (!owners[n].KeyringKey.empty() &&
                   keyring->Read(owners[n].KeyringKey, plan.Tokens[n]) == KeyringRead::Unavailable) {
            throw KeyringUnavailableError();
        }
        if (on && !plan.Tokens[n].empty() && !keyring->Write(owners[n].KeyringKey, plan.Tokens[n]))
            throw KeyringUnavailableError();
    }
    // Off to on keeps the file's tokens until step 4 empties them; on to off has step 2 write the
    // file and step 4 clear the keyring; on to on touches neither.
    plan.FileKeepsTokens = !on || !wasOn;
    plan.EmptyFileAfterwards = on && !wasOn;
    plan.RemoveFromKeyring = wasOn && !on;
    return plan;
}

void WriteTokensForSave(IniFile& accounts, const TokenMovePlan& plan) {
    // Only a move out of the keyring has anything to write: otherwise the
    // file holds its tokens already, or holds none.
    if (!plan.FileKeepsTokens || !plan.RemoveFromKeyring) return;
    for (size_t n = 0; n < plan.Tokens.size(); ++n) {
        const TokenOwner& owner = plan.Owners[n];
        if (owner.Section.empty() || plan.Tokens[n].empty()) continue;
        WriteFileToken(accounts, owner.Section, plan.Tokens[n]);
    }
}

void FinishTokenMove(IniFile& accounts, const TokenMovePlan& plan, TPasswordKeyring* keyring) {
    for (size_t n = 0; n < plan.Tokens.size(); ++n) {
        const TokenOwner& owner = plan.Owners[n];
        // Only a section that already has a "Token" key is emptied, so an account that never
        // stored a token gets no new key.
        if (plan.EmptyFileAfterwards && !owner.Section.empty() &&
            accounts.ValueExists(owner.Section, kTokenKey))
            WriteFileToken(accounts, owner.Section, "");
        // Only entries that step 1 found a token for are removed, and Remove's result is not
        // checked.
        if (plan.RemoveFromKeyring && keyring != nullptr && !owner.KeyringKey.empty() &&
            !plan.Tokens[n].empty())
            keyring->Remove(owner.KeyringKey);
    }
}

}  // namespace moltbell
