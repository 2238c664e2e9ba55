// RetrieveAllHeaders of 1000 messages over TLS (port 995) on a loopback
// Dovecot, next to Python's poplib.POP3_SSL doing exactly the same exchange
// in lockstep, in the same run; and the time of the connection with its TLS
// handshake and greeting alone. The certificate authority is made at run
// time by the tests' helper (the openssl command).
//
//   bench_pop3_tls [rounds]     (run as root: the harness needs Dovecot)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "pop3/kep_pop.h"
#include "support/dovecot.h"
#include "support/test_certificates.h"

using namespace moltbell;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Configure(TKepPOP& pop, const test::DovecotServer& dovecot) {
    pop.Host = "127.0.0.2";
    pop.Port = std::to_string(dovecot.TlsPort());
    pop.Security = kSecurityTls;
    pop.UserId = "alice";
    pop.Passwd = "secret";
}

// Connect alone: TCP, the TLS handshake with its certificate checks, the greeting.
double RunHandshake(const test::DovecotServer& dovecot) {
    TKepPOP pop;
    Configure(pop, dovecot);
    Clock::time_point start = Clock::now();
    pop.Connect();
    double seconds = Seconds(start);
    if (pop.ErrorFlag) throw std::runtime_error("connect: " + pop.LastErrorText);
    pop.Quit();
    return seconds;
}

double RunKepPOP(const test::DovecotServer& dovecot, int count) {
    TKepPOP pop;
    TKepMsgList list;
    Configure(pop, dovecot);
    Clock::time_point start = Clock::now();
    pop.Connect();
    if (pop.ErrorFlag || !pop.Login()) throw std::runtime_error("login: " + pop.LastErrorText);
    pop.Stat();
    int got = pop.RetrieveAllHeaders(list);
    pop.Quit();
    double seconds = Seconds(start);
    if (got != count) throw std::runtime_error("wrong count");
    return seconds;
}

double RunPoplib(const test::DovecotServer& dovecot, const std::string& caFile, double& handshake) {
    std::string cmd = "python3 '" MOLTBELL_SOURCE_DIR "/bench/poplib_ssl_peer.py' 127.0.0.2 " +
                      std::to_string(dovecot.TlsPort()) + " alice secret '" + caFile + "'";
    FILE* out = popen(cmd.c_str(), "r");
    if (out == nullptr) throw std::runtime_error("popen");
    double seconds = -1;
    int count = 0;
    if (std::fscanf(out, "%lf %lf %d", &seconds, &handshake, &count) != 3) seconds = -1;
    pclose(out);
    if (seconds < 0) throw std::runtime_error("poplib peer failed");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string why = test::DovecotServer::Unavailability();
    if (!why.empty()) {
        std::fprintf(stderr, "Dovecot not available: %s\n", why.c_str());
        return 1;
    }
    test::TestCertificates certs;
    setenv("SSL_CERT_FILE", certs.CaFile().c_str(), 1);
    const int count = 1000;
    test::DovecotServer dovecot({{"alice", "secret", test::DovecotServer::SimpleMessages(count)}},
                                test::TlsOptions(certs.Good().Cert.string(), certs.Good().Key.string()));
    RunKepPOP(dovecot, count);  // Dovecot builds its index on the first visit
    std::vector<double> kep, py, ratio, hsKep, hsPy;
    for (int r = 0; r < rounds; ++r) {
        // Interleaved, so that a busy moment of the machine hits both.
        double k = RunKepPOP(dovecot, count);
        double h = 0;
        double p = RunPoplib(dovecot, certs.CaFile().string(), h);
        kep.push_back(k);
        py.push_back(p);
        ratio.push_back(k / p);
        hsKep.push_back(RunHandshake(dovecot));
        hsPy.push_back(h);
    }
    std::printf("%8s %12s %12s %10s %16s %16s\n", "messages", "TKepPOP s", "POP3_SSL s", "ratio", "connect+TLS ms",
                "POP3_SSL conn ms");
    std::printf("%8d %12.3f %12.3f %10.3f %16.2f %16.2f\n", count, Median(kep), Median(py), Median(ratio),
                Median(hsKep) * 1e3, Median(hsPy) * 1e3);
    return 0;
}
