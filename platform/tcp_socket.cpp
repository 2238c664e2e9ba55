#include "platform/tcp_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace moltbell {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int error) {
    switch (error) {
        case ECONNREFUSED: return "Connection refused";
        case ETIMEDOUT: return "Timed out";
        case ECONNRESET:
        case EPIPE: return "Connection closed";
        case ENETUNREACH:
        case EHOSTUNREACH: return "Host unreachable";
        default: return std::strerror(error);
    }
}

// Waits for `events` on `fd`, retrying after signals, at most `timeoutMs`.
// Gives the revents, or 0 on time-out.
short PollFor(int fd, short events, int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0) return p.revents;
        if (ready == 0) return 0;
        if (errno != EINTR) throw ESocketError(ErrnoText(errno));
    }
}

constexpr int kWaitSliceMs = 100;

int MsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Closes a descriptor on every way out unless released; while it holds the
// descriptor, the session's cancellation can shut it (unregistered before
// the close, see CancelToken::Unregister).
class FdGuard {
public:
    FdGuard(int fd, CancelToken* cancel) : fd_(fd), cancel_(cancel) {
        if (cancel_) cancel_->Register(fd_);
    }
    ~FdGuard() {
        if (fd_ < 0) return;
        if (cancel_) cancel_->Unregister(fd_);
        ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    // The descriptor stays registered: the socket unregisters it when it closes.
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
    CancelToken* cancel_;
};

}  // namespace

TcpSocket::~TcpSocket() { Release(); }

void TcpSocket::SetHost(const std::string& name) {
    host_ = name;
    address_.clear();
}

void TcpSocket::SetAddress(const std::string& address) {
    address_ = address;
    host_.clear();
}

void TcpSocket::SetCancelToken(std::shared_ptr<CancelToken> token) {
    if (fd_ >= 0 && cancel_) cancel_->Unregister(fd_);
    cancel_ = std::move(token);
    if (fd_ >= 0 && cancel_) cancel_->Register(fd_);
}

void TcpSocket::Open(int timeoutMs) {
    Release();
    peerClosed_ = false;
    fd_ = ConnectAny(timeoutMs);
    if (OnConnect) OnConnect(*this);
}

// Tries every resolved address in turn, the name lookup and the whole
// attempt bounded by the time-out. A failure after a socket existed is
// reported as a disconnect.
int TcpSocket::ConnectAny(int timeoutMs) {
    // getaddrinfo would quietly take 70000 for 4464.
    if (port_ < 1 || port_ > 65535) throw ESocketError("Invalid port");
    ThrowIfCancelled();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool numeric = !address_.empty();
    // A dotted address needs no lookup; a name is looked up on a worker thread.
    std::vector<ResolvedAddress> list =
        numeric ? ResolveName(address_, port_, true)
                : ResolveInBackground(Resolver ? Resolver : NameResolver(ResolveName), host_, port_, false,
                                      timeoutMs, Idle, cancel_.get());
    int lastError = EHOSTUNREACH;
    bool created = false;
    bool cancelled = false;
    for (const ResolvedAddress& a : list) {
        int descriptor = ::socket(a.Family, a.SockType | SOCK_CLOEXEC | SOCK_NONBLOCK, a.Protocol);
        if (descriptor < 0) {
            lastError = errno;
            continue;
        }
        FdGuard guard(descriptor, cancel_.get());
        created = true;
        int left = MsUntil(deadline);
        lastError = left > 0 ? ConnectWithin(descriptor, a, left) : ETIMEDOUT;
        // A cancel shuts the socket, which connect may report as any error
        // (or, racing the server's answer, as none).
        cancelled = cancel_ && cancel_->Cancelled();
        if (cancelled) break;
        if (lastError == 0) {
            int one = 1;
            setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return guard.Release();
        }
    }
    if (created && OnDisconnect) OnDisconnect(*this);
    if (cancelled) throw ESocketCancelled();
    throw ESocketError(ErrnoText(lastError));
}

// Connects a non-blocking socket within the time-out, calling Idle between
// slices of the wait; gives 0 or an errno.
int TcpSocket::ConnectWithin(int fd, const ResolvedAddress& address, int timeoutMs) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.Address), address.Length) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int left = MsUntil(deadline);
        if (left <= 0) return ETIMEDOUT;
        if (PollFor(fd, POLLOUT, left < kWaitSliceMs ? left : kWaitSliceMs) != 0) break;
        if (cancel_ && cancel_->Cancelled()) return ECANCELED;
        if (Idle) Idle();
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    return error;
}

void TcpSocket::SetKeepAlive(int idleSeconds, int intervalSeconds, int count) {
    if (fd_ < 0) throw ESocketError("Not connected");
    const int on = 1;
    const int idle = idleSeconds > 0 ? idleSeconds : 1;
    const int interval = intervalSeconds > 0 ? intervalSeconds : 1;
    const int probes = count > 0 ? count : 1;
    if (setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0)
        throw ESocketError(ErrnoText(errno));
}

void TcpSocket::Close() {
    if (fd_ < 0) return;
    if (OnDisconnect) OnDisconnect(*this);
    Release();
}

void TcpSocket::Release() {
    if (fd_ < 0) return;
    if (cancel_) cancel_->Unregister(fd_);  // before the close: see CancelToken::Unregister
    ::close(fd_);
    fd_ = -1;
}

bool TcpSocket::WaitForData(int timeoutMs) {
    if (fd_ < 0) throw ESocketError("Not connected");
    ThrowIfCancelled();
    bool ready = PollFor(fd_, POLLIN, timeoutMs) != 0;
    ThrowIfCancelled();
    return ready;
}

size_t TcpSocket::Read(char* buffer, size_t count) {
    if (fd_ < 0) throw ESocketError("Not connected");
    if (count == 0) return 0;
    while (true) {
        ThrowIfCancelled();
        ssize_t got = ::recv(fd_, buffer, count, 0);
        if (got > 0) return static_cast<size_t>(got);
        // A socket shut by a cancel reads as the end of the stream.
        int error = errno;
        ThrowIfCancelled();
        errno = error;
        if (got == 0) {
            peerClosed_ = true;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (PollFor(fd_, POLLIN, streamTimeoutMs_) == 0) return 0;
            continue;
        }
        if (errno == ECONNRESET) {
            peerClosed_ = true;
            return 0;
        }
        throw ESocketError(ErrnoText(errno));
    }
}

size_t TcpSocket::Write(const char* buffer, size_t count) {
    if (fd_ < 0) throw ESocketError("Not connected");
    size_t done = 0;
    while (done < count) {
        ThrowIfCancelled();
        ssize_t put = ::send(fd_, buffer + done, count - done, MSG_NOSIGNAL);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        // A socket shut by a cancel fails with EPIPE.
        int error = errno;
        ThrowIfCancelled();
        errno = error;
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (PollFor(fd_, POLLOUT, streamTimeoutMs_) == 0) throw ESocketError("Timed out");
            continue;
        }
        throw ESocketError(ErrnoText(errno));
    }
    return done;
}

}  // namespace moltbell
