// The instance channel's serving end on a real event loop: a reply larger
// than the socket takes at once is written as the peer reads, while other
// askers are served, and idle connections are bounded in number and in time.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "desktop/instance_server.h"
#include "platform/instance_channel.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

// A blocking client connection to `path`, or -1.
int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Runs the event loop until `done` or 20 s have passed.
void RunUntil(const std::atomic<bool>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class InstanceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Listen(path_));
        server_.OnRequest = [this](const std::string& request) {
            if (request == "big") {
                bigAsked_ = true;
                return big_;
            }
            return "reply to " + request + "\n";
        };
    }
    test::TempDir dir_;
    test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().c_str()};
    std::string path_ = InstanceSocketPath();
    TInstanceServer server_;
    const std::string big_ = std::string(4 * 1024 * 1024, 'x') + "\n";
    std::atomic<bool> bigAsked_ = false;
};

TEST_F(InstanceServerTest, LargeReplyGoesAsThePeerReadsWhileOthersAreServed) {
    std::atomic<bool> done = false;
    std::string bigReply, smallReply;
    std::thread client([&] {
        int slow = Connect(path_);
        ::send(slow, "big\n", 4, MSG_NOSIGNAL);
        while (!bigAsked_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Nothing of the big reply is read yet: the instance must not wait
        // for this peer to serve the next.
        smallReply = AskRunningInstance("status", 5000).value_or("none");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        bigReply = ReadToEnd(slow);
        ::close(slow);
        done = true;
    });
    RunUntil(done);
    client.join();
    EXPECT_EQ(smallReply, "reply to status\n");
    EXPECT_EQ(bigReply.size(), big_.size());
    EXPECT_TRUE(bigReply == big_);
}

TEST_F(InstanceServerTest, IdleConnectionsAreBoundedAndDropped) {
    std::atomic<bool> done = false;
    std::vector<int> idle;
    std::string reply;
    std::thread client([&] {
        for (size_t i = 0; i < 3 * TInstanceServer::kMaxConnections; ++i) idle.push_back(Connect(path_));
        reply = AskRunningInstance("status", 5000).value_or("none");
        done = true;
    });
    size_t most = 0;
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        most = std::max(most, server_.ConnectionCount());
    }
    client.join();
    EXPECT_EQ(reply, "reply to status\n");
    // Sampled between turns of the event loop: more than the listen backlog
    // were taken, never more than the bound.
    EXPECT_LE(most, TInstanceServer::kMaxConnections);
    EXPECT_GT(most, TInstanceServer::kMaxConnections / 2);
    // The ones still open go when their time is up.
    while (server_.ConnectionCount() > 0 && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(server_.ConnectionCount(), 0u);
    size_t closedByServer = 0;
    for (int fd : idle) {
        char byte;
        closedByServer += ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
        ::close(fd);
    }
    EXPECT_EQ(closedByServer, idle.size());
}

}  // namespace
}  // namespace moltbell
