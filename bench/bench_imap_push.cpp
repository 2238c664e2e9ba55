// From delivery to the new count in `moltbell --status --json`, with push:
// the real program (offscreen, its own settings folder, AutoUpdate=1) with
// one IMAP account on a loopback Dovecot keeps its connection in IDLE; the
// bench delivers a message (DovecotServer::Deliver, as a delivery agent
// does) and asks --status --json until the account's count is the new one.
// `deliveries` times (30 by default); printed: median, 95th percentile and
// the worst (goal: 95th at most 3 s; target under 1 s on loopback).
//
// The floor, on the same deliveries: a bare IDLE client of the bench's own
// (raw socket: LOGIN, SELECT INBOX, IDLE) timed until "* n EXISTS". The
// time one --status --json takes (a whole command) is printed too: the
// polling adds up to that much to the program's figure.
//
//   bench_imap_push [deliveries]     (as root: the harness runs Dovecot)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "program_instance.h"
#include "support/dovecot.h"

using namespace moltbell;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct Percentiles {
    double p50 = 0, p95 = 0, worst = 0;
};

Percentiles Summary(std::vector<double> v) {
    Percentiles p;
    if (v.empty()) return p;
    std::sort(v.begin(), v.end());
    auto at = [&](double share) {
        return v[std::min(v.size() - 1,
                          static_cast<size_t>(share * static_cast<double>(v.size() - 1) + 0.5))];
    };
    p.p50 = at(0.5);
    p.p95 = at(0.95);
    p.worst = v.back();
    return p;
}

// The total count of a --status --json answer; nothing before a check.
std::optional<int> TotalCount(const std::string& json) {
    const std::string key = "\"count\": ";
    const size_t at = json.find(key);
    if (at == std::string::npos || json.compare(at + key.size(), 4, "null") == 0) return std::nullopt;
    return std::atoi(json.c_str() + at + key.size());
}

// A minimal IMAP client in IDLE on INBOX: the time each "* n EXISTS" came.
class BareIdleClient {
public:
    BareIdleClient(int port, const std::string& user, const std::string& password) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("bare client: connect");
        Until("* OK");
        Send("a LOGIN " + user + " " + password + "\r\n");
        Until("a OK");
        Send("b SELECT INBOX\r\n");
        Until("b OK");
        Send("c IDLE\r\n");
        Until("+ ");
        reader_ = std::thread([this] { Read(); });
    }
    ~BareIdleClient() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        reader_.join();
        ::close(fd_);
    }
    BareIdleClient(const BareIdleClient&) = delete;
    BareIdleClient& operator=(const BareIdleClient&) = delete;

    // When "* n EXISTS" came, waiting at most `ms` for it.
    std::optional<Clock::time_point> Exists(int n, int ms) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = exists_.find(n);
                if (it != exists_.end()) return it->second;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }

private:
    void Send(const std::string& text) {
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("bare client: send");
    }
    // Reads lines until one starts with `prefix` (bounded: 10 s).
    void Until(const std::string& prefix) {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            size_t eol;
            while ((eol = buffer_.find("\r\n")) != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 2);
                if (line.rfind(prefix, 0) == 0) return;
            }
            if (Clock::now() > end || !Fill(1000)) throw std::runtime_error("bare client: no " + prefix);
        }
    }
    bool Fill(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return !stop_;
        char chunk[4096];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(got));
        return true;
    }
    void Read() {
        while (!stop_) {
            if (!Fill(200)) return;
            size_t eol;
            while ((eol = buffer_.find("\r\n")) != std::string::npos) {
                const Clock::time_point now = Clock::now();
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 2);
                int n = 0;
                char word[16] = {};
                if (std::sscanf(line.c_str(), "* %d %15s", &n, word) == 2 && std::string(word) == "EXISTS") {
                    std::lock_guard<std::mutex> lock(mutex_);
                    exists_.emplace(n, now);
                }
            }
        }
    }

    int fd_ = -1;
    std::string buffer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<int, Clock::time_point> exists_;
    std::thread reader_;
};

}  // namespace

int main(int argc, char** argv) {
    const int deliveries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string why = test::DovecotServer::Unavailability();
    if (!why.empty()) {
        std::fprintf(stderr, "Dovecot needed: %s\n", why.c_str());
        return 1;
    }
    test::DovecotOptions options;
    options.imap = true;
    const int initial = 3;
    test::DovecotServer dovecot({{"alice", "secret", test::DovecotServer::SimpleMessages(initial)}}, options);
    bench::ProgramInstance program(MOLTBELL_EXECUTABLE,
                                   bench::ImapAccountSection(0, dovecot.ImapPort(), "alice", "secret"),
                                   "AutoUpdate=1\nInterval=60\n");
    if (!program.FirstCheck(60) || TotalCount(program.StatusJson()) != initial) {
        std::fprintf(stderr, "no first check with %d messages: %s\n%s\n", initial,
                     program.StatusJson().c_str(), program.LogText().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the watch enters IDLE
    BareIdleClient bare(dovecot.ImapPort(), "alice", "secret");
    std::printf("one IMAP account, push on; %d deliveries; load before: %s\n", deliveries,
                bench::LoadAverage().c_str());

    std::vector<double> pushed, floor, asks;
    int missed = 0;
    for (int d = 1; d <= deliveries; ++d) {
        const int expected = initial + d;
        const Clock::time_point start = Clock::now();
        dovecot.Deliver("alice", "INBOX", test::DovecotServer::SimpleMessage(expected));
        bool seen = false;
        while (MsSince(start) < 30000) {
            const Clock::time_point ask = Clock::now();
            const std::optional<int> count = TotalCount(program.StatusJson());
            asks.push_back(MsSince(ask));
            if (count == expected) {
                pushed.push_back(MsSince(start));
                seen = true;
                break;
            }
        }
        if (!seen) {
            ++missed;
            std::printf("  delivery %d: count not in --status within 30 s\n", d);
        }
        if (std::optional<Clock::time_point> at = bare.Exists(expected, 10000))
            floor.push_back(std::chrono::duration<double, std::milli>(*at - start).count());
        // Deliveries apart, as mail comes: a quarter to half a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(250 + 10 * (d % 25)));
    }
    if (!program.Running()) std::printf("the program ended!\n");
    const Percentiles p = Summary(pushed), f = Summary(floor), a = Summary(asks);
    std::printf(
        "moltbell --status:  n %2zu  median %7.1f ms  p95 %7.1f ms  worst %7.1f ms  (goal p95 <= 3000 ms, "
        "target < 1000 ms)%s\n",
        pushed.size(), p.p50, p.p95, p.worst, missed ? "  SOME MISSED" : "");
    std::printf("bare IDLE client:   n %2zu  median %7.1f ms  p95 %7.1f ms  worst %7.1f ms\n", floor.size(),
                f.p50, f.p95, f.worst);
    std::printf("one --status --json: n %zu  median %7.1f ms  p95 %7.1f ms  (the polling's resolution)\n",
                asks.size(), a.p50, a.p95);
    std::printf("load after: %s\n", bench::LoadAverage().c_str());
    return missed == 0 ? 0 : 1;
}
