#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <random>

#include "platform/unique_fd.h"

namespace moltbell {

namespace fs = std::filesystem;

namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

fs::path ResolveLink(const fs::path& file) {
    fs::path target = file;
    std::error_code ec;
    // A bounded walk: a loop of links ends as a refused write, not a hang.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
        fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

constexpr size_t kCopySuffixDigits = 16;

// The name of a new copy: "." + the file's name + "." + 16 hex digits.
fs::path CopyName(const fs::path& target, unsigned long long random) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", random);
    std::string name = ".";
    name += target.filename().string();
    name += suffix;
    return target.parent_path() / name;
}

bool IsCopyName(const std::string& name, const std::string& fileName) {
    const std::string prefix = "." + fileName + ".";
    if (name.size() != prefix.size() + kCopySuffixDigits || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// A fresh, exclusively created file next to `target`; its name starts with a
// dot so that folder listings of the program do not show it.
int CreateTemporary(const fs::path& target, mode_t mode, fs::path& temp) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = CopyName(target, static_cast<unsigned long long>(random()));
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool ReplaceFileAtomically(const fs::path& file, std::string_view bytes, FileAccess access) {
    const fs::path target = ResolveLink(file);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // A file the user made read-only is not to be changed, although the
    // rename would be allowed by the folder.
    if (exists && ::access(target.c_str(), W_OK) != 0) return false;
    mode_t create_mode = access == FileAccess::Private ? 0600 : 0666;

    fs::path temp;
    int raw = CreateTemporary(target, create_mode, temp);
    if (raw < 0) return false;
    UniqueFd fd(raw);
    bool ok = true;
    if (access == FileAccess::Private) {
        ok = ::fchmod(fd.get(), 0600) == 0;
    } else if (exists) {
        ok = ::fchmod(fd.get(), old.st_mode & 07777) == 0;
    }
    if (ok && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Keep the owner when root rewrites a user's settings. Anyone else
        // cannot give a file away; it then stays theirs, with the mode above.
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) errno = 0;
    }
    ok = ok && WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    ok = fd.Close() && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The folder is not flushed: after a power cut the name may still show
    // the old content, which is complete, while the new content was flushed
    // before the rename and so can never appear half written.
    return true;
}

void RemoveStaleReplacements(const fs::path& file) {
    const fs::path target = ResolveLink(file);
    const std::string fileName = target.filename().string();
    std::error_code ec;
    fs::directory_iterator it(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path();
        if (!IsCopyName(entry.filename().string(), fileName)) continue;
        struct stat info {};
        // Never a link, a folder or another user's file.
        if (::lstat(entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        ::unlink(entry.c_str());
    }
}

}  // namespace moltbell
