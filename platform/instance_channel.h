#pragma once

// The channel between a second start (or `moltbell --check`, `--status`) and
// the running instance: a Unix socket "moltbell.sock" in the user's runtime
// folder (platform/runtime_dir.h), mode 0600 in a folder no one else may
// enter, and each peer's user checked besides. One request line goes in, one
// reply comes back, and the connection closes.

#include <optional>
#include <string>
#include <string_view>

namespace moltbell {

inline constexpr std::string_view kInstanceSocketName = "moltbell.sock";

// The socket's path, or empty when there is no usable runtime folder.
std::string InstanceSocketPath();

// Sends `request` (one line, without its line end) to the running instance
// and gives its whole reply, or nothing when no instance answers.
std::optional<std::string> AskRunningInstance(std::string_view request, int timeoutMs = 5000);

// The listening side, opened by the instance that holds the lock.
class InstanceListener {
public:
    InstanceListener() = default;
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // Replaces a socket left by an instance that is gone (only the lock's
    // holder calls this) and listens. False when the socket cannot be made.
    bool Listen(const std::string& path);
    int fd() const { return fd_; }

    // Takes one waiting connection from this user and reads its request
    // line (bounded in length and time). Nothing when no connection waits,
    // the peer is another user, or no complete line came; the connection is
    // then closed. On success `connection` is the open descriptor to Reply to.
    std::optional<std::string> Accept(int& connection, int timeoutMs = 1000);
    // Writes the reply and closes the connection.
    static void Reply(int connection, std::string_view reply, int timeoutMs = 1000);

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace moltbell
