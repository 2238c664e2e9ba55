// The round trips of a check of an unchanged IMAP account against a loopback
// Dovecot over implicit TLS (port 993 style), through latency_relay (a link
// with a round trip of twice its delay; it counts the client's turns):
//
// 1. Over a new connection: connect, the TLS 1.3 handshake (the test CA
//    trusted through SSL_CERT_FILE), login, the folders' STATUS, LOGOUT.
//    Goal: at most 6 round trips, the connect counted.
// 2. Over the connection kept open for push: the second of two checks on a
//    kept connection, less the turns of a connection that held only the
//    first. Goal: 1 round trip.
//
// Each figure is the relay's count and the wall time divided by the round
// trip, with the machine's load (/proc/loadavg).
//
//   bench_imap_rounds [rounds] [delay_ms]     (as root: the harness runs Dovecot)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imap/imap_session.h"
#include "relay_process.h"
#include "support/dovecot.h"
#include "support/test_certificates.h"

using namespace moltbell;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string Run(const std::string& command) {
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) throw std::runtime_error("popen");
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) text += line;
    pclose(out);
    return text;
}

// The relay listens on 127.0.0.1 and the client names that address, so the
// server's certificate is one of the test CA's for IP 127.0.0.1 (made here
// beside the CA, with its key).
test::CertificatePair LoopbackCertificate(const test::TestCertificates& certs) {
    const fs::path d = certs.CaFile().parent_path();
    const std::string q = "'" + d.string() + "/";
    std::ofstream(d / "loop.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    const std::string quiet = " >/dev/null 2>&1";
    if (std::system(("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + q +
                     "loop.key' -out " + q + "loop.csr' -subj /CN=127.0.0.1" + quiet)
                        .c_str()) != 0 ||
        std::system(("openssl x509 -req -in " + q + "loop.csr' -CA " + q + "ca.pem' -CAkey " + q +
                     "ca.key' -CAcreateserial -days 2 -extfile " + q + "loop.ext' -out " + q + "loop.pem'" +
                     quiet)
                        .c_str()) != 0)
        throw std::runtime_error("openssl: the loopback certificate");
    fs::permissions(d / "loop.key", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
    return {d / "loop.pem", d / "loop.key"};
}

std::vector<std::string> Messages(int first, int count) {
    std::vector<std::string> m;
    for (int n = first; n < first + count; ++n) m.push_back(test::DovecotServer::SimpleMessage(n));
    return m;
}

test::DovecotFolder Folder(const std::string& name, std::vector<std::string> messages, size_t seen) {
    test::DovecotFolder folder;
    folder.user = "alice";
    folder.name = name;
    folder.messages = std::move(messages);
    folder.seen = seen;
    return folder;
}

struct Checked {
    TImapCheckResult result;
    double seconds = 0;
};

// A kept connection stays with the token it was opened with: one per session.
Checked CheckOnce(TImapSession& session, const std::map<std::string, TImapFolderState>& remembered,
                  const std::shared_ptr<CancelToken>& token = std::make_shared<CancelToken>()) {
    const Clock::time_point start = Clock::now();
    Checked c{session.Check(remembered, token), 0};
    c.seconds = Seconds(start);
    if (c.result.Outcome != TImapOutcome::Answered)
        throw std::runtime_error("check failed: " + c.result.Error);
    return c;
}

std::map<std::string, TImapFolderState> Remember(const TImapCheckResult& result) {
    std::map<std::string, TImapFolderState> remembered;
    for (const TImapFolderResult& f : result.Folders) remembered[f.Name] = {f.UidValidity, f.UidNext};
    return remembered;
}

void PrintCommands(const char* what, const std::vector<std::string>& sent) {
    std::printf("  %s:", what);
    for (const std::string& line : sent) std::printf(" [%s]", line.c_str());
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int delayMs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const double rtt = 2.0 * delayMs / 1000.0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string why = test::DovecotServer::Unavailability();
    if (!why.empty()) {
        std::fprintf(stderr, "Dovecot needed: %s\n", why.c_str());
        return 1;
    }
    test::TestCertificates certs;
    const test::CertificatePair pair = LoopbackCertificate(certs);
    setenv("SSL_CERT_FILE", certs.CaFile().c_str(), 1);

    test::DovecotOptions options;
    options.imap = true;
    options.tlsCert = pair.Cert.string();
    options.tlsKey = pair.Key.string();
    // INBOX: 10 unseen and 10 seen; Lists: 5 seen, 5 unseen.
    options.folders = {Folder("INBOX", Messages(11, 10), 10), Folder("Lists", Messages(21, 10), 5)};
    test::DovecotServer dovecot({{"alice", "secret", Messages(1, 10)}}, options);
    const std::string protocol =
        Run("echo | openssl s_client -connect 127.0.0.1:" + std::to_string(dovecot.ImapTlsPort()) +
            " -CAfile '" + certs.CaFile().string() + "' -brief 2>&1 | grep -m1 'Protocol version'");
    bench::LatencyRelay relay(MOLTBELL_LATENCY_RELAY, dovecot.ImapTlsPort(), delayMs, 120 + rounds * 30);

    TImapAccount account;
    account.Host = "127.0.0.1";
    account.Port = relay.Port();
    account.Security = kImapSecurityTls;
    account.User = "alice";
    account.Password = "secret";
    account.Folders = {"INBOX", "Lists"};

    std::printf("IMAP over implicit TLS through a %.0f ms round trip (relay %d ms each way); %s", rtt * 1000,
                delayMs, protocol.empty() ? "TLS version unknown\n" : protocol.c_str());
    std::printf("load before: %s\n", Load().c_str());

    // A first check, to learn the folders' UIDNEXT (and warm Dovecot's index).
    std::map<std::string, TImapFolderState> remembered;
    {
        TImapSession first(account);
        Checked c = CheckOnce(first, {});
        remembered = Remember(c.result);
        std::printf("  first check: count %d, %zu messages listed, %.3f s, %d client turns\n", c.result.Count,
                    c.result.Messages.size(), c.seconds, relay.Turns());
    }

    std::vector<double> newTurns, newClock, keptTurns, keptClock;
    std::vector<std::string> newSent, keptSent;
    for (int r = 0; r < rounds; ++r) {
        {
            TImapSession session(account);
            Checked c = CheckOnce(session, remembered);
            if (!c.result.Messages.empty()) throw std::runtime_error("an unchanged account listed messages");
            newSent = session.SentCommands();
            newClock.push_back(c.seconds / rtt);
        }
        // The relay does not see the connect (it takes it at once): counted here.
        newTurns.push_back(relay.Turns() + 1);

        // The kept connection: turns of one check, then of two checks.
        account.KeepOpen = true;
        {
            TImapSession session(account);
            CheckOnce(session, remembered);
        }
        const int one = relay.Turns();
        {
            TImapSession session(account);
            auto token = std::make_shared<CancelToken>();
            CheckOnce(session, remembered, token);
            Checked c = CheckOnce(session, remembered, token);
            if (session.Connects() != 1)
                throw std::runtime_error("the second check opened a new connection: " +
                                         std::to_string(session.Connects()));
            keptSent = session.SentCommands();
            keptClock.push_back(c.seconds / rtt);
        }
        const int two = relay.Turns();
        keptTurns.push_back(two - one);
        account.KeepOpen = false;
    }

    std::printf("== unchanged account, median of %d\n", rounds);
    std::printf(
        "  new connection:  %4.0f round trips counted by the relay (connect included; goal at most 6), "
        "%.1f by the clock\n",
        Median(newTurns), Median(newClock));
    PrintCommands("commands", newSent);
    std::printf("  kept connection: %4.0f round trips counted by the relay (goal 1), %.1f by the clock\n",
                Median(keptTurns), Median(keptClock));
    PrintCommands("commands", keptSent);
    std::printf("load after: %s\n", Load().c_str());
    return 0;
}
