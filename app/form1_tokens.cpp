// OAuth2 accounts' refresh tokens on the window's side: read with each check
// from where they are stored (the keyring, in the same chain of reads as the
// passwords, or "Account.ini"), and a token the provider replaced during a
// check stored back where the old one was.

#include <QTimer>
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "app/form1.h"
#include "desktop/keyring.h"
#include "platform/ini_file.h"
#include "settings/settings_files.h"
#include "settings/token_store.h"

namespace moltbell {

namespace {

bool SignsInWithOAuth(const TCheckSlot& slot) {
    return slot.Options.Auth == SignInMethod::OAuth2;
}

void Forget(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

std::string TForm1::TokenOwnerKey(int slot) const {
    const size_t n = static_cast<size_t>(slot);
    return OAuthKeyringKey(Users[n], Hosts[n], Ports[n]);
}

std::vector<std::string> TForm1::TokenKeyringKeys(const std::vector<TCheckSlot>& used) const {
    std::vector<std::string> keys;
    for (const TCheckSlot& slot : used)
        if (SignsInWithOAuth(slot)) keys.push_back(TokenOwnerKey(slot.Slot));
    return keys;
}

// Each OAuth2 account's refresh token for this check. With the keyring on,
// its entries follow the passwords' in `keyring` (TokenKeyringKeys); a
// keyring that could not be read fails the account as for a password. A
// token renewed by a check and not stored yet is the account's token.
void TForm1::AddRefreshTokens(const std::vector<TCheckSlot>& used, const TKeyringReads* keyring,
                              std::vector<TSlotInput>& inputs) const {
    std::optional<IniDocument> file;
    size_t entry = used.size();
    for (size_t i = 0; i < used.size() && i < inputs.size(); ++i) {
        if (!SignsInWithOAuth(used[i])) continue;
        TSlotInput& input = inputs[i];
        const size_t at = entry++;
        if (!input.Failure.empty()) continue;
        const auto unsaved = unsavedTokens_.find(used[i].Slot);
        if (unsaved != unsavedTokens_.end() && unsaved->second.Key == TokenOwnerKey(used[i].Slot)) {
            input.RefreshToken = unsaved->second.Token;
            continue;
        }
        if (KeyringEnabled) {
            if (keyring == nullptr || at >= keyring->Entries().size()) continue;
            const TKeyringReads::Entry& read = keyring->Entries()[at];
            if (read.Read == KeyringRead::Found) input.RefreshToken = read.Password;
            if (read.Read == KeyringRead::Unavailable) input.Failure = kKeyringUnavailableText;
            // A missing entry: the file may still hold the token (a move that
            // stopped half-way), as it may a password.
            if (read.Read != KeyringRead::Missing) continue;
        }
        if (!file) {
            FilePrivacy privacy = FilePrivacy::Private;
            file = IniFile(AccountFilePath(Folders.Settings), FileAccess::Private).LoadSecrets(privacy);
            if (privacy == FilePrivacy::Exposed) file = IniDocument();
        }
        input.RefreshToken = ReadFileToken(*file, AccountSection(used[i].Slot));
    }
}

// The refresh tokens the provider replaced during the check leave the
// results at once (nothing else keeps them) and are stored after the check
// has been applied.
void TForm1::TakeRefreshTokens(std::vector<TPopCheckResult>& results) {
    for (size_t i = 0; i < results.size(); ++i) TakeRefreshToken(i, results[i]);
    // Also the tokens an earlier check could not store are tried again.
    if (!unsavedTokens_.empty())
        QTimer::singleShot(0, this, [this] { Guarded([this] { StoreRefreshTokens(); }); });
}

// One account's replaced refresh token (of a check or a push update); true
// when there was one. It is stored by StoreRefreshTokens.
bool TForm1::TakeRefreshToken(size_t index, TPopCheckResult& result) {
    if (!checker_) return false;
    const std::vector<TCheckSlot>& used = checker_->Slots();
    std::string& token = result.NewRefreshToken;
    if (token.empty()) return false;
    if (index < used.size()) {
        TUnsavedToken& unsaved = unsavedTokens_[used[index].Slot];
        Forget(unsaved.Token);
        unsaved = {TokenOwnerKey(used[index].Slot), token, false};
    }
    Forget(token);
    return true;
}

// Each renewed token goes where the account's token is kept: the keyring
// (bounded by KeyringTimeoutMs) or "Account.ini" (replaced atomically). A
// token that cannot be stored stays in memory and is used by the next checks
// and tried again after each; its failure is reported once.
void TForm1::StoreRefreshTokens() {
    std::string failure;
    for (auto it = unsavedTokens_.begin(); it != unsavedTokens_.end();) {
        TUnsavedToken& unsaved = it->second;
        // The account changed meanwhile: the token was not its.
        if (it->first < 0 || it->first >= kPollSlotCount || unsaved.Key != TokenOwnerKey(it->first)) {
            Forget(unsaved.Token);
            it = unsavedTokens_.erase(it);
            continue;
        }
        bool stored = false;
        std::string error;
        try {
            if (KeyringEnabled) {
                TDesktopKeyring keyring;
                keyring.TimeoutMs = KeyringTimeoutMs;
                stored = keyring.Write(unsaved.Key, unsaved.Token);
                if (!stored) error = kKeyringUnavailableText;
            } else {
                IniFile accounts(AccountFilePath(Folders.Settings), FileAccess::Private);
                WriteFileToken(accounts, AccountSection(it->first), unsaved.Token);
                stored = true;
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (stored) {
            Forget(unsaved.Token);
            it = unsavedTokens_.erase(it);
            continue;
        }
        if (!unsaved.Reported && failure.empty()) failure = error;
        unsaved.Reported = true;
        ++it;
    }
    if (!failure.empty()) throw std::runtime_error(failure);
}

void TForm1::SignInStored(int slot) {
    if (slot < 0 || slot >= kPollSlotCount || !checker_) return;
    // A token renewed before the sign-in is no longer the account's.
    const auto unsaved = unsavedTokens_.find(slot);
    if (unsaved != unsavedTokens_.end()) {
        Forget(unsaved->second.Token);
        unsavedTokens_.erase(unsaved);
    }
    if (KeyringEnabled) return;  // the next check reads the keyring
    FilePrivacy privacy = FilePrivacy::Private;
    const IniDocument file =
        IniFile(AccountFilePath(Folders.Settings), FileAccess::Private).LoadSecrets(privacy);
    if (privacy == FilePrivacy::Exposed) return;
    checker_->SetRefreshToken(slot, ReadFileToken(file, AccountSection(slot)));
}

}  // namespace moltbell
