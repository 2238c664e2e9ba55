// RetrieveAllHeaders of mailboxes of 1000 and 5000 messages on a loopback
// Dovecot, next to two peers doing exactly the same exchanges: Python's
// poplib, and a raw-socket client that only scans for the terminators (the
// floor: Dovecot's own cost). Also the peak memory of a check, measured in a
// child process so that nothing else in this driver counts.
//
//   bench_pop3_retrieve [rounds]     (run as root: the harness needs Dovecot)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "pop3/kep_pop.h"
#include "support/dovecot.h"

using namespace moltbell;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double g_cpu = 0;  // the client's own processor time in the last run

// The floor: commands written on a raw socket, replies only scanned for
// their ends ("\r\n", or "\r\n.\r\n" after TOP).
class RawClient {
public:
    RawClient(const std::string& host, uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawClient() { ::close(fd_); }
    std::string Exchange(const std::string& command, const char* end) {
        if (!command.empty() && ::send(fd_, command.data(), command.size(), 0) < 0) throw std::runtime_error("send");
        std::string reply;
        char buffer[4096];
        while (reply.find(end) == std::string::npos) {
            ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) throw std::runtime_error("recv");
            reply.append(buffer, static_cast<size_t>(got));
        }
        return reply;
    }

private:
    int fd_;
};

double RunFloor(const test::DovecotServer& dovecot) {
    double cpu = CpuSeconds();
    Clock::time_point start = Clock::now();
    RawClient c(dovecot.Host(), dovecot.Port());
    c.Exchange("", "\r\n");
    c.Exchange("USER alice\r\n", "\r\n");
    c.Exchange("PASS secret\r\n", "\r\n");
    int count = std::atoi(c.Exchange("STAT\r\n", "\r\n").c_str() + 4);
    for (int n = 1; n <= count; ++n) {
        c.Exchange("LIST " + std::to_string(n) + "\r\n", "\r\n");
        c.Exchange("TOP " + std::to_string(n) + " 0\r\n", "\r\n.\r\n");
    }
    c.Exchange("QUIT\r\n", "\r\n");
    double wall = Seconds(start);
    g_cpu = CpuSeconds() - cpu;
    return wall;
}

double RunPoplib(const test::DovecotServer& dovecot) {
    std::string cmd = "python3 '" MOLTBELL_SOURCE_DIR "/bench/poplib_peer.py' " + dovecot.Host() + " " +
                      dovecot.PortText() + " alice secret";
    FILE* out = popen(cmd.c_str(), "r");
    if (out == nullptr) throw std::runtime_error("popen");
    // Read everything the peer prints before closing its pipe.
    char line[256];
    std::string text;
    while (std::fgets(line, sizeof line, out) != nullptr) text += line;
    pclose(out);
    double seconds = std::strtod(text.c_str(), nullptr);
    if (text.empty()) seconds = -1;
    if (seconds < 0) throw std::runtime_error("poplib peer failed");
    return seconds;
}

// One check as the widget makes it; `checks` times in a row on one list.
int CheckOnce(TKepPOP& pop, TKepMsgList& list, const test::DovecotServer& dovecot) {
    pop.Host = dovecot.Host();
    pop.Port = dovecot.PortText();
    pop.UserId = "alice";
    pop.Passwd = "secret";
    pop.Connect();
    if (pop.ErrorFlag || !pop.Login()) throw std::runtime_error("login: " + pop.LastErrorText);
    pop.Stat();
    int got = pop.RetrieveAllHeaders(list);
    pop.Quit();
    return got;
}

double RunKepPOP(const test::DovecotServer& dovecot) {
    TKepPOP pop;
    TKepMsgList list;
    double cpu = CpuSeconds();
    Clock::time_point start = Clock::now();
    CheckOnce(pop, list, dovecot);
    double wall = Seconds(start);
    g_cpu = CpuSeconds() - cpu;
    return wall;
}

// Peak resident memory (KiB) of a child process that makes `checks` checks.
long PeakKiB(const test::DovecotServer& dovecot, int checks) {
    pid_t pid = fork();
    if (pid == 0) {
        TKepPOP pop;
        TKepMsgList list;
        for (int i = 0; i < checks; ++i) CheckOnce(pop, list, dovecot);
        _exit(0);
    }
    int status;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

// The bytes the retrieved messages themselves hold: their header lines and fields.
size_t MessageBytes(const test::DovecotServer& dovecot) {
    TKepPOP pop;
    TKepMsgList list;
    CheckOnce(pop, list, dovecot);
    size_t bytes = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const TKepMsg& m = *list.Items(i);
        bytes += sizeof(TKepMsg);
        for (const std::string& line : m.HeaderLines) bytes += sizeof(std::string) + line.capacity();
        for (const std::string* s : {&m.From, &m.Subject, &m.SendTo, &m.Date, &m.MessageID, &m.ReturnPath}) {
            bytes += s->capacity() > 15 ? s->capacity() : 0;
        }
    }
    return bytes;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string why = test::DovecotServer::Unavailability();
    if (!why.empty()) {
        std::fprintf(stderr, "Dovecot not available: %s\n", why.c_str());
        return 1;
    }
    std::vector<test::DovecotMailbox> empty{{"alice", "secret", {}}};
    long base = PeakKiB(test::DovecotServer(empty), 1);
    std::printf("peak RSS of a check of an empty mailbox: %ld KiB\n\n", base);
    std::printf("%8s %12s %12s %12s %10s %10s %12s %12s %12s\n", "messages", "TKepPOP s", "poplib s", "floor s",
                "vs poplib", "vs floor", "peak KiB", "5 checks KiB", "msg bytes");
    for (int count : {1000, 5000}) {
        test::DovecotServer dovecot({{"alice", "secret", test::DovecotServer::SimpleMessages(count)}});
        RunFloor(dovecot);  // Dovecot builds its index on the first visit
        std::vector<double> kep, py, floor, rPy, rFloor, kepCpu, floorCpu;
        for (int r = 0; r < rounds; ++r) {
            // Interleaved, so that a busy moment of the machine hits all three.
            double k = RunKepPOP(dovecot);
            kepCpu.push_back(g_cpu);
            double p = RunPoplib(dovecot);
            double f = RunFloor(dovecot);
            floorCpu.push_back(g_cpu);
            kep.push_back(k);
            py.push_back(p);
            floor.push_back(f);
            rPy.push_back(k / p);
            rFloor.push_back(k / f);
            if (std::getenv("BENCH_VERBOSE")) std::printf("  round %d: %.3f %.3f %.3f\n", r, k, p, f);
        }
        long peak = PeakKiB(dovecot, 1);
        long peak3 = PeakKiB(dovecot, 5);
        size_t msgBytes = MessageBytes(dovecot);
        std::printf("%8d %12.3f %12.3f %12.3f %10.3f %10.3f %12ld %12ld %12zu\n", count, Median(kep), Median(py),
                    Median(floor), Median(rPy), Median(rFloor), peak, peak3, msgBytes);
        std::printf("%8s client processor time per message: TKepPOP %.1f us, floor %.1f us\n", "",
                    Median(kepCpu) * 1e6 / count, Median(floorCpu) * 1e6 / count);
        std::fflush(stdout);
    }
    return 0;
}
