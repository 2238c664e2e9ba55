#pragma once

// Moving the account passwords between "Account.ini" and the desktop keyring
// when the configuration dialog saves. The order is what keeps every
// password reachable if a step fails:
//
//   1. Before any file changes: in keyring mode every known password is
//      written to the keyring; a password the dialog could not read when it
//      opened is read now if the save needs it. A failure stops the save.
//   2. "Account.ini": "Pass" keeps the stored form while the file is still
//      where the watcher looks (keyring off, or switching it on), else empty.
//   3. "Moltbell.ini", "Keyring" last of all.
//   4. Only then: after switching on, "Pass" is emptied; entries that no
//      account refers to any more are removed from the keyring.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "settings/password_keyring.h"
#include "settings/settings_files.h"
#include "settings/token_store.h"

namespace moltbell {

class IniDocument;
class IniFile;

struct KeyringSavePlan {
    bool FileKeepsPasswords = true;   // step 2 writes the stored form
    bool EmptyPassAfterwards = false;  // step 4 empties "Pass"
    std::array<std::string, kAccountSlotCount> Passwords;  // what "Pass" stands for
    // Rows whose "Pass" keeps a stored form the dialog could not read
    // (DialogSettings::KeptPass): step 4 leaves it.
    std::array<bool, kAccountSlotCount> PassKept{};
    std::vector<std::string> StaleKeys;  // removed in step 4
};

// Fills in the passwords of a dialog loaded in keyring mode. A row whose
// entry cannot be read keeps an empty password marked PasswordUnread.
void ReadKeyringPasswords(DialogSettings& settings, TPasswordKeyring& keyring);

// Step 1. `wasOn` is "Keyring" as the file holds it now. Throws
// IntegerConvertError or KeyringUnavailableError before anything is written.
KeyringSavePlan BeginKeyringSave(const DialogSettings& settings, bool wasOn, TPasswordKeyring* keyring);

// Step 4, once "Keyring" is written. Removing entries is tidying up: an
// entry the keyring refuses to drop is left in it (it is ignored there).
void FinishKeyringSave(IniFile& accounts, const KeyringSavePlan& plan, TPasswordKeyring* keyring);

// The OAuth2 refresh tokens go the same way (settings/token_store.h): when
// "Keyring" is switched they move with the passwords; in keyring mode an
// account whose user, host or port changed takes its token to its new key,
// as its password goes, unless a token is there already (a sign-in made for
// the new account). In the file a token stays in its account's section.
// Nothing else touches a stored token: saving the dialog never loses one.
struct TokenSavePlan {
    std::optional<TokenMovePlan> Move;  // "Keyring" switched
    std::vector<std::string> OldKeys;   // moved to a new key: removed in step 4
};

// Step 1, with BeginKeyringSave. `before` is "Account.ini" as it is now;
// `fileTokensUsable` false (the file is another user's and open to others):
// its tokens stay where they are, as its passwords do. Throws
// KeyringUnavailableError before anything is written.
TokenSavePlan BeginTokenSave(const IniDocument& before, bool fileTokensUsable, const DialogSettings& settings,
                             bool wasOn, TPasswordKeyring* keyring);
// Step 2, after the accounts' keys.
void WriteTokenSave(IniFile& accounts, const TokenSavePlan& plan);
// Step 4.
void FinishTokenSave(IniFile& accounts, const TokenSavePlan& plan, TPasswordKeyring* keyring);

}  // namespace moltbell
