/*
 * Carries one request line from a starting process to the running instance over a Unix stream
 * socket, and carries the reply back. The asking side connects, checks the peer's user id, writes
 * the line, half-closes its end and reads until the instance closes, all under one deadline. The
 * listening side binds an owner-only socket and leaves each step to the caller's event loop:
 * AcceptConnection, then ReadRequest until it gives a line, then WriteReply until nothing is
 * pending, none of them blocking.
 */
#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/runtime_dir.h"

namespace moltbell {

namespace {

// A request is one short word or two; a reply is a status of a few
// mailboxes. Both are bounded so that a stuck or hostile peer cannot grow
// memory.
constexpr size_t kMaxRequest = 256;
constexpr size_t kMaxReply = 16 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

// Ties the header's limit to this platform's sun_path, so a path of kMaxSocketPathLength bytes
// still leaves one byte for the terminating NUL.
static_assert(kMaxSocketPathLength == sizeof(sockaddr_un::sun_path) - 1);

// Zeroing the whole address also writes the path's terminating NUL. An empty path, or one of
// sizeof sun_path bytes or more, is refused rather than cut short.
bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// A deadline already passed gives 0, so poll checks once and returns at once instead of waiting.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// True on any event, an error or hang-up included, and the following send or recv turns that into
// a failure. A signal restarts the wait with the time that is left.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    pollfd item{fd, events, 0};
    for (;;) {
        int rc = ::poll(&item, 1, RemainingMs(deadline));
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

bool WriteAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        if (!WaitFor(fd, POLLOUT, deadline)) return false;
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads until the peer closes.
std::optional<std::string> ReadToEnd(int fd, size_t limit, Clock::time_point deadline) {
    std::string text;
    char buffer[4096];
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline)) return std::nullopt;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return std::nullopt;
        // Only the peer's close ends a reply. A deadline that passes first yields nothing, even
        // after some text has arrived.
        if (n == 0) return text;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > limit) return std::nullopt;
    }
}

// Compares the credentials the kernel recorded for the connected peer with this process's real
// user id. A failed query counts as another user.
bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace

std::string InstanceSocketPath() {
    std::string folder = UserRuntimeFolder();
    return folder.empty() ? std::string() : folder + "/" + std::string(kInstanceSocketName);
}

std::string InstanceSocketProblem(const std::string& path) {
    if (path.empty()) return "no usable runtime folder";
    if (path.size() > kMaxSocketPathLength)
        return "the instance socket path is too long (" + std::to_string(path.size()) + " bytes, at most " +
               std::to_string(kMaxSocketPathLength) + "): " + path;
    return {};
}

std::optional<std::string> AskRunningInstance(std::string_view request, int timeoutMs) {
    sockaddr_un address{};
    if (!FillAddress(InstanceSocketPath(), address)) return std::nullopt;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::optional<std::string> reply;
    // The instance must be this user's too: a socket answered by anyone
    // else would be told nothing and believed in nothing.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && PeerIsThisUser(fd) &&
        WriteAll(fd, std::string(request) + "\n", deadline)) {
        ::shutdown(fd, SHUT_WR);
        // Half-closing marks the end of the request. ReadToEnd then uses what is left of the same
        // deadline the write used.
        reply = ReadToEnd(fd, kMaxReply, deadline);
    }
    ::close(fd);
    return reply;
}

InstanceListener::~InstanceListener() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
}

bool InstanceListener::Listen(const std::string& path) {
    sockaddr_un address{};
    if (!FillAddress(path, address)) return false;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    ::unlink(path.c_str());
    // The socket is born owner-only: no moment where others may connect.
    mode_t old = ::umask(0177);
    // The earlier unlink lets bind take over a name left by a gone instance. Under umask 0177 bind
    // creates the file as 0777 & ~0177 = 0600, and the old mask is restored right after.
    int rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (rc != 0 || ::listen(fd_, 8) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = path;
    return true;
}

int InstanceListener::AcceptConnection() {
    for (;;) {
        // The listening socket is non-blocking, so when no connection waits, accept4 fails with
        // EAGAIN and -1 comes back. A signal or an aborted connection only moves on to the next
        // one.
        int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return -1;
        }
        if (PeerIsThisUser(connection)) return connection;
        ::close(connection);
    }
}

InstanceListener::Read InstanceListener::ReadRequest(int connection, std::string& buffer) {
    // One byte more than a request may hold, so a single recv can already cross the limit checked
    // below.
    char chunk[kMaxRequest + 1];
    for (;;) {
        ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::More;
        if (n <= 0) return Read::Closed;
        buffer.append(chunk, static_cast<size_t>(n));
        const size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            // Anything after the first line end is dropped, and a CR before it is trimmed:
            // "status" followed by CR LF becomes "status".
            buffer.resize(end);
            if (!buffer.empty() && buffer.back() == '\r') buffer.pop_back();
            return Read::Line;
        }
        if (buffer.size() > kMaxRequest) return Read::Closed;
    }
}

bool InstanceListener::WriteReply(int connection, std::string& pending) {
    while (!pending.empty()) {
        ssize_t n = ::send(connection, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A full send buffer is not a failure. True with text still pending means: wait until the
        // connection is writable, then call again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        pending.erase(0, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace moltbell
