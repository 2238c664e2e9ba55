// A loopback relay that delays every byte by a fixed time in each
// direction, so that a benchmark sees a link with a round trip of twice that
// delay. It listens on 127.0.0.1 only, serves one connection at a time, and
// ends by itself when its lifetime is over.
//
//   latency_relay TARGET_PORT DELAY_MS LIFETIME_S
//
// It prints its own port on the first line of its output, then for every
// connection that ends one line "turns N": how many times the client began
// to send again after the server had answered (each a round trip the client
// waited for), the greeting's counted as the first.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
    Clock::time_point due;
    std::string bytes;
};

bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

int ConnectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Relays one connection until either side closes; gives its turns.
int Relay(int client, int server, std::chrono::milliseconds delay, Clock::time_point end) {
    int fds[2] = {client, server};
    std::deque<Pending> queues[2];  // [0]: to the server, [1]: to the client
    bool open[2] = {true, true};
    int turns = 0;
    bool answered = true;  // the greeting counts as the first answer
    while (Clock::now() < end) {
        Clock::time_point next = end;
        for (const auto& q : queues)
            if (!q.empty() && q.front().due < next) next = q.front().due;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        pollfd p[2] = {{client, static_cast<short>(open[0] ? POLLIN : 0), 0},
                       {server, static_cast<short>(open[1] ? POLLIN : 0), 0}};
        ::poll(p, 2, wait < 0 ? 0 : static_cast<int>(wait + 1));
        for (int side = 0; side < 2; ++side) {
            if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t got = ::recv(fds[side], buffer, sizeof buffer, 0);
            if (got <= 0) {
                open[side] = false;
                continue;
            }
            if (side == 0 && answered) {
                ++turns;
                answered = false;
            }
            if (side == 1) answered = true;
            queues[side].push_back({Clock::now() + delay, std::string(buffer, static_cast<size_t>(got))});
        }
        Clock::time_point now = Clock::now();
        for (int side = 0; side < 2; ++side) {
            while (!queues[side].empty() && queues[side].front().due <= now) {
                if (!SendAll(fds[1 - side], queues[side].front().bytes)) return turns;
                queues[side].pop_front();
            }
        }
        // A side that closed ends the relay once what it sent is delivered.
        if ((!open[0] && queues[0].empty()) || (!open[1] && queues[1].empty())) break;
    }
    return turns;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: latency_relay TARGET_PORT DELAY_MS LIFETIME_S\n");
        return 1;
    }
    const int target = std::atoi(argv[1]);
    const std::chrono::milliseconds delay(std::atoi(argv[2]));
    const Clock::time_point end = Clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0) return 1;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    while (Clock::now() < end) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        int server = ConnectTo(target);
        int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (server >= 0) {
            setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::printf("turns %d\n", Relay(client, server, delay, end));
            std::fflush(stdout);
            ::close(server);
        }
        ::close(client);
    }
    return 0;
}
