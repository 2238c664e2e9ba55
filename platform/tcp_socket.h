#pragma once

// A blocking TCP client socket with the few stream operations a line-based
// protocol needs: bounded connect, wait-for-data, read and write. POSIX only;
// a port to another system replaces this file and its .cpp.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/cancel_token.h"
#include "platform/name_resolver.h"
#include "platform/socket_error.h"

namespace moltbell {

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // A host name is resolved when opening; a dotted address is used as it
    // is, without a name lookup. Setting one clears the other.
    void SetHost(const std::string& name);
    void SetAddress(const std::string& address);
    void SetPort(int port) { port_ = port; }
    const std::string& Host() const { return host_; }
    const std::string& Address() const { return address_; }
    int Port() const { return port_; }

    // Resolves and connects, waiting at most `timeoutMs` for the name and
    // the connection together, and calling Idle between slices of the wait.
    // Raises OnConnect on success. On failure raises OnDisconnect when a
    // socket had been created, then throws ESocketError; whatever Idle
    // throws passes on, the socket closed.
    void Open(int timeoutMs);
    // Raises OnDisconnect, then closes. Does nothing when not open.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // True when data or the end of the stream can be read without waiting.
    bool WaitForData(int timeoutMs);
    // Reads what is there, at most `count` bytes, waiting at most the stream
    // time-out. 0 when nothing arrived or at the end of the stream; PeerClosed
    // tells the two apart.
    size_t Read(char* buffer, size_t count);
    bool PeerClosed() const { return peerClosed_; }
    // Writes all bytes, each wait bounded by the stream time-out.
    size_t Write(const char* buffer, size_t count);
    void SetStreamTimeout(int timeoutMs) { streamTimeoutMs_ = timeoutMs; }
    // TCP keep-alive on the open connection, so that one kept open while
    // nothing is said notices a peer that vanished: the first probe after
    // `idleSeconds` of quiet, then one every `intervalSeconds`, the
    // connection given up after `count` unanswered ones.
    void SetKeepAlive(int idleSeconds, int intervalSeconds, int count);

    // The descriptor while open, -1 otherwise (for a TLS layer on top).
    int Descriptor() const { return fd_; }

    // The session's cancellation, shared with the thread that may cancel it
    // (none: the socket behaves as without). Once cancelled, the name lookup,
    // connecting and every wait, read and write end with ESocketCancelled,
    // never with a server's failure.
    void SetCancelToken(std::shared_ptr<CancelToken> token);
    const std::shared_ptr<CancelToken>& Cancellation() const { return cancel_; }

    std::function<void(TcpSocket&)> OnConnect;
    std::function<void(TcpSocket&)> OnDisconnect;
    // Called between slices of the waits of Open, so that a user interface
    // keeps running while a name is looked up or a server does not answer.
    std::function<void()> Idle;
    // How host names are looked up (the system resolver when empty); it runs
    // on a worker thread. Tests put a slow one here.
    NameResolver Resolver;

private:
    int ConnectAny(int timeoutMs);
    int ConnectWithin(int fd, const ResolvedAddress& address, int timeoutMs);
    void Release();
    // Throws ESocketCancelled when the session has been cancelled.
    void ThrowIfCancelled() const {
        if (cancel_) cancel_->ThrowIfCancelled();
    }

    std::string host_;
    std::string address_;
    int port_ = 0;
    int fd_ = -1;
    int streamTimeoutMs_ = 100;
    bool peerClosed_ = false;
    std::shared_ptr<CancelToken> cancel_;
};

}  // namespace moltbell
