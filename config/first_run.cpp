#include "config/first_run.h"

#include <system_error>

#include "platform/ini_file.h"
#include "settings/settings_files.h"

namespace moltbell {

// Anything standing under the main file's name (a folder, a link) counts as
// an existing file: only a folder without it is a new one.
bool IsFirstRun(const std::filesystem::path& settingsFolder) {
    std::error_code error;
    const std::filesystem::file_status main =
        std::filesystem::symlink_status(MainFilePath(settingsFolder), error);
    if (std::filesystem::exists(main)) return false;
    // Only the keys that say whether a slot is in use; the passwords are not read.
    const IniDocument accounts = IniFile(AccountFilePath(settingsFolder)).Load();
    for (int slot = 0; slot < kAccountSlotCount; ++slot) {
        const std::string section = AccountSection(slot);
        if (accounts.ReadBool(section, "Check", false) && !accounts.ReadString(section, "Host", "").empty())
            return false;
    }
    return true;
}

}  // namespace moltbell
