// The loopback listener of the browser sign-in: the redirect is taken, and
// every other request (wrong path, wrong method, a broken or oversized
// request, a client that never finishes) is answered or dropped within its
// bounds while the listener keeps waiting for the real one.

#include "auth/redirect_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace moltbell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the listener may have given up on us
        sent += static_cast<size_t>(n);
    }
}

// What the listener sent until it closed (or `limit` passed: then
// `closed` is false).
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string text;
    const auto deadline = Clock::now() + limit;
    if (closed) *closed = false;
    while (Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        int wait = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (::poll(&entry, 1, std::max(wait, 1)) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

std::string Exchange(int port, const std::string& request) {
    int fd = Connect(port);
    if (fd < 0) return "no connection";
    SendAll(fd, request);
    std::string answer = ReadUntilClosed(fd, 5s);
    ::close(fd);
    return answer;
}

std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

class RedirectListenerTest : public ::testing::Test {
protected:
    void Start(RedirectListenerOptions options = {}, std::chrono::milliseconds wait = 20s) {
        listener_ = std::make_unique<RedirectListener>(options);
        std::string error;
        ASSERT_TRUE(listener_->Listen(error)) << error;
        ASSERT_GT(listener_->port(), 0);
        arrival_ = std::async(std::launch::async,
                              [this, wait] { return listener_->WaitForRedirect(Clock::now() + wait); });
    }
    std::optional<RedirectArrival> Arrival() {
        if (arrival_.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "no redirect arrived";
            return std::nullopt;
        }
        return arrival_.get();
    }
    // Sends the redirect and checks that it arrives with its query and
    // that the browser gets the page.
    void ExpectRedirectArrives() {
        int fd = Connect(listener_->port());
        ASSERT_GE(fd, 0);
        SendAll(fd, "GET /?code=c0de&state=st%2Bate HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
        std::optional<RedirectArrival> arrival = Arrival();
        ASSERT_TRUE(arrival);
        EXPECT_EQ(*FindField(arrival->query, "code"), "c0de");
        EXPECT_EQ(*FindField(arrival->query, "state"), "st+ate");
        listener_->Answer(*arrival, true);
        EXPECT_EQ(arrival->connection, -1);
        std::string page = ReadUntilClosed(fd, 5s);
        ::close(fd);
        EXPECT_EQ(StatusLine(page), "HTTP/1.1 200 OK");
        EXPECT_NE(page.find("Sign-in done"), std::string::npos);
        EXPECT_NE(page.find("close this window"), std::string::npos);
    }

    std::unique_ptr<RedirectListener> listener_;
    std::future<std::optional<RedirectArrival>> arrival_;
};

TEST_F(RedirectListenerTest, ListensOnLoopbackAndTakesTheRedirect) {
    Start();
    EXPECT_EQ(listener_->RedirectUri(), "http://127.0.0.1:" + std::to_string(listener_->port()) + "/");
    ExpectRedirectArrives();
}

TEST_F(RedirectListenerTest, FailurePageSaysSo) {
    Start();
    int fd = Connect(listener_->port());
    SendAll(fd, "GET /?error=access_denied&state=x HTTP/1.0\n\n");
    std::optional<RedirectArrival> arrival = Arrival();
    ASSERT_TRUE(arrival);
    EXPECT_EQ(*FindField(arrival->query, "error"), "access_denied");
    listener_->Answer(*arrival, false);
    std::string page = ReadUntilClosed(fd, 5s);
    ::close(fd);
    EXPECT_NE(page.find("Sign-in failed"), std::string::npos);
    EXPECT_EQ(page.find("access_denied"), std::string::npos) << "nothing the peer sent is echoed";
}

// Each of these is answered, and the listener goes on to take the redirect.
TEST_F(RedirectListenerTest, OtherRequestsAreAnsweredAndTheWaitGoesOn) {
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {"another path", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"another path with a code", "GET /x?code=1&state=2 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"POST", "POST /?code=1&state=2 HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"HEAD", "HEAD /?code=1&state=2 HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"the bare redirect path", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"no HTTP version", "GET /?code=1&state=2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a broken escape", "GET /?code=%zz&state=2 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a parameter twice", "GET /?state=a&state=b&code=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"not HTTP at all", std::string("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10), "HTTP/1.1 400 Bad Request"},
        {"a request line over the bound",
         "GET /?code=" + std::string(9000, 'a') + "&state=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string answer = Exchange(listener_->port(), c.request);
        EXPECT_EQ(StatusLine(answer), c.status);
        EXPECT_NE(arrival_.wait_for(0s), std::future_status::ready) << "the wait ended early";
    }
    ExpectRedirectArrives();
}

// Headers that never end are cut at the bound: the listener neither waits
// for their end nor keeps reading them.
TEST_F(RedirectListenerTest, EndlessHeadersAreCutAtTheBound) {
    RedirectListenerOptions options;
    options.max_request_bytes = 4096;
    Start(options);
    int fd = Connect(listener_->port());
    SendAll(fd, "GET /?code=1&state=2 HTTP/1.1\r\n");
    std::string header = "X-Filler: " + std::string(500, 'x') + "\r\n";
    bool closed = false;
    std::string answer;
    for (int n = 0; n < 100 && !closed; ++n) {
        SendAll(fd, header);
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) > 0) answer += ReadUntilClosed(fd, 2s, &closed);
    }
    if (!closed) answer += ReadUntilClosed(fd, 2s, &closed);
    ::close(fd);
    EXPECT_TRUE(closed) << "the connection was dropped";
    // The answer may be lost to a reset when unread bytes were still coming.
    if (!answer.empty()) {
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 400 Bad Request");
    }
    EXPECT_NE(arrival_.wait_for(0s), std::future_status::ready);
    ExpectRedirectArrives();
}

// A client that connects and sends nothing, or drips its request too
// slowly, is dropped after the client time-out and does not keep the
// redirect out meanwhile.
TEST_F(RedirectListenerTest, SlowClientsAreDroppedAndDoNotHoldUpTheRedirect) {
    RedirectListenerOptions options;
    options.client_timeout = 500ms;
    Start(options);
    int silent = Connect(listener_->port());
    int drip = Connect(listener_->port());
    ASSERT_GE(silent, 0);
    ASSERT_GE(drip, 0);
    SendAll(drip, "GET /?code=1");
    // The redirect comes while both are still open.
    ExpectRedirectArrives();
    // Started again, the listener drops the next slow ones on time.
    Start(options);
    const auto start = Clock::now();
    int silent2 = Connect(listener_->port());
    int drip2 = Connect(listener_->port());
    bool closed = false;
    std::thread dripper([&] {
        for (int n = 0; n < 20; ++n) {
            SendAll(drip2, "X");
            std::this_thread::sleep_for(100ms);
        }
    });
    ReadUntilClosed(silent2, 3s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - start, 2s);
    bool dripClosed = false;
    ReadUntilClosed(drip2, 3s, &dripClosed);
    EXPECT_TRUE(dripClosed) << "a client that keeps sending is still bound by the time-out";
    dripper.join();
    ExpectRedirectArrives();
    for (int fd : {silent, drip, silent2, drip2}) ::close(fd);
}

TEST_F(RedirectListenerTest, ConnectionsBeyondTheBoundAreClosedAtOnce) {
    RedirectListenerOptions options;
    options.max_connections = 2;
    options.client_timeout = 1500ms;
    Start(options);
    int first = Connect(listener_->port());
    int second = Connect(listener_->port());
    std::this_thread::sleep_for(200ms);
    int third = Connect(listener_->port());
    bool closed = false;
    ReadUntilClosed(third, 1000ms, &closed);
    EXPECT_TRUE(closed);
    // Once the two idle ones have timed out, the redirect gets through.
    std::this_thread::sleep_for(1500ms);
    ExpectRedirectArrives();
    for (int fd : {first, second, third}) ::close(fd);
}

TEST_F(RedirectListenerTest, NothingComesByTheDeadline) {
    Start({}, 300ms);
    const auto start = Clock::now();
    EXPECT_FALSE(Arrival());
    EXPECT_LT(Clock::now() - start, 3s);
}

}  // namespace
}  // namespace moltbell
