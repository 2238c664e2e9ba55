// Cancelling a socket's session from another thread: before it opens, while
// the name is looked up, while it connects, while it waits for data; and a
// descriptor number closed and reused is never shut by a later cancel.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/cancel_token.h"
#include "platform/tcp_socket.h"
#include "support/pop3_script_server.h"

namespace moltbell {
namespace {

using Clock = std::chrono::steady_clock;
using test::Pop3ScriptServer;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Cancels `token` from another thread after `ms`, joined on the way out.
class DelayedCancel {
public:
    DelayedCancel(std::shared_ptr<CancelToken> token, int ms)
        : thread_([token, ms] {
              std::this_thread::sleep_for(std::chrono::milliseconds(ms));
              token->Cancel();
          }) {}
    ~DelayedCancel() { thread_.join(); }
    DelayedCancel(const DelayedCancel&) = delete;
    DelayedCancel& operator=(const DelayedCancel&) = delete;

private:
    std::thread thread_;
};

// A loopback listener that answers no further connection: its backlog of
// one is filled, so the kernel drops the next SYN and that connect stays
// pending (SYN_SENT) until its time-out.
class FullListener {
public:
    FullListener() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(listen_, 0), 0);
        EXPECT_EQ(::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
        for (int& fd : fillers_) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~FullListener() {
        for (int fd : fillers_) ::close(fd);
        ::close(listen_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    int Port() const { return port_; }

private:
    int listen_ = -1;
    int port_ = 0;
    int fillers_[3] = {-1, -1, -1};
};

TEST(CancelToken, CancelledBeforeOpenConnectsNothing) {
    Pop3ScriptServer server;
    server.Send("+OK\r\n");
    server.Start();
    auto token = std::make_shared<CancelToken>();
    token->Cancel();
    TcpSocket socket;
    socket.SetCancelToken(token);
    socket.SetAddress("127.0.0.1");
    socket.SetPort(server.Port());
    EXPECT_THROW(socket.Open(5000), ESocketCancelled);
    EXPECT_FALSE(socket.IsOpen());
    // Reset for the next session: the same token lets it through.
    token->Reset();
    socket.Open(5000);
    EXPECT_TRUE(socket.IsOpen());
}

TEST(CancelToken, EndsAConnectThatIsStillPending) {
    FullListener listener;
    TcpSocket socket;
    socket.SetAddress("127.0.0.1");
    socket.SetPort(listener.Port());
    // Without a cancel this connect waits out its time-out: the phase is real.
    try {
        socket.Open(300);
        FAIL() << "the full listener accepted a connection";
    } catch (const ESocketCancelled&) {
        FAIL() << "cancelled without a token";
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.what(), "Timed out");
    }
    auto token = std::make_shared<CancelToken>();
    socket.SetCancelToken(token);
    const Clock::time_point start = Clock::now();
    {
        DelayedCancel cancel(token, 200);
        EXPECT_THROW(socket.Open(30000), ESocketCancelled);
    }
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_FALSE(socket.IsOpen());
}

TEST(CancelToken, EndsTheWaitForANameThatDoesNotCome) {
    TcpSocket socket;
    socket.SetHost("slow.example");
    socket.SetPort(110);
    // The stand-in owns what it uses: it outlives the wait it was left by.
    socket.Resolver = [](const std::string&, int, bool) -> std::vector<ResolvedAddress> {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        throw ESocketError("Host not found");
    };
    auto token = std::make_shared<CancelToken>();
    socket.SetCancelToken(token);
    const Clock::time_point start = Clock::now();
    {
        DelayedCancel cancel(token, 100);
        EXPECT_THROW(socket.Open(30000), ESocketCancelled);
    }
    EXPECT_LT(MsSince(start), 2000);
}

TEST(CancelToken, EndsTheWaitForDataAndEveryLaterTransfer) {
    Pop3ScriptServer server;
    server.Silent();
    server.Start();
    auto token = std::make_shared<CancelToken>();
    TcpSocket socket;
    socket.SetCancelToken(token);
    socket.SetAddress("127.0.0.1");
    socket.SetPort(server.Port());
    socket.Open(5000);
    const Clock::time_point start = Clock::now();
    {
        DelayedCancel cancel(token, 200);
        EXPECT_THROW(socket.WaitForData(30000), ESocketCancelled);
    }
    EXPECT_LT(MsSince(start), 5000);
    char buffer[16];
    // The shut socket reads as the end of the stream and writes as a broken
    // pipe; both report the cancel instead.
    EXPECT_THROW(socket.Read(buffer, sizeof buffer), ESocketCancelled);
    EXPECT_THROW(socket.Write("NOOP\r\n", 6), ESocketCancelled);
    EXPECT_FALSE(socket.PeerClosed());
}

TEST(CancelToken, NeverShutsADescriptorNumberClosedAndReused) {
    Pop3ScriptServer server;
    server.Silent();
    server.Start();
    auto token = std::make_shared<CancelToken>();
    TcpSocket socket;
    socket.SetCancelToken(token);
    socket.SetAddress("127.0.0.1");
    socket.SetPort(server.Port());
    socket.Open(5000);
    const int number = socket.Descriptor();
    socket.Close();
    // The closed number now names another socket, as it does once the
    // system hands the number out again (which number comes next depends on
    // what else the process has open, so it is made to happen here).
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::dup2(pair[0], number), number);
    token->Cancel();
    EXPECT_EQ(::send(number, "x", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(::send(pair[1], "y", 1, MSG_NOSIGNAL), 1);
    char c = 0;
    EXPECT_EQ(::recv(pair[1], &c, 1, 0), 1);
    EXPECT_EQ(::recv(number, &c, 1, 0), 1);
    ::close(number);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(CancelToken, ADescriptorRegisteredAfterTheCancelIsShutAtOnce) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    CancelToken token;
    token.Cancel();
    token.Register(pair[0]);
    EXPECT_EQ(::send(pair[0], "x", 1, MSG_NOSIGNAL), -1);
    char c = 0;
    EXPECT_EQ(::recv(pair[1], &c, 1, 0), 0);  // the peer sees the end at once
    token.Unregister(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
}  // namespace moltbell
