// The window's thread while eight accounts are checked: checks run on the
// account workers, so the window keeps answering however slow the servers.
//
// Two kinds of check, eight accounts each:
// - far:  eight POP3 accounts of one loopback Dovecot, each behind a latency
//         relay of its own (`far_ms` each way; 100 by default, a 200 ms round
//         trip), each mailbox of `messages` messages (300): the servers
//         answer steadily, but every turn takes a round trip;
// - slow: eight servers that take the connection and never say a word (the
//         session waits for its greeting until the check is cancelled).
// Two figures for each:
// - timer: a 10 ms timer on the window's thread of a main form in this
//   process, for as long as a check runs (far: whole checks one after
//   another; slow: `seconds` of one check): how late each tick comes,
//   50th/99th percentile and the worst (goal: 99th at most 50 ms);
// - status: the real program, started with the same eight accounts, is
//   asked `moltbell --status` `samples` times while its checks run (each
//   one a whole command: process start, the question, the answer): 50th and
//   95th percentile and the worst (goal: 95th at most 250 ms).
// The machine's load is printed with the figures.
//
// Usage: bench_window_response [far_ms] [messages] [seconds] [samples]
//        (as root: the harness runs Dovecot)

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/child_process.h"
#include "app/form1.h"
#include "relay_process.h"
#include "settings/settings_files.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace moltbell;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kAccounts = 8;

double MsSince(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct Percentiles {
    double p50 = 0, high = 0, worst = 0;
};

Percentiles Summary(std::vector<double> values, double highShare) {
    Percentiles p;
    if (values.empty()) return p;
    std::sort(values.begin(), values.end());
    auto at = [&](double share) {
        size_t n = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
        return values[std::min(n, values.size() - 1)];
    };
    p.p50 = at(0.5);
    p.high = at(highShare);
    p.worst = values.back();
    return p;
}

std::string Load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A server that takes connections (the kernel's backlog) and never answers.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("silent server");
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string User(int n) {
    return "user" + std::to_string(n);
}
std::string Password(int n) {
    return "secret" + std::to_string(n);
}

// The eight accounts of both kinds of check.
class Servers {
public:
    Servers(int farMs, int messages) : dovecot_(Mailboxes(messages)) {
        for (int n = 0; n < kAccounts; ++n) {
            relays_.push_back(std::make_unique<bench::LatencyRelay>(MOLTBELL_LATENCY_RELAY, dovecot_.Port(), farMs, 3600));
            silent_.push_back(std::make_unique<SilentServer>());
        }
    }

    DialogSettings Settings(bool far) const {
        DialogSettings settings;
        settings.MailMSG = true;
        settings.Notify = false;
        for (int n = 0; n < kAccounts; ++n) {
            const int port = far ? relays_[n]->Port() : silent_[n]->Port();
            settings.Accounts[n] = {true, "127.0.0.1", User(n), Password(n), std::to_string(port)};
        }
        return settings;
    }

private:
    static std::vector<test::DovecotMailbox> Mailboxes(int messages) {
        std::vector<test::DovecotMailbox> boxes;
        for (int n = 0; n < kAccounts; ++n)
            boxes.push_back({User(n), Password(n), test::DovecotServer::SimpleMessages(messages)});
        return boxes;
    }

    test::DovecotServer dovecot_;
    std::vector<std::unique_ptr<bench::LatencyRelay>> relays_;
    std::vector<std::unique_ptr<SilentServer>> silent_;
};

// Runs the event loop for `ms`, or until `done` holds when given.
void Spin(int ms, const std::function<bool()>& done = {}) {
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if ((done && done()) || clock.elapsed() >= ms) loop.quit();
    });
    poll.start(5);
    loop.exec();
}

// How late a 10 ms timer on this (the window's) thread comes while the
// form's checks run: far, `checks` whole checks; slow, `seconds` of one.
std::vector<double> TimerLateness(const Servers& servers, bool far, int checks, int seconds, int* counted) {
    test::TempDir dir;
    WriteDialogSettings(dir.path(), servers.Settings(far), "Default", "English");
    std::vector<double> late;
    {
        TForm1 form(dir.path());
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        Clock::time_point last;
        bool measuring = false;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            if (measuring) late.push_back(std::max(0.0, MsSince(last) - 10.0));
            last = now;
            measuring = form.CheckRunning();
        });
        tick.start(10);
        for (int c = 0; c < (far ? checks : 1); ++c) {
            form.CheckMail1Click();
            last = Clock::now();
            measuring = form.CheckRunning();
            if (far)
                Spin(120000, [&] { return !form.CheckRunning(); });
            else
                Spin(seconds * 1000);
        }
        *counted = form.LastCount;
        tick.stop();
    }  // the form cancels a check still running
    return late;
}

// The real program in a folder of its own, on the offscreen platform, with
// no session bus; asked `moltbell --status` while it checks.
std::vector<double> StatusTimes(const Servers& servers, bool far, int samples) {
    test::TempDir dir;
    const fs::path program = dir.path() / "program";
    fs::create_directories(program);
    fs::copy_file(MOLTBELL_EXECUTABLE, program / "moltbell");
    fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", program / "Default",
             fs::copy_options::recursive);
    WriteDialogSettings(program, servers.Settings(far), "Default", "English");
    const fs::path runtime = dir.path() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string exe = (program / "moltbell").string();
    test::ChildProcess widget({exe}, {"QT_QPA_PLATFORM=offscreen", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="},
                              (dir.path() / "moltbell.log").string());

    auto run = [&](const char* option) {
        const Clock::time_point start = Clock::now();
        int status = -1;
        test::RunCapture("'" + exe + "' " + option + " >/dev/null 2>&1", &status);
        return std::make_pair(MsSince(start), status);
    };
    // Ready once it answers.
    for (int i = 0; i < 200 && run("--status").second != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::vector<double> times;
    run("--check");
    while (static_cast<int>(times.size()) < samples) {
        auto [ms, status] = run("--status");
        if (status != 0) break;
        times.push_back(ms);
        // Far checks end: start the next one (a check running answers 0 and
        // starts nothing more).
        if (far) run("--check");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    widget.Signal(SIGTERM);
    widget.Wait(5000);
    return times;
}

void Print(const char* what, const char* kind, const std::vector<double>& values, double highShare,
           const char* highName) {
    const Percentiles p = Summary(values, highShare);
    std::printf("%-7s %-5s samples %5zu   p50 %7.1f ms   %s %7.1f ms   worst %7.1f ms\n", what, kind,
                values.size(), p.p50, highName, p.high, p.worst);
}

}  // namespace

int main(int argc, char** argv) {
    const int farMs = argc > 1 ? std::atoi(argv[1]) : 100;
    const int messages = argc > 2 ? std::atoi(argv[2]) : 300;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
    const int samples = argc > 4 ? std::atoi(argv[4]) : 60;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    const std::string why = test::DovecotServer::Unavailability();
    if (!why.empty()) {
        std::fprintf(stderr, "Dovecot needed: %s\n", why.c_str());
        return 1;
    }
    Servers servers(farMs, messages);
    std::printf("eight accounts; far: %d ms each way, %d messages each; load before: %s\n", farMs, messages,
                Load().c_str());

    int counted = 0;
    const Clock::time_point farStart = Clock::now();
    const std::vector<double> farLate = TimerLateness(servers, true, 3, seconds, &counted);
    std::printf("far checks: 3 in %.0f ms, each counted %d (expected %d)\n", MsSince(farStart), counted,
                kAccounts * messages);
    if (counted != kAccounts * messages) return 1;
    Print("timer", "far", farLate, 0.99, "p99");
    Print("timer", "slow", TimerLateness(servers, false, 1, seconds, &counted), 0.99, "p99");
    Print("status", "far", StatusTimes(servers, true, samples), 0.95, "p95");
    Print("status", "slow", StatusTimes(servers, false, samples), 0.95, "p95");
    std::printf("load after: %s\n", Load().c_str());
    return 0;
}
