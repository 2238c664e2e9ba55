#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime_dir.h"

namespace moltbell {

std::string InstanceLock::LockPath(const std::string& name) {
    std::string folder = UserRuntimeFolder();
    return folder.empty() ? std::string() : folder + "/" + name;
}

InstanceLock::InstanceLock(const std::string& name) : path_(LockPath(name)) {
    if (path_.empty()) return;
    // Never a link, never another user's file: a lock someone else can hold
    // or replace would keep this user's program from starting.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        state_ = State::Acquired;
    } else {
        state_ = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
        ::close(fd_);
        fd_ = -1;
    }
}

InstanceLock::~InstanceLock() {
    // Closing drops the lock; the file stays so that a racing start never
    // locks a file that is about to be unlinked.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace moltbell
