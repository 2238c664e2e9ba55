#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace moltbell {

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens without blocking (a FIFO with no writer would otherwise wait for
// ever) and checks what was opened, not what the name showed a moment ago.
ReadStatus OpenRegular(const fs::path& file, size_t limit, int& fd, struct stat& info) {
    fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
    if (::fstat(fd, &info) != 0) return ReadStatus::Failed;
    if (!S_ISREG(info.st_mode) || info.st_size < 0 || static_cast<uint64_t>(info.st_size) > limit)
        return ReadStatus::Refused;
    return ReadStatus::Ok;
}

// Reads at most `limit` bytes; a file that grew past it meanwhile is refused.
ReadStatus ReadAll(int fd, size_t limit, std::string& bytes) {
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadStatus::Failed;
        if (n == 0) return ReadStatus::Ok;
        if (bytes.size() + static_cast<size_t>(n) > limit) return ReadStatus::Refused;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

ReadStatus Finish(ReadStatus status, std::string& bytes) {
    if (status != ReadStatus::Ok) bytes.clear();
    return status;
}

}  // namespace

ReadStatus ReadWholeFile(const fs::path& file, std::string& bytes, size_t limit) {
    bytes.clear();
    int raw = -1;
    struct stat info {};
    ReadStatus status = OpenRegular(file, limit, raw, info);
    Fd fd(raw);
    if (status != ReadStatus::Ok) return status;
    return Finish(ReadAll(fd.get(), limit, bytes), bytes);
}

ReadStatus ReadSecretFile(const fs::path& file, std::string& bytes, FilePrivacy& privacy) {
    bytes.clear();
    privacy = FilePrivacy::Private;
    int raw = -1;
    struct stat info {};
    ReadStatus status = OpenRegular(file, kMaxSmallFileBytes, raw, info);
    Fd fd(raw);
    if (status != ReadStatus::Ok) return status;
    if ((info.st_mode & 077) != 0) {
        // Narrowed through the descriptor: the very file that is read.
        if (info.st_uid == ::geteuid() && ::fchmod(fd.get(), 0600) == 0)
            privacy = FilePrivacy::Narrowed;
        else
            privacy = FilePrivacy::Exposed;
    }
    return Finish(ReadAll(fd.get(), kMaxSmallFileBytes, bytes), bytes);
}

}  // namespace moltbell
