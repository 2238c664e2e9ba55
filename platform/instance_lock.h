#pragma once

// The single-instance rule: one running copy per user. The lock is a file
// held with flock(2) for the life of the process; the kernel drops it when the
// process ends, however it ends, so a crash never leaves a stale lock.

#include <string>

namespace moltbell {

class InstanceLock {
public:
    enum class State {
        Acquired,     // this process is the only instance
        HeldElsewhere,  // another instance holds the lock
        Unavailable,  // no usable folder, or the lock file could not be opened; nothing is enforced
    };

    // Tries to take the lock named `name` without waiting.
    explicit InstanceLock(const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }
    const std::string& path() const { return path_; }

    // <name> in the user's runtime folder (platform/runtime_dir.h), or an
    // empty string when there is no usable one.
    static std::string LockPath(const std::string& name);

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
    std::string path_;
};

}  // namespace moltbell
