#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace

std::string PrivateTempFolderPath() {
    std::string tmp = Environment("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
    return tmp + "/moltbell-" + std::to_string(::getuid());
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
    std::string folder = PrivateTempFolderPath();
    return EnsurePrivateFolder(folder) ? folder : std::string();
}

}  // namespace moltbell
