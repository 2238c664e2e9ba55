#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/xdg_folders.h"

namespace moltbell {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// $XDG_RUNTIME_DIR is made by the login manager, 0700 and the user's; a
// value that is relative, missing or open to others is not used.
bool UsableRuntimeDir(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The host name as one safe path component.
std::string HostNameComponent() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    std::string host = name;
    for (char& c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) c = '_';
    }
    return host;
}

}  // namespace

std::string PrivateRuntimeFolderPath() {
    return (XdgCacheHome() / "moltbell" / ("run-" + HostNameComponent())).string();
}

bool EnsurePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // Opened without following a link, then checked through the descriptor:
    // what is checked is what is narrowed, whatever happens to the name.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
    if (ok && (info.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

std::string UserRuntimeFolder() {
    std::string runtime = Environment("XDG_RUNTIME_DIR");
    while (runtime.size() > 1 && runtime.back() == '/') runtime.pop_back();
    if (UsableRuntimeDir(runtime)) return runtime;
    const std::filesystem::path folder = PrivateRuntimeFolderPath();
    // The folders above are the user's own (made 0700 when missing, as the
    // XDG standard asks); the last one is checked whatever it is.
    if (!MakeUserFolders(folder.parent_path())) return std::string();
    return EnsurePrivateFolder(folder.string()) ? folder.string() : std::string();
}

}  // namespace moltbell
