// Eight IMAP accounts with push on, idle: the real program (offscreen, its
// own settings folder, AutoUpdate=1) keeps eight connections to a loopback
// Dovecot in IDLE and does nothing else for `seconds` (600 by default).
// Every 10 s its resident memory (VmRSS) and CPU time (utime + stime) are
// sampled, with its connections to the server; printed: memory at the start
// and at the end, the growth, and the CPU seconds used while idle.
// Goal: no growth, near zero CPU.
//
//   bench_imap_idle [seconds]     (as root: the harness runs Dovecot)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_instance.h"
#include "support/dovecot.h"

using namespace moltbell;

namespace {

constexpr int kAccounts = 8;

// Established TCP connections of this network namespace to `port` (the
// program's side: the remote end is the server's port).
int ConnectionsTo(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    int count = 0;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "01" && remote.size() > 5 && remote.substr(remote.size() - 4) == wanted) ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string why = test::DovecotServer::Unavailability();
    if (!why.empty()) {
        std::fprintf(stderr, "Dovecot needed: %s\n", why.c_str());
        return 1;
    }
    std::vector<test::DovecotMailbox> boxes;
    for (int n = 0; n < kAccounts; ++n)
        boxes.push_back({"user" + std::to_string(n), "secret" + std::to_string(n),
                         test::DovecotServer::SimpleMessages(5)});
    test::DovecotOptions options;
    options.imap = true;
    test::DovecotServer dovecot(boxes, options);
    std::string accounts;
    for (int n = 0; n < kAccounts; ++n)
        accounts += bench::ImapAccountSection(n, dovecot.ImapPort(), "user" + std::to_string(n),
                                              "secret" + std::to_string(n));
    bench::ProgramInstance program(MOLTBELL_EXECUTABLE, accounts, "AutoUpdate=1\nInterval=60\n");
    if (!program.FirstCheck(60)) {
        std::fprintf(stderr, "no first check within 60 s\n%s\n", program.LogText().c_str());
        return 1;
    }
    // Give the watches a moment to open their connections and enter IDLE.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::string first = program.StatusJson();
    std::printf("eight IMAP accounts, push on, idle %d s; load before: %s\n", seconds,
                bench::LoadAverage().c_str());
    std::printf("status after the first check: %s\n", first.substr(0, first.find(", \"accounts\"")).c_str());

    const long startRss = program.RssKb();
    const double startCpu = program.CpuSeconds();
    long maxRss = startRss;
    std::printf("%6s %10s %9s %12s\n", "t (s)", "VmRSS kB", "CPU s", "connections");
    std::printf("%6d %10ld %9.2f %12d\n", 0, startRss, 0.0, ConnectionsTo(dovecot.ImapPort()));
    const auto start = std::chrono::steady_clock::now();
    for (int t = 10; t <= seconds; t += 10) {
        std::this_thread::sleep_until(start + std::chrono::seconds(t));
        if (!program.Running()) {
            std::printf("the program ended\n%s\n", program.LogText().c_str());
            return 1;
        }
        const long rss = program.RssKb();
        maxRss = std::max(maxRss, rss);
        std::printf("%6d %10ld %9.2f %12d\n", t, rss, program.CpuSeconds() - startCpu,
                    ConnectionsTo(dovecot.ImapPort()));
    }
    const long endRss = program.RssKb();
    const double cpu = program.CpuSeconds() - startCpu;
    std::printf("memory: start %ld kB, end %ld kB, growth %+ld kB, highest %ld kB (goal: no growth)\n",
                startRss, endRss, endRss - startRss, maxRss);
    std::printf("CPU: %.2f s in %d s idle (%.3f%% of one core; goal near zero)\n", cpu, seconds,
                100.0 * cpu / seconds);
    std::printf("load after: %s\n", bench::LoadAverage().c_str());
    return 0;
}
