#pragma once

// The loopback end of the authorization code grant (RFC 8252 section 7.3):
// a small HTTP listener on 127.0.0.1 and a port the system picks, waiting
// for the browser to bring the provider's redirect back.
//
// It is bounded in every way a local peer could abuse: the request line and
// headers together may take at most max_request_bytes, each connection must
// have sent them within client_timeout, at most max_connections are open at
// once (a further one is closed at once), and only "GET" of the redirect path
// "/" with a query naming a code, an error or a state counts as the redirect.
// Anything else is answered (400 for a broken or oversized request or a bare
// "/", 404 for another path, 405 for another method) and the listener keeps
// waiting. Answers are fixed texts: nothing a peer sent is echoed back.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "auth/form_encoding.h"

namespace moltbell {

struct RedirectListenerOptions {
    size_t max_request_bytes = 8 * 1024;
    std::chrono::milliseconds client_timeout{std::chrono::seconds(10)};
    size_t max_connections = 16;
};

// The redirect: its decoded query, and the connection it came on, still open
// for the page that tells the user the outcome.
struct RedirectArrival {
    FormFields query;
    int connection = -1;
};

class RedirectListener {
public:
    explicit RedirectListener(RedirectListenerOptions options = {});
    ~RedirectListener();
    RedirectListener(const RedirectListener&) = delete;
    RedirectListener& operator=(const RedirectListener&) = delete;

    // Listens on 127.0.0.1 and a free port. False with `error` set when the
    // socket cannot be made.
    bool Listen(std::string& error);
    int port() const { return port_; }
    // "http://127.0.0.1:<port>/".
    std::string RedirectUri() const;

    // Serves the connections until the redirect arrives (its connection then
    // stays open until Answer) or `deadline` passes (nothing).
    std::optional<RedirectArrival> WaitForRedirect(std::chrono::steady_clock::time_point deadline);

    // Sends the browser a short page, "Sign-in done" or "Sign-in failed" and
    // that the window may be closed, and closes the connection. Waits at most
    // client_timeout for the browser to take it.
    void Answer(RedirectArrival& arrival, bool signedIn);

private:
    struct Connection {
        int fd = -1;
        std::string buffer;
        std::chrono::steady_clock::time_point deadline;
    };
    void Accept(std::chrono::steady_clock::time_point now);
    // True when the connection is done with (answered or dropped); `arrival`
    // is set when it brought the redirect.
    bool ReadFrom(Connection& connection, std::optional<RedirectArrival>& arrival);
    void Respond(int fd, const std::string& response);

    RedirectListenerOptions options_;
    int fd_ = -1;
    int port_ = 0;
    std::vector<Connection> connections_;
};

}  // namespace moltbell
