/*
 * Carries out the header's save order in two halves: the Begin functions touch only the keyring
 * and return a plan, and the Write and Finish functions later apply that plan to "Account.ini" and
 * drop keyring entries. ReadKeyringPasswords fills the dialog from the keyring. It records in each
 * DialogKeyringRow the key it read (LoadedKey) and whether the read failed. BeginKeyringSave uses
 * both to decide which entries stay, which are rewritten and which become stale. Tokens take the
 * same path through TokenSavePlan.
 */
#include "settings/keyring_save.h"

#include <algorithm>

#include "platform/ini_document.h"
#include "platform/ini_file.h"

namespace moltbell {

namespace {

// A port the dialog cannot convert throws IntegerConvertError here, and BeginKeyringSave passes it
// on before anything is written.
std::string RowKey(const DialogAccountRow& row) {
    return KeyringKey(row.User, row.Host, DialogTextToInteger(row.Port));
}

// An unread row whose entry stays where it is needs nothing of the keyring.
bool KeepsItsEntry(const DialogKeyringRow& row, bool on, const std::string& key) {
    // This holds only while the keyring stays on: when it is turned off, an unread password must
    // be fetched so that it can go into the file.
    return on && row.PasswordUnread && key == row.LoadedKey;
}

// The password of a row the dialog could not read when it opened.
std::string ReadUnread(const DialogKeyringRow& row, TPasswordKeyring& keyring) {
    std::string password;
    if (keyring.Read(row.LoadedKey, password) == KeyringRead::Unavailable) throw KeyringUnavailableError();
    return password;
}

}  // namespace

void ReadKeyringPasswords(DialogSettings& settings, TPasswordKeyring& keyring) {
    for (size_t n = 0; n < settings.Accounts.size(); ++n) {
        DialogAccountRow& row = settings.Accounts[n];
        DialogKeyringRow& entry = settings.KeyringRows[n];
        // A port that cannot be converted falls back to kDefaultPort, so opening the dialog never
        // throws here, unlike RowKey at save time.
        int32_t port = kDefaultPort;
        try {
            port = DialogTextToInteger(row.Port);
        } catch (const IntegerConvertError&) {
        }
        const std::string key = KeyringKey(row.User, row.Host, port);
        std::string password;
        switch (keyring.Read(key, password)) {
        case KeyringRead::Found:
            row.Password = password;
            settings.KeptPass[n].clear();  // the keyring's password is the row's
            entry.LoadedKey = key;
            break;
        case KeyringRead::Missing:
            // A password still in the file (a move that stopped half-way)
            // stays the row's password.
            break;
        case KeyringRead::Unavailable:
            row.Password.clear();
            settings.KeptPass[n].clear();  // read from the keyring when the save needs it
            entry.LoadedKey = key;
            // BeginKeyringSave reads this row later only if its key changed or the keyring is
            // turned off.
            entry.PasswordUnread = true;
            break;
        }
    }
}

KeyringSavePlan BeginKeyringSave(const DialogSettings& settings, bool wasOn, TPasswordKeyring* keyring) {
    KeyringSavePlan plan;
    const bool on = settings.Keyring;
    for (size_t n = 0; n < settings.Accounts.size(); ++n) {
        plan.Passwords[n] = settings.Accounts[n].Password;
        plan.PassKept[n] = !settings.KeptPass[n].empty();
    }
    // With the keyring off both before and after, the plan is the dialog's passwords as they
    // stand, and `keyring` may be null.
    if (!on && !wasOn) return plan;
    if (keyring == nullptr) throw KeyringUnavailableError();

    std::array<std::string, kAccountSlotCount> keys;
    for (size_t n = 0; n < keys.size(); ++n) keys[n] = RowKey(settings.Accounts[n]);
    std::vector<std::string> kept;  // entries that still hold an account's password
    for (size_t n = 0; n < keys.size(); ++n) {
        const DialogKeyringRow& row = settings.KeyringRows[n];
        if (KeepsItsEntry(row, on, keys[n])) {
            kept.push_back(keys[n]);
            continue;
        }
        // This read is also needed when the keyring is turned off, because the password then goes
        // into the file.
        if (row.PasswordUnread) plan.Passwords[n] = ReadUnread(row, *keyring);
        // An empty password is not written and its key is not kept, so the row's old entry becomes
        // stale and is removed.
        if (!on || plan.Passwords[n].empty()) continue;
        if (!keyring->Write(keys[n], plan.Passwords[n])) throw KeyringUnavailableError();
        kept.push_back(keys[n]);
    }
    for (const DialogKeyringRow& row : settings.KeyringRows) {
        // Example: for a row whose host changed, the password is written under the new key and the
        // key it was loaded from goes into StaleKeys; turning the keyring off keeps nothing, so
        // every loaded key becomes stale.
        const bool stillUsed = std::find(kept.begin(), kept.end(), row.LoadedKey) != kept.end();
        if (!row.LoadedKey.empty() && !stillUsed) plan.StaleKeys.push_back(row.LoadedKey);
    }
    // Only a save with the keyring on both before and after writes "Pass" empty in step 2;
    // switching it on keeps the stored form until step 4.
    plan.FileKeepsPasswords = !on || !wasOn;
    plan.EmptyPassAfterwards = on && !wasOn;
    return plan;
}

void FinishKeyringSave(IniFile& accounts, const KeyringSavePlan& plan, TPasswordKeyring* keyring) {
    if (plan.EmptyPassAfterwards) {
        for (int n = 0; n < kAccountSlotCount; ++n)
            if (!plan.PassKept[static_cast<size_t>(n)]) accounts.WriteString(AccountSection(n), "Pass", "");
    }
    if (keyring == nullptr) return;
    for (const std::string& key : plan.StaleKeys) keyring->Remove(key);
}

namespace {

// The key the account of `section` has in `before`; empty for a slot without
// a host and a user.
std::string StoredTokenKey(const IniDocument& before, const std::string& section) {
    const std::string host = before.ReadString(section, "Host", "");
    const std::string user = before.ReadString(section, "User", "");
    if (host.empty() && user.empty()) return {};
    // A missing Port gets the same default the account is read with, so the key matches the one
    // the account used.
    const int32_t port = before.ReadInteger(
        section, "Port",
        MissingPortDefault(ReadAccountOptions(before, section).Protocol, ReadSecurity(before, section)));
    return OAuthKeyringKey(user, host, port);
}

}  // namespace

TokenSavePlan BeginTokenSave(const IniDocument& before, bool fileTokensUsable, const DialogSettings& settings,
                             bool wasOn, TPasswordKeyring* keyring) {
    TokenSavePlan plan;
    const bool on = settings.Keyring;
    if (!on && !wasOn) return plan;
    std::array<TokenOwner, kAccountSlotCount> owners;
    for (size_t n = 0; n < owners.size(); ++n) {
        const DialogAccountRow& row = settings.Accounts[n];
        const std::string section = AccountSection(static_cast<int>(n));
        const std::string oldKey = StoredTokenKey(before, section);
        const std::string newKey = row.Host.empty() && row.User.empty()
                                       ? std::string()
                                       : OAuthKeyringKey(row.User, row.Host, DialogTextToInteger(row.Port));
        // Read where the token is, written where the account will look.
        owners[n] = {section, wasOn ? oldKey : newKey};
        // This applies only while the keyring stays on; a switch moves the tokens through
        // BeginTokenMove instead.
        if (on && wasOn && !oldKey.empty() && !newKey.empty() && oldKey != newKey) {
            if (keyring == nullptr) throw KeyringUnavailableError();
            std::string token;
            const KeyringRead read = keyring->Read(oldKey, token);
            if (read == KeyringRead::Unavailable) throw KeyringUnavailableError();
            // With no token under the old key there is nothing to move and nothing to remove.
            if (read == KeyringRead::Missing) continue;
            std::string there;
            const KeyringRead target = keyring->Read(newKey, there);
            if (target == KeyringRead::Unavailable) throw KeyringUnavailableError();
            // A token already under the new key wins, and the old key is removed in step 4 either
            // way.
            if (target == KeyringRead::Missing && !keyring->Write(newKey, token))
                throw KeyringUnavailableError();
            plan.OldKeys.push_back(oldKey);
        }
    }
    // Switching on with a file whose tokens cannot be used leaves them in the file and moves
    // nothing.
    if (on && !wasOn && !fileTokensUsable) return plan;
    if (on != wasOn) plan.Move = BeginTokenMove(before, owners, wasOn, on, keyring);
    return plan;
}

void WriteTokenSave(IniFile& accounts, const TokenSavePlan& plan) {
    if (plan.Move) WriteTokensForSave(accounts, *plan.Move);
}

void FinishTokenSave(IniFile& accounts, const TokenSavePlan& plan, TPasswordKeyring* keyring) {
    if (plan.Move) FinishTokenMove(accounts, *plan.Move, keyring);
    if (keyring == nullptr) return;
    for (const std::string& key : plan.OldKeys) keyring->Remove(key);
}

}  // namespace moltbell
