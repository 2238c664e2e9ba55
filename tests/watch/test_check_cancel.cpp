// Cancelling a check in each phase of a session: connecting, the TLS
// handshake, the login, the listing and the headers. Each ends at once and
// is reported as cancelled, never as a failure of the server.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/pop3_script_server.h"
#include "watch/check_engine.h"
#include "watch/engine_collector.h"
#include "watch/pop_check_job.h"
#include "watch/pop_mailbox_script.h"

namespace moltbell {
namespace {

using Clock = std::chrono::steady_clock;
using test::EngineCollector;
using test::Pop3ScriptServer;
using PopEngine = TCheckEngine<TPopCheckResult>;

// A loopback listener whose backlog is full: a further connect stays
// pending (the kernel drops its SYN) until cancelled or timed out.
class FullListener {
public:
    FullListener() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(listen_, 0);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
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
    uint16_t Port() const { return port_; }

private:
    int listen_ = -1;
    uint16_t port_ = 0;
    int fillers_[3] = {-1, -1, -1};
};

struct PhaseCase {
    const char* phase;
    int security;
    // The server's script; it stops answering in the phase.
    std::function<void(Pop3ScriptServer&)> script;
    // The last command the server reads before the phase begins ("" when
    // the phase begins without one).
    const char* reached;
};

const PhaseCase kPhases[] = {
    {"TLS handshake", kSecurityTls, [](Pop3ScriptServer& s) { s.Silent(); }, ""},
    {"greeting", kSecurityNone, [](Pop3ScriptServer& s) { s.Silent(); }, ""},
    {"login", kSecurityNone, [](Pop3ScriptServer& s) { s.Send("+OK ready\r\n").Expect("USER u").Silent(); },
     "USER u"},
    {"listing", kSecurityNone,
     [](Pop3ScriptServer& s) {
         test::ScriptLogin(s);
         s.Expect("STAT").Silent();
     },
     "STAT"},
    {"headers", kSecurityNone,
     [](Pop3ScriptServer& s) {
         test::ScriptLogin(s);
         test::ScriptStatus(s, 1);
         test::ScriptListing(s, 1);
         s.Expect("TOP 1 0").Silent();
     },
     "TOP 1 0"},
};

bool WaitReceived(const Pop3ScriptServer& server, const std::string& line, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        auto received = server.Received();
        if (std::find(received.begin(), received.end(), line) != received.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts a one-account check, waits for the phase, cancels; gives the
// slot's result and checks that it came within a generous bound.
TPopCheckResult CancelledResult(const TPopAccount& account, const std::function<void()>& waitForPhase) {
    EngineCollector<TPopCheckResult> collector(1);
    PopEngine engine({MakePopCheckJob(account)}, collector.Delivery());
    EXPECT_TRUE(engine.StartCheck());
    waitForPhase();
    EXPECT_TRUE(engine.Running()) << "the session ended before the cancel";
    const Clock::time_point start = Clock::now();
    engine.CancelCheck();
    auto results = collector.WaitComplete(5000);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000);
    if (!results) {
        ADD_FAILURE() << "no result within 5 s of the cancel";
        return {};
    }
    return results->at(0);
}

TEST(CheckCancel, EveryPhaseEndsAtOnceAsCancelled) {
    for (const PhaseCase& c : kPhases) {
        SCOPED_TRACE(c.phase);
        Pop3ScriptServer server;
        c.script(server);
        server.Start();
        TPopCheckResult r = CancelledResult(test::AccountOf(server, c.security), [&] {
            if (*c.reached) {
                EXPECT_TRUE(WaitReceived(server, c.reached, 5000));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        EXPECT_EQ(r.Outcome, TCheckOutcome::Cancelled);
        EXPECT_EQ(r.Error, kCancelledText);
        EXPECT_FALSE(r.SecurityFailed);
        // No QUIT after a cancel: the session just ends.
        auto received = server.Received();
        EXPECT_EQ(std::count(received.begin(), received.end(), "QUIT"), 0);
    }
}

TEST(CheckCancel, ConnectingEndsAtOnceAsCancelled) {
    FullListener listener;
    TPopAccount account;
    account.Host = "127.0.0.1";
    account.Port = listener.Port();
    account.User = "u";
    account.Password = "p";
    TPopCheckResult r =
        CancelledResult(account, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    EXPECT_EQ(r.Outcome, TCheckOutcome::Cancelled);
    EXPECT_EQ(r.Error, kCancelledText);
}

// The same phases through the session alone: each step throws the cancel,
// which a caller tells from a server's failure by its type.
TEST(CheckCancel, TheSessionThrowsItsOwnCancel) {
    Pop3ScriptServer server;
    test::ScriptLogin(server);
    server.Expect("STAT").Silent();
    server.Start();
    TKepPOP pop;
    pop.Host = server.Address();
    pop.Port = server.PortText();
    pop.UserId = "u";
    pop.Passwd = "p";
    pop.Cancellation = std::make_shared<CancelToken>();
    pop.Connect();
    ASSERT_TRUE(pop.Connected) << pop.LastErrorText;
    ASSERT_TRUE(pop.Login());
    std::thread cancel([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pop.Cancellation->Cancel();
    });
    EXPECT_THROW(pop.Stat(), EKepPOPCancelled);
    cancel.join();
    EXPECT_FALSE(pop.Connected);
    EXPECT_EQ(pop.LastErrorText, kCancelledText);
    // A new session with the token reset goes on as usual.
    pop.Cancellation->Reset();
    EXPECT_FALSE(pop.Cancelled());
}

}  // namespace
}  // namespace moltbell
