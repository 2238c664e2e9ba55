// Peak resident memory of one check (Connect, Login, Stat,
// RetrieveAllHeaders, Quit) against mailboxes a server may send:
//
//   line ends    one TOP reply of 64 MiB made of nothing but line ends
//   4 MB x 20    twenty messages whose header blocks are 4 MB each
//   1000 small   a thousand ordinary messages (the usual case)
//   empty        an empty mailbox (the process itself)
//
// The server is the tests' scriptable loopback server in this process; the
// client runs in a fresh child process (this program run again), which
// reports its own peak (VmHWM), so that nothing of the server counts.
//
//   bench_pop3_memory

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pop3/kep_pop.h"
#include "support/pop3_script_server.h"

using namespace moltbell;

namespace {

// The peak resident memory of this process so far, in KiB.
long PeakKiBOfSelf() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The client side, in the child: one check, then its count and peak printed.
int RunClient(const char* port) {
    TKepPOP pop;
    pop.Host = "127.0.0.1";
    pop.Port = port;
    pop.UserId = "u";
    pop.Passwd = "p";
    pop.Connect();
    if (pop.ErrorFlag || !pop.Login()) return 2;
    pop.Stat();
    TKepMsgList list;
    int got = pop.RetrieveAllHeaders(list);
    pop.Quit();
    std::printf("%d %ld\n", got, PeakKiBOfSelf());
    return 0;
}

// Runs the client against `server` in a child; gives its peak in KiB.
long ChildPeakKiB(const char* self, const test::Pop3ScriptServer& server, int count) {
    std::string command = std::string("'") + self + "' --client " + server.PortText();
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return -1;
    int got = -1;
    long peak = -1;
    if (std::fscanf(out, "%d %ld", &got, &peak) != 2) peak = -1;
    pclose(out);
    return got == count ? peak : -1;
}

// A server whose mailbox holds `count` messages with the TOP replies `reply(n)`.
long Measure(const char* self, int count, const std::function<std::string(int)>& reply) {
    test::Pop3ScriptServer server(600000);
    server.Send("+OK\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
    server.Expect("STAT").Send("+OK " + std::to_string(count) + " 0\r\n").Expect("LAST").Send("+OK 0\r\n");
    std::vector<std::string> bodies;
    std::string listing = "+OK\r\n";
    for (int n = 1; n <= count; ++n) {
        bodies.push_back(reply(n));
        listing += std::to_string(n) + " " + std::to_string(bodies.back().size()) + "\r\n";
    }
    server.Expect("LIST").Send(listing + ".\r\n");
    for (int n = 1; n <= count; ++n) server.Expect("TOP " + std::to_string(n) + " 0").Send(bodies[n - 1]);
    server.Expect("QUIT").Send("+OK\r\n");
    server.Start();
    long peak = ChildPeakKiB(self, server, count);
    server.WaitDone();
    return peak;
}

std::string LineEnds() {
    // Just under the largest reply taken in, so that the check succeeds.
    std::string reply = "+OK\r\n";
    reply.append((kMaxMessageBytes - 16) / 2 * 2, '\0');
    for (size_t i = 5; i + 1 < reply.size(); i += 2) {
        reply[i] = '\r';
        reply[i + 1] = '\n';
    }
    return reply + ".\r\n";
}

std::string LargeHeader(int n) {
    std::string reply = "+OK\r\nSubject: big " + std::to_string(n) + "\r\n";
    const std::string line = "X-Filler: " + std::string(990, 'f') + "\r\n";
    while (reply.size() < (4u << 20)) reply += line;
    return reply + "\r\n.\r\n";
}

std::string Ordinary(int n) {
    return "+OK\r\nReturn-Path: <sender@example.com>\r\nReceived: from mx.example.com by mail.example.com; "
           "Mon, 1 Apr 2024 10:00:00 +0900\r\nFrom: Sender <sender@example.com>\r\nTo: user@example.com\r\n"
           "Subject: Message " +
           std::to_string(n) +
           "\r\nDate: Mon, 1 Apr 2024 10:00:00 +0900\r\n"
           "Message-ID: <" +
           std::to_string(n) +
           "@example.com>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n.\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--client") == 0) return RunClient(argv[2]);
    const char* self = "/proc/self/exe";
    char path[4096];
    ssize_t len = readlink(self, path, sizeof path - 1);
    if (len <= 0) return 1;
    path[len] = '\0';
    long empty = Measure(path, 0, {});
    std::printf("%-14s %12s %14s\n", "mailbox", "peak KiB", "above empty");
    std::printf("%-14s %12ld %14s\n", "empty", empty, "-");
    const std::string lineEnds = LineEnds();
    struct Row {
        const char* name;
        int count;
        std::function<std::string(int)> reply;
    } rows[] = {
        {"line ends", 1, [&](int) { return lineEnds; }},
        {"4 MB x 20", 20, LargeHeader},
        {"1000 small", 1000, Ordinary},
    };
    for (const Row& row : rows) {
        long peak = Measure(path, row.count, row.reply);
        std::printf("%-14s %12ld %14ld\n", row.name, peak, peak - empty);
        std::fflush(stdout);
    }
    return 0;
}
