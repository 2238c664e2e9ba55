// What a check costs in round trips and in the client's own work, against
// a loopback Dovecot (which offers PIPELINING and UIDL):
//
// 1. 200 messages over a link with a 20 ms round trip (latency_relay, 10 ms
//    each way): the first check pipelined next to the same check in
//    lockstep, and a second check of the unchanged mailbox (every header
//    remembered), with the round trips the relay counted.
// 2. 1000 realistic messages (many header lines, folded headers) on
//    loopback: a first check next to a minimal lockstep C client
//    (min_pop3_client) and Python's poplib doing LIST n and TOP n 0.
// 3. With --callgrind: the client's instructions per message with
//    pipelining off, next to the minimal C client's (valgrind): for the
//    fields the widget shows, and for every header field decoded.
//
//   bench_pop3_rounds [rounds] [--callgrind]      (as root: the harness runs Dovecot)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pop3/kep_pop.h"
#include "relay_process.h"
#include "support/dovecot.h"

using namespace moltbell;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A message as mail servers hand them out: a trail of Received lines, a
// DKIM signature, folded address lists and an encoded, folded subject.
std::string RealisticMessage(int n) {
    const std::string k = std::to_string(n);
    std::string m;
    for (int hop = 0; hop < 4; ++hop) {
        m += "Received: from mx" + std::to_string(hop) + ".example.net (mx" + std::to_string(hop) +
             ".example.net [192.0.2." + std::to_string(10 + hop) +
             "])\r\n\tby mail.example.com (Postfix) with ESMTPS id 4F" + k + "A" + std::to_string(hop) +
             "\r\n\tfor <user@example.com>; Mon, 1 Apr 2024 10:0" + std::to_string(hop) +
             ":00 +0900 (JST)\r\n";
    }
    m += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=sel1;\r\n"
         "\th=from:to:subject:date:message-id; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
         "\tb=dzdVyOfAKCdLXdJOc9G2q8LoXSlEniSbav+yuU4zGeeruD00lszZVoG4ZHRNiYzR0N8GK0MF3\r\n"
         "\t Mz3HAgSkgwu7MQ1DpC6Gj7uxGKWiMD1h4WHSqCKAHS1kTwDZ1ujvsEMlG2CYdVN+hLmpH7DZpq\r\n";
    m += "Return-Path: <sender" + k + "@example.net>\r\n";
    m += "From: =?UTF-8?B?5bGx55Sw5aSq6YOO?= <sender" + k + "@example.net>\r\n";
    m += "To: user@example.com, \"Second, Person\" <second@example.com>,\r\n third@example.com\r\n";
    m += "Cc: =?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?= <cc@example.org>\r\n";
    m += "Subject: =?UTF-8?B?5pys5pel44Gu5LqI5a6a?= number " + k + "\r\n =?UTF-8?Q?caf=C3=A9_meeting?=\r\n";
    m += "Date: Mon, 1 Apr 2024 10:00:00 +0900\r\n";
    m += "Message-ID: <" + k + ".1711933200@example.net>\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/alternative;\r\n\tboundary=\"----=_Part_" + k + "_1711933200\"\r\n";
    m +=
        "X-Mailer: Example Mail 5.2\r\nX-Spam-Score: 0.1\r\nList-Unsubscribe: <mailto:unsub@example.net>\r\n";
    m += "\r\n------=_Part_" + k + "_1711933200\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHello " +
         k + "\r\n";
    return m;
}

std::vector<std::string> RealisticMailbox(int count) {
    std::vector<std::string> box;
    for (int n = 1; n <= count; ++n) box.push_back(RealisticMessage(n));
    return box;
}

// The header fields the widget's poll asks for (the sender and the subject
// as shown); a check that decodes every field is measured beside it.
constexpr uint32_t kWidgetFields = hfDisplayFrom | hfDisplaySubject;

// One check as the widget makes it; gives the messages it listed.
__attribute__((noinline)) int RunCheck(TKepPOP& pop, TKepMsgList& list, int port,
                                       uint32_t fields = kWidgetFields) {
    pop.HeaderFields = fields;
    pop.Host = "127.0.0.1";
    pop.Port = std::to_string(port);
    pop.UserId = "alice";
    pop.Passwd = "secret";
    pop.Connect();
    if (pop.ErrorFlag || !pop.Login()) throw std::runtime_error("login: " + pop.LastErrorText);
    pop.Stat();
    int got = pop.RetrieveAllHeaders(list);
    pop.Quit();
    return got;
}

double TimeCheck(TKepPOP& pop, int port, int expected) {
    TKepMsgList list;
    Clock::time_point start = Clock::now();
    int got = RunCheck(pop, list, port);
    double wall = Seconds(start);
    if (got != expected) throw std::runtime_error("check listed " + std::to_string(got));
    return wall;
}

std::string Run(const std::string& command) {
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) throw std::runtime_error("popen");
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) text += line;
    if (pclose(out) != 0) throw std::runtime_error(command + " failed: " + text);
    return text;
}

// The relay in front of the loopback Dovecot, ended with the benchmark's
// part that needs it.
class Relay : public bench::LatencyRelay {
public:
    Relay(int target, int delayMs) : LatencyRelay(MOLTBELL_LATENCY_RELAY, target, delayMs) {}
};

void OverTheLink(int rounds) {
    const int count = 200;
    test::DovecotServer dovecot({{"alice", "secret", RealisticMailbox(count)}});
    Relay relay(dovecot.Port(), 10);
    std::printf("== %d messages over a 20 ms round trip (relay 10 ms each way)\n", count);
    TKepPOP lockstep;
    lockstep.AllowPipelining = false;
    lockstep.AllowSeenMessages = false;
    double slow = TimeCheck(lockstep, relay.Port(), count);  // also warms Dovecot's index
    int slowTurns = relay.Turns();
    std::vector<double> first, second, firstTurns, secondTurns;
    for (int r = 0; r < rounds; ++r) {
        TKepPOP pop;
        first.push_back(TimeCheck(pop, relay.Port(), count));
        firstTurns.push_back(relay.Turns());
        second.push_back(TimeCheck(pop, relay.Port(), count));
        secondTurns.push_back(relay.Turns());
    }
    // poplib makes today's exchange: LIST n and TOP n 0 for every message.
    double today = std::strtod(Run("python3 '" MOLTBELL_SOURCE_DIR "/bench/poplib_peer.py' 127.0.0.1 " +
                                   std::to_string(relay.Port()) + " alice secret")
                                   .c_str(),
                               nullptr);
    int todayTurns = relay.Turns();
    std::printf("  poplib, LIST n + TOP n 0 %8.3f s  %5d client turns\n", today, todayTurns);
    std::printf("  lockstep first check     %8.3f s  %5d client turns\n", slow, slowTurns);
    std::printf(
        "  pipelined first check    %8.3f s  %5.0f client turns  (%.1f times faster than lockstep, %.1f than "
        "poplib; limit 0.25 s)\n",
        Median(first), Median(firstTurns), slow / Median(first), today / Median(first));
    std::printf(
        "  second check, unchanged  %8.3f s  %5.0f client turns  = %.0f round trips with the connection "
        "(limit 6); %.1f round trips by the clock\n",
        Median(second), Median(secondTurns), Median(secondTurns) + 1, Median(second) / 0.020);
    std::fflush(stdout);
}

void OnLoopback(int rounds) {
    const int count = 1000;
    test::DovecotServer dovecot({{"alice", "secret", RealisticMailbox(count)}});
    const std::string port = dovecot.PortText();
    const std::string minimal = std::string("'") + MOLTBELL_MIN_CLIENT + "' " + port + " alice secret";
    const std::string poplib =
        "python3 '" MOLTBELL_SOURCE_DIR "/bench/poplib_peer.py' 127.0.0.1 " + port + " alice secret";
    Run(minimal);  // Dovecot builds its index on the first visit
    std::vector<double> kep, lock, c, py, rC, rPy;
    for (int r = 0; r < rounds; ++r) {
        // Interleaved, so that a busy moment of the machine hits all of them.
        TKepPOP pop;
        double k = TimeCheck(pop, dovecot.Port(), count);
        TKepPOP plain;
        plain.AllowPipelining = false;
        double l = TimeCheck(plain, dovecot.Port(), count);
        double m = std::strtod(std::strchr(Run(minimal).c_str(), ' '), nullptr);
        double p = std::strtod(Run(poplib).c_str(), nullptr);
        kep.push_back(k);
        lock.push_back(l);
        c.push_back(m);
        py.push_back(p);
        rC.push_back(k / m);
        rPy.push_back(k / p);
    }
    std::printf("== %d realistic messages on loopback, first check, median of %d\n", count, rounds);
    std::printf(
        "  TKepPOP pipelined %.3f s, TKepPOP lockstep %.3f s, minimal C client %.3f s, poplib %.3f s\n",
        Median(kep), Median(lock), Median(c), Median(py));
    std::printf("  ratio to the C client %.2f (limit 1), to poplib %.2f (limit below 1)\n", Median(rC),
                Median(rPy));
    std::fflush(stdout);
}

// Instructions of a callgrind run: the "totals:" line of its output file.
double CallgrindTotal(const std::string& command, const std::string& file) {
    Run(command + " >/dev/null 2>&1");
    std::ifstream in(file);
    std::string line;
    double total = -1;
    while (std::getline(in, line)) {
        if (line.rfind("totals:", 0) == 0) total = std::strtod(line.c_str() + 7, nullptr);
    }
    // BENCH_KEEP_PROFILE=1 keeps the profile for callgrind_annotate.
    if (std::getenv("BENCH_KEEP_PROFILE") == nullptr) {
        std::remove(file.c_str());
    } else {
        std::rename(file.c_str(), (file + ".kept").c_str());
        std::printf("  profile kept in %s.kept\n", file.c_str());
    }
    return total;
}

void Instructions(const char* self, bool simple) {
    const int count = 1000;
    test::DovecotServer dovecot(
        {{"alice", "secret", simple ? test::DovecotServer::SimpleMessages(count) : RealisticMailbox(count)}});
    const std::string port = dovecot.PortText();
    const std::string valgrind = "valgrind --tool=callgrind --collect-atstart=no ";
    Run(std::string("'") + MOLTBELL_MIN_CLIENT + "' " + port + " alice secret");
    std::string file =
        "/tmp/bench_pop3_rounds." + std::to_string(getpid()) + (simple ? ".plain" : ".realistic");
    // Each profile has its own name, so all of them can be kept.
    double c = CallgrindTotal(valgrind + "--toggle-collect=main --callgrind-out-file=" + file + ".c '" +
                                  MOLTBELL_MIN_CLIENT + "' " + port + " alice secret",
                              file + ".c");
    double kep = CallgrindTotal(valgrind + "'--toggle-collect=*RunCheck*' --callgrind-out-file=" + file +
                                    ".kep '" + self + "' --lockstep-check " + port,
                                file + ".kep");
    double all = CallgrindTotal(valgrind + "'--toggle-collect=*RunCheck*' --callgrind-out-file=" + file +
                                    ".all '" + self + "' --lockstep-check " + port + " all",
                                file + ".all");
    std::printf("== client instructions per message, pipelining off (callgrind, %d %s messages)\n", count,
                simple ? "small plain" : "realistic");
    std::printf("  TKepPOP %.0f, minimal C client %.0f: ratio %.2f (limit 2)\n", kep / count, c / count,
                kep / c);
    std::printf("  TKepPOP decoding every header field %.0f: ratio %.2f\n", all / count, all / c);
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--lockstep-check") == 0) {
        TKepPOP pop;
        pop.AllowPipelining = false;
        TKepMsgList list;
        const uint32_t fields =
            argc == 4 && std::strcmp(argv[3], "all") == 0 ? hfAllHeaderFields : kWidgetFields;
        return RunCheck(pop, list, std::atoi(argv[2]), fields) > 0 ? 0 : 1;
    }
    int rounds = 5;
    bool callgrind = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--callgrind") == 0) {
            callgrind = true;
        } else {
            rounds = std::atoi(argv[i]);
        }
    }
    std::string why = test::DovecotServer::Unavailability();
    if (!why.empty()) {
        std::fprintf(stderr, "Dovecot not available: %s\n", why.c_str());
        return 1;
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    // 0 rounds: only the instructions.
    if (rounds > 0) {
        OverTheLink(rounds);
        OnLoopback(rounds);
    }
    if (callgrind) {
        Instructions(argv[0], false);
        Instructions(argv[0], true);
    }
    if (getloadavg(load, 3) > 0) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
