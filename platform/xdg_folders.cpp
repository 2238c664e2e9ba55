/*
 * Works out the XDG base folders from the environment and creates a user folder with its missing
 * parents. A variable that is unset, empty or not absolute falls back to a path under the home
 * folder. The data search list is split into its absolute entries. Each call reads the environment
 * again, so there is no shared state.
 */
#include "platform/xdg_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace moltbell {

namespace {

// The variable's value when it is an absolute path, else nothing.
std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // An empty result is how callers know to use the default, so a relative value such as "cfg"
    // counts as unset.
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

fs::path Home() {
    const char* home = std::getenv("HOME");
    // With HOME unset or empty, the base is "/", so XdgConfigHome gives "/.config".
    return (home != nullptr && *home != '\0') ? fs::path(home) : fs::path("/");
}

}  // namespace

fs::path XdgConfigHome() {
    std::string value = AbsoluteEnv("XDG_CONFIG_HOME");
    return value.empty() ? Home() / ".config" : fs::path(value);
}

fs::path XdgDataHome() {
    std::string value = AbsoluteEnv("XDG_DATA_HOME");
    return value.empty() ? Home() / ".local" / "share" : fs::path(value);
}

fs::path XdgCacheHome() {
    std::string value = AbsoluteEnv("XDG_CACHE_HOME");
    return value.empty() ? Home() / ".cache" : fs::path(value);
}

fs::path XdgStateHome() {
    std::string value = AbsoluteEnv("XDG_STATE_HOME");
    return value.empty() ? Home() / ".local" / "state" : fs::path(value);
}

std::vector<fs::path> XdgDataDirs() {
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string list = (value != nullptr && *value != '\0') ? value : "/usr/local/share/:/usr/share/";
    std::vector<fs::path> folders;
    size_t start = 0;
    // Using <= also visits an empty entry after a trailing colon. After the last entry, end equals
    // size, so start becomes size+1 and the loop stops. For example, "/a::/b:" yields "/a" and
    // "/b".
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/') folders.emplace_back(entry);
        start = end + 1;
    }
    return folders;
}

bool MakeUserFolders(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    // Parents are created first, stopping at "/", whose parent is itself, or at a relative path
    // with no parent.
    if (folder.has_parent_path() && folder.parent_path() != folder && !MakeUserFolders(folder.parent_path()))
        return false;
    // EEXIST is allowed through because the next line decides: an existing plain file at that path
    // still returns false.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return fs::is_directory(folder, ec);
}

}  // namespace moltbell
