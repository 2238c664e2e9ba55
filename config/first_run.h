#pragma once

// A first run: no "Moltbell.ini" yet and no account in use in "Account.ini".
// The widget then opens the configuration dialog on its Accounts page, and
// the dialog offers the first run's choices (automatic checks and the
// Messages menu on); settings files that exist keep their defaults.

#include <filesystem>

namespace moltbell {

// `settingsFolder`: where the two settings files are.
bool IsFirstRun(const std::filesystem::path& settingsFolder);

}  // namespace moltbell
