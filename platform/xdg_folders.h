#pragma once

// The XDG base folders (freedesktop.org "XDG Base Directory"): where a
// user's settings and data go, and where installed data is looked up. A
// variable that is unset, empty or not an absolute path is ignored and its
// default used, as the standard says.

#include <filesystem>
#include <vector>

namespace moltbell {

// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path XdgConfigHome();
// $XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path XdgDataHome();
// $XDG_CACHE_HOME, else $HOME/.cache.
std::filesystem::path XdgCacheHome();
// $XDG_STATE_HOME, else $HOME/.local/state.
std::filesystem::path XdgStateHome();
// The entries of $XDG_DATA_DIRS in order, else /usr/local/share and /usr/share.
std::vector<std::filesystem::path> XdgDataDirs();

// Creates `folder` and each missing folder above it with mode 0700 (the mode
// the standard asks of the folders it names); an existing folder is left as
// it is. True when `folder` is then a folder.
bool MakeUserFolders(const std::filesystem::path& folder);

}  // namespace moltbell
