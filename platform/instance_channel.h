#pragma once

// The channel between a second start (or `moltbell --check`, `--status`) and
// the running instance: a Unix socket "moltbell.sock" in the user's runtime
// folder (platform/runtime_dir.h), mode 0600 in a folder no one else may
// enter, and each peer's user checked besides. One request line goes in, one
// reply comes back, and the connection closes. The listening side never
// waits for a peer: it serves from an event loop (desktop/instance_server.h).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace moltbell {

inline constexpr std::string_view kInstanceSocketName = "moltbell.sock";

// The socket's path, or empty when there is no usable runtime folder.
std::string InstanceSocketPath();

// The longest socket path the system takes: sockaddr_un's sun_path less its
// terminating NUL.
inline constexpr size_t kMaxSocketPathLength = 107;

// Why the instance socket cannot be at `path`, for a person: "no usable
// runtime folder" for an empty path, a note naming the path when it is
// longer than kMaxSocketPathLength; empty when the path can serve.
std::string InstanceSocketProblem(const std::string& path);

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

    // Takes one waiting connection from this user, without waiting: the
    // open, non-blocking descriptor, or -1 when none waits (connections of
    // other users are closed on the way).
    int AcceptConnection();

    // What ReadRequest found.
    enum class Read {
        More,    // no whole line yet: call again when the connection is readable
        Line,    // `buffer` is the request line, without its line end
        Closed,  // the peer closed or failed, or sent more than a request may hold
    };
    // Reads what has arrived on the non-blocking `connection` into `buffer`
    // (kept between calls), without waiting.
    static Read ReadRequest(int connection, std::string& buffer);

    // Writes what the non-blocking `connection` takes now of `pending` and
    // drops it from `pending`. False when the connection failed; done when
    // `pending` is then empty.
    static bool WriteReply(int connection, std::string& pending);

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace moltbell
