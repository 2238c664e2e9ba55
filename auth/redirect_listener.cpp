/*
 * Runs the loopback HTTP listener. Listen binds a system-chosen port on 127.0.0.1. WaitForRedirect
 * then polls the listening socket and every open connection until one brings the redirect or the
 * deadline passes, and Answer sends the last page on that connection. Each connection's bytes
 * collect in its buffer until the blank line after the headers. ReadFrom then checks the request
 * line and either sends a fixed error page or hands the socket to a RedirectArrival.
 */
#include "auth/redirect_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "auth/redirect_request.h"

namespace moltbell {

namespace {

using Clock = std::chrono::steady_clock;

// Builds a whole HTTP/1.1 response from fixed strings of this file, so no request bytes reach it.
// Content-Length counts the body's bytes, and only a 405 status gets the Allow header.
std::string Response(std::string_view status, std::string_view title, std::string_view text) {
    std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Moltbell: ";
    body += title;
    body += "</title></head>\n<body style=\"font-family: sans-serif; margin: 3em\"><h1>";
    body += title;
    body += "</h1>\n<p>";
    body += text;
    body += "</p></body></html>\n";
    std::string response = "HTTP/1.1 ";
    response += status;
    response +=
        "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
        "Referrer-Policy: no-referrer\r\n";
    if (status.starts_with("405")) response += "Allow: GET\r\n";
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return response;
}

// Built once on first use and kept for the program's life; NotFound and NotAllowed do the same.
const std::string& BadRequest() {
    static const std::string text =
        Response("400 Bad Request", "Bad request", "This is not a sign-in redirect.");
    return text;
}

const std::string& NotFound() {
    static const std::string text = Response("404 Not Found", "Not found", "Nothing here.");
    return text;
}

const std::string& NotAllowed() {
    static const std::string text = Response("405 Method Not Allowed", "Not allowed", "Only GET is served.");
    return text;
}

// Turns the time left into a poll timeout. One millisecond is added so that duration_cast's
// rounding down cannot wake poll just before the deadline and spin: 2.4 ms left gives 2 + 1 = 3.
// The 60-second cap keeps the value within int, and the caller simply polls again.
int MillisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    return static_cast<int>(std::min<long long>(left, 60 * 1000));
}

// Where the request line and headers end, or npos while they go on.
size_t HeadEnd(const std::string& buffer) {
    // A CRLF blank line and a bare LF one are both accepted, and whichever comes first ends the
    // head. In "GET / HTTP/1.1\r\n\r\n" that is offset 14.
    size_t crlf = buffer.find("\r\n\r\n");
    size_t lf = buffer.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) return crlf;
    return lf;
}

}  // namespace

RedirectListener::RedirectListener(RedirectListenerOptions options) : options_(options) {}

RedirectListener::~RedirectListener() {
    for (Connection& connection : connections_) ::close(connection.fd);
    if (fd_ >= 0) ::close(fd_);
}

bool RedirectListener::Listen(std::string& error) {
    // The socket is non-blocking, so Accept's accept4 returns at once when nobody waits.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    port_ = ntohs(address.sin_port);
    return true;
}

std::string RedirectListener::RedirectUri() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void RedirectListener::Accept(Clock::time_point now) {
    for (;;) {
        // Drains the backlog. On this non-blocking socket accept4 fails with EAGAIN when the
        // backlog is empty, which ends the loop, as does any other error.
        int connection = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0) return;
        if (connections_.size() >= options_.max_connections) {
            ::close(connection);
            continue;
        }
        // Each connection's deadline counts from its accept; WaitForRedirect drops it once that
        // passes.
        connections_.push_back(Connection{connection, {}, now + options_.client_timeout});
    }
}

// Writes the whole response on a non-blocking socket, polling for room when the send buffer is
// full. It gives up after client_timeout or on any other error. MSG_NOSIGNAL turns a closed peer
// into a failed send instead of SIGPIPE.
void RedirectListener::Respond(int fd, const std::string& response) {
    const Clock::time_point deadline = Clock::now() + options_.client_timeout;
    size_t sent = 0;
    while (sent < response.size()) {
        ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry{fd, POLLOUT, 0};
            int wait = MillisecondsUntil(deadline, Clock::now());
            if (wait > 0 && ::poll(&entry, 1, wait) > 0) continue;
        }
        break;
    }
    // The browser reads the page before it sees the connection end.
    ::shutdown(fd, SHUT_WR);
}

// Reads all that is available. It returns false only on EAGAIN, when more bytes are still to come.
// An early close, any other error or a whole head returns true. Once the head is whole, exactly
// one error page or hand-over follows.
bool RedirectListener::ReadFrom(Connection& connection, std::optional<RedirectArrival>& arrival) {
    char chunk[2048];
    for (;;) {
        ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
        if (n == 0) return true;  // closed before a whole request came
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
        connection.buffer.append(chunk, static_cast<size_t>(n));
        size_t end = HeadEnd(connection.buffer);
        // With no blank line yet, an oversized buffer is refused at once. It can pass the limit by
        // at most one 2048-byte chunk.
        if (end == std::string::npos) {
            if (connection.buffer.size() > options_.max_request_bytes) {
                Respond(connection.fd, BadRequest());
                return true;
            }
            continue;
        }
        if (end > options_.max_request_bytes) {
            Respond(connection.fd, BadRequest());
            return true;
        }
        std::string_view head(connection.buffer.data(), end);
        std::string_view line = head.substr(0, head.find('\n'));
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A first word of capital letters, as in "POST / HTTP/1.1", gets 405. Anything else, an
        // empty line included, gets 400.
        if (!line.starts_with("GET ")) {
            size_t blank = line.find(' ');
            bool looksLikeMethod = blank != std::string_view::npos && blank > 0 &&
                                   std::all_of(line.begin(), line.begin() + static_cast<long>(blank),
                                               [](char c) { return c >= 'A' && c <= 'Z'; });
            Respond(connection.fd, looksLikeMethod ? NotAllowed() : BadRequest());
            return true;
        }
        std::optional<RedirectRequest> request = ParseRedirectRequestLine(line);
        if (!request) {
            Respond(connection.fd, BadRequest());
            return true;
        }
        if (request->path != "/") {
            Respond(connection.fd, NotFound());
            return true;
        }
        if (!FindField(request->query, "code") && !FindField(request->query, "error") &&
            !FindField(request->query, "state")) {
            Respond(connection.fd, BadRequest());
            return true;
        }
        // With fd set to -1, WaitForRedirect does not close the socket when it erases this
        // connection, so Answer can still write on it.
        arrival = RedirectArrival{std::move(request->query), connection.fd};
        connection.fd = -1;  // now the arrival's
        return true;
    }
}

// Each round drops expired connections, then polls until the earliest connection deadline or the
// caller's. EINTR and timeouts start the next round; any other poll failure ends the wait with
// nothing.
std::optional<RedirectArrival> RedirectListener::WaitForRedirect(Clock::time_point deadline) {
    if (fd_ < 0) return std::nullopt;
    for (;;) {
        Clock::time_point now = Clock::now();
        // Connections that did not send their request in time are dropped.
        std::erase_if(connections_, [now](const Connection& connection) {
            if (connection.deadline > now) return false;
            ::close(connection.fd);
            return true;
        });
        if (now >= deadline) return std::nullopt;
        Clock::time_point wake = deadline;
        std::vector<pollfd> entries{{fd_, POLLIN, 0}};
        for (const Connection& connection : connections_) {
            entries.push_back({connection.fd, POLLIN, 0});
            wake = std::min(wake, connection.deadline);
        }
        int ready = ::poll(entries.data(), entries.size(), MillisecondsUntil(wake, now));
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready <= 0) continue;
        now = Clock::now();
        std::optional<RedirectArrival> arrival;
        // Read before accepting: the vector's indices follow `entries`.
        for (size_t i = connections_.size(); i-- > 0;) {
            if (entries[i + 1].revents == 0) continue;
            // False leaves a connection that has sent only part of its request for the next round.
            if (!ReadFrom(connections_[i], arrival)) continue;
            if (connections_[i].fd >= 0) ::close(connections_[i].fd);
            connections_.erase(connections_.begin() + static_cast<long>(i));
            if (arrival) return arrival;
        }
        // Sockets accepted here get poll entries only in the next round.
        if (entries[0].revents != 0) Accept(now);
    }
}

// An arrival without a socket, or one already answered (the socket is set to -1 below), is left
// alone.
void RedirectListener::Answer(RedirectArrival& arrival, bool signedIn) {
    if (arrival.connection < 0) return;
    static const std::string done = Response(
        "200 OK", "Sign-in done", "Moltbell has signed in to your mail account. You can close this window.");
    static const std::string failed = Response(
        "200 OK", "Sign-in failed",
        "Moltbell could not sign in to your mail account; it says why where you started the sign-in. You can "
        "close this window.");
    // The redirect's socket is non-blocking; Respond waits for it.
    Respond(arrival.connection, signedIn ? done : failed);
    ::close(arrival.connection);
    arrival.connection = -1;
}

}  // namespace moltbell
