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
#include <string>
#include <vector>

#include "settings/password_keyring.h"
#include "settings/settings_files.h"

namespace moltbell {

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

}  // namespace moltbell
