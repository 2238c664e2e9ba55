/*
 * Runs a scripted POP3 server for tests on one background thread: the builder methods queue steps
 * per session before Start(), and Run() then accepts one connection per session and plays its
 * steps in order through Serve(). Reads and writes go through Receive() and SendAll(), which use
 * plain sockets or OpenSSL once a Connection has an SSL object. Every wait is cut into short poll
 * slices and checked against MsLeft(), so the destructor's stop_ flag or the lifetime deadline
 * ends any loop. Received command lines and mismatches are stored under a mutex, because the test
 * thread reads them while the server thread writes.
 */
#include "support/pop3_script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <stdexcept>

namespace moltbell::test {
namespace {

// Monotonic milliseconds, so the lifetime deadline does not move when the wall clock is changed.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Longest single poll; stop_ and the deadline are checked again at least this often.
constexpr int kSliceMs = 50;
const std::string kUnknownCapa = "-ERR Unknown command\r\n";

}  // namespace

// Owns the TLS objects of one accepted socket, freed when it goes out of scope; the socket itself
// is closed by Run(), after this object is gone.
struct Pop3ScriptServer::Connection {
    int fd = -1;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~Connection() {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
};

Pop3ScriptServer::Pop3ScriptServer(int lifetimeMs, const std::string& address, uint16_t port)
    : address_(address), lifetimeMs_(lifetimeMs) {
    // SOCK_CLOEXEC keeps the listening socket out of child processes that tests may start.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    // Lets a fixed port be bound again at once after an earlier test's server on it has closed.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        ::close(listenFd_);
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks a free port; getsockname reads back the real one into addr for
    // Port().
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
}

Pop3ScriptServer::~Pop3ScriptServer() {
    // Makes MsLeft() return 0, so every poll loop on the server thread ends within one slice and
    // the join does not wait out the lifetime.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
}

Pop3ScriptServer& Pop3ScriptServer::Send(const std::string& bytes) {
    // sessions_ starts with one empty script, so back() is valid before any NextSession(). Steps
    // must be added before Start(): the server thread reads sessions_ without the mutex.
    sessions_.back().push_back({Kind::Send, bytes, 0});
    return *this;
}

Pop3ScriptServer& Pop3ScriptServer::SendInPieces(const std::string& bytes, size_t pieceSize, int pauseMs) {
    sessions_.back().push_back({Kind::Send, bytes, pieceSize, pauseMs});
    return *this;
}

Pop3ScriptServer& Pop3ScriptServer::Expect(const std::string& line) {
    sessions_.back().push_back({Kind::Expect, line, 0});
    return *this;
}

Pop3ScriptServer& Pop3ScriptServer::Close() {
    sessions_.back().push_back({Kind::Close, {}, 0});
    return *this;
}

Pop3ScriptServer& Pop3ScriptServer::Pause(int ms) {
    // The wait is kept in pauseMs; Serve() sleeps that long for a Pause step.
    sessions_.back().push_back({Kind::Pause, {}, 0, ms});
    return *this;
}

Pop3ScriptServer& Pop3ScriptServer::Silent() {
    sessions_.back().push_back({Kind::Silent, {}, 0});
    return *this;
}

Pop3ScriptServer& Pop3ScriptServer::StartTls() {
    sessions_.back().push_back({Kind::StartTls, {}, 0});
    return *this;
}

Pop3ScriptServer& Pop3ScriptServer::UseTls(const std::string& certFile, const std::string& keyFile, bool fromStart) {
    // Only stored; each Handshake() loads these files into a new context.
    implicitTls_ = fromStart;
    certFile_ = certFile;
    keyFile_ = keyFile;
    return *this;
}

Pop3ScriptServer& Pop3ScriptServer::NextSession() {
    sessions_.emplace_back();
    return *this;
}

void Pop3ScriptServer::Start() {
    // The lifetime counts from Start(), not from construction.
    deadlineMs_ = NowMs() + lifetimeMs_;
    thread_ = std::thread([this] { Run(); });
}

int Pop3ScriptServer::MsLeft() const {
    if (stop_) return 0;
    int64_t left = deadlineMs_ - NowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Sessions are served strictly one after another; a second client that connects early waits in the
// listen backlog until the previous session ends.
void Pop3ScriptServer::Run() {
    // TLS writes go through write(): a client that has gone must not end the test with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (const Script& script : sessions_) {
        int fd = -1;
        while (fd < 0 && MsLeft() > 0) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, kSliceMs) > 0) fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        // done_ stays false here, so WaitDone() reports that not every session ran.
        if (fd < 0) return;  // the lifetime ended before every session was served
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A client that stalls mid-handshake must not hold the server past its lifetime.
        timeval wait{1, 0};
        // Bounds the blocking reads inside SSL_accept to one second; they then fail with EAGAIN
        // and Handshake() checks the lifetime again.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        {
            // The inner scope frees the SSL objects before the socket is closed.
            Connection c;
            c.fd = fd;
            // A failed implicit handshake skips the script and just closes the connection.
            if (!implicitTls_ || Handshake(c)) Serve(c, script);
        }
        ::close(fd);
    }
    done_ = true;
}

void Pop3ScriptServer::Serve(Connection& c, const Script& script) {
    // Shared by all Expect steps of the session, so bytes that arrived after one line are kept for
    // the next.
    std::string buffer;
    for (const Step& step : script) {
        switch (step.kind) {
            case Kind::Send:
                if (!SendAll(c, step.bytes, step.pieceSize, step.pauseMs)) return;
                break;
            case Kind::Expect: {
                std::string line;
                if (!ReadLine(c, buffer, line)) return;
                // Unless the script answers CAPA itself, the server is one of
                // RFC 1939, which does not know the command.
                while (line == "CAPA" && step.bytes != "CAPA") {
                    if (!SendAll(c, kUnknownCapa, 0, 0) || !ReadLine(c, buffer, line)) return;
                }
                // A mismatch is only recorded; the script goes on with its next step.
                if (line != step.bytes) Record(mismatches_, "expected \"" + step.bytes + "\", got \"" + line + "\"");
                break;
            }
            case Kind::Close: return;
            case Kind::Silent: WaitForClientClose(c, false); return;
            case Kind::Pause: std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs)); break;
            case Kind::StartTls:
                // Plaintext already read after STLS would be lost once TLS starts, so it is
                // recorded as a mismatch.
                if (!buffer.empty()) Record(mismatches_, "bytes before the handshake: " + buffer);
                if (!Handshake(c)) return;
                break;
        }
    }
    WaitForClientClose(c, true);
}

bool Pop3ScriptServer::Handshake(Connection& c) {
    c.context = SSL_CTX_new(TLS_server_method());
    if (c.context == nullptr || SSL_CTX_use_certificate_chain_file(c.context, certFile_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(c.context, keyFile_.c_str(), SSL_FILETYPE_PEM) != 1) {
        Record(mismatches_, "cannot load the server certificate");
        return false;
    }
    c.ssl = SSL_new(c.context);
    SSL_set_fd(c.ssl, c.fd);
    // WANT_READ, WANT_WRITE, and EAGAIN from the one-second receive timeout are retried while
    // lifetime is left; any other error ends the handshake.
    while (MsLeft() > 0) {
        int rc = SSL_accept(c.ssl);
        if (rc == 1) return true;
        int error = SSL_get_error(c.ssl, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE && !(error == SSL_ERROR_SYSCALL && errno == EAGAIN))
            break;
    }
    // Clears OpenSSL's per-thread error queue so a stale error does not affect later SSL_get_error
    // calls on this thread.
    ERR_clear_error();
    return false;  // the client refused the certificate, say
}

// Bytes from the client, through TLS when it is on; 0 when nothing came
// within a slice, -1 at the end of the stream.
long Pop3ScriptServer::Receive(Connection& c, char* buffer, size_t size) {
    // Bytes already decrypted inside OpenSSL do not show up in poll, so the poll is skipped when
    // some are pending.
    if (c.ssl == nullptr || SSL_pending(c.ssl) == 0) {
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) return 0;
    }
    if (c.ssl == nullptr) {
        ssize_t got = ::recv(c.fd, buffer, size, 0);
        // Both a closed peer (0) and a socket error count as the end of the stream.
        return got > 0 ? got : -1;
    }
    size_t got = 0;
    if (SSL_read_ex(c.ssl, buffer, size, &got) == 1) return static_cast<long>(got);
    int error = SSL_get_error(c.ssl, 0);
    ERR_clear_error();
    // WANT_READ means only part of a TLS record has arrived; the caller simply tries again.
    return error == SSL_ERROR_WANT_READ ? 0 : -1;
}

// Gives the next CR LF–terminated line without its terminator and keeps the rest in buffer; false
// when the lifetime ends or the client closes first.
bool Pop3ScriptServer::ReadLine(Connection& c, std::string& buffer, std::string& line) {
    while (true) {
        size_t end = buffer.find("\r\n");
        if (end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            Record(received_, line);
            return true;
        }
        if (MsLeft() <= 0) return false;
        char chunk[4096];
        long got = Receive(c, chunk, sizeof chunk);
        if (got < 0) return false;
        buffer.append(chunk, static_cast<size_t>(got));
    }
}

bool Pop3ScriptServer::SendAll(Connection& c, const std::string& bytes, size_t pieceSize, int pauseMs) {
    // pieceSize 0 sends everything as one piece. For example, 15 bytes with pieceSize 1 make 15
    // writes with 14 pauses; with TLS each piece is its own record.
    size_t step = pieceSize == 0 ? bytes.size() : pieceSize;
    for (size_t done = 0; done < bytes.size(); done += step) {
        if (done > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (MsLeft() <= 0) return false;
        std::string_view piece = std::string_view(bytes).substr(done, step);
        size_t sent = 0;
        while (sent < piece.size()) {
            size_t put = 0;
            if (c.ssl != nullptr) {
                if (SSL_write_ex(c.ssl, piece.data() + sent, piece.size() - sent, &put) != 1) {
                    ERR_clear_error();
                    return false;
                }
            } else {
                // MSG_NOSIGNAL stops a write to a closed client from raising SIGPIPE.
                ssize_t n = ::send(c.fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return false;
                put = static_cast<size_t>(n);
            }
            sent += put;
        }
    }
    return true;
}

// Reads until the client closes or the lifetime ends, still recording every line; with answerCapa,
// a trailing CAPA gets the -ERR reply.
void Pop3ScriptServer::WaitForClientClose(Connection& c, bool answerCapa) {
    std::string ignored;
    while (MsLeft() > 0) {
        char chunk[4096];
        long got = Receive(c, chunk, sizeof chunk);
        if (got == 0) continue;
        if (got < 0) return;
        ignored.append(chunk, static_cast<size_t>(got));
        size_t end;
        while ((end = ignored.find("\r\n")) != std::string::npos) {
            std::string line = ignored.substr(0, end);
            Record(received_, line);
            ignored.erase(0, end + 2);
            if (answerCapa && line == "CAPA" && !SendAll(c, kUnknownCapa, 0, 0)) return;
        }
    }
}

void Pop3ScriptServer::Record(std::vector<std::string>& into, const std::string& text) {
    // The test thread may call Received() or Mismatches() while the server thread records.
    std::lock_guard<std::mutex> lock(mutex_);
    into.push_back(text);
}

std::vector<std::string> Pop3ScriptServer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller never holds a vector that the server thread is changing.
    return received_;
}

std::vector<std::string> Pop3ScriptServer::Mismatches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mismatches_;
}

bool Pop3ScriptServer::WaitDone() {
    // The thread ends by itself once the script has run or the lifetime is over.
    if (thread_.joinable()) thread_.join();
    // True only when Run() served every session before the lifetime ended.
    return done_;
}

}  // namespace moltbell::test
