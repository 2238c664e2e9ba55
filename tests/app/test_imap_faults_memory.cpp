// The real program with four IMAP accounts at once, each on a scripted
// server that misbehaves in its own way (a literal announcing 2 GB, a line
// that never ends, BYE right after the greeting, garbage where the tagged
// reply belongs), run under a 3 GB address-space limit: each account ends in
// an error line of its own in `--status --json` within the reply bound, the
// program keeps running and answering, and its resident memory stays under
// 150 MB throughout.
//
// Not registered for sanitizer builds: their shadow memory does not fit in
// the address-space limit.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/child_process.h"
#include "settings/password_scramble.h"
#include "support/imap_script_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace moltbell::test {
namespace {

constexpr long kAddressSpaceLimitKb = 3L * 1024 * 1024;  // 3 GB
constexpr long kResidentLimitKb = 150L * 1024;           // 150 MB
// Every fault here shows in what the server sends, so each is noticed at
// once; a client that waited for the rest (a 2 GB literal, the end of the
// line) would sit out the 30 s reply wait instead.
constexpr int kErrorBoundSeconds = 10;
constexpr const char* kStatus = "a2 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)";

struct Fault {
    const char* name;
    void (*script)(ImapScriptServer&);
};

const Fault kFaults[] = {
    {"a literal announcing 2 GB",
     [](ImapScriptServer& s) {
         s.Greet().Login("a1", "alice", "secret").Expect(kStatus);
         s.Send("* STATUS INBOX {2147483648}\r\n" + std::string(4096, 'x')).Silent();
     }},
    {"a line that never ends",
     [](ImapScriptServer& s) {
         s.Greet().Login("a1", "alice", "secret").Expect(kStatus);
         s.Send("* STATUS INBOX (MESSAGES 1 ")
             .SendInPieces(std::string(4 * 1024 * 1024, 'x'), 65536, 1)
             .Silent();
     }},
    {"BYE after the greeting",
     [](ImapScriptServer& s) { s.Greet().Send("* BYE Server shutting down\r\n").Close(); }},
    {"garbage instead of the tagged reply",
     [](ImapScriptServer& s) {
         s.Greet().Login("a1", "alice", "secret").Expect(kStatus);
         s.Send("\x01\x7f)]}garbage{{ \"unterminated\r\n").Silent();
     }},
};

long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

std::string AddressSpaceLimit(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Max address space", 0) == 0) return line;
    return {};
}

// Each account's "error" of a --status --json answer, in account order
// (nullopt for null). The account's own key comes before its messages and
// folders.
std::vector<std::optional<std::string>> AccountErrors(const std::string& json) {
    std::vector<std::optional<std::string>> errors;
    size_t at = 0;
    while ((at = json.find("{\"protocol\": ", at)) != std::string::npos) {
        at = json.find("\"error\": ", at);
        if (at == std::string::npos) break;
        at += 9;
        if (json.compare(at, 4, "null") == 0) {
            errors.emplace_back(std::nullopt);
            continue;
        }
        std::string text;
        for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] == '\\' && i + 1 < json.size()) ++i;
            text += json[i];
        }
        errors.emplace_back(text);
    }
    return errors;
}

TEST(ImapFaultsMemory, FourHostileServersAtOnceUnderAnAddressSpaceLimit) {
    std::vector<std::unique_ptr<ImapScriptServer>> servers;
    std::string accounts;
    for (size_t n = 0; n < std::size(kFaults); ++n) {
        servers.push_back(std::make_unique<ImapScriptServer>(120000));
        kFaults[n].script(*servers.back());
        servers.back()->Start();
        accounts += "[Account" + std::to_string(n) +
                    "]\nCheck=1\nHost=127.0.0.1\nUser=alice\nPass=" + StorePassword("secret") +
                    "\nPort=" + std::to_string(servers.back()->Port()) + "\nSecurity=0\nProtocol=1\nPush=1\n";
    }

    TempDir dir;
    const fs::path program = dir.path() / "program";
    fs::create_directories(program);
    fs::copy_file(MOLTBELL_EXECUTABLE, program / "moltbell");
    fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", program / "Default",
             fs::copy_options::recursive);
    std::ofstream(program / "Account.ini") << accounts;
    ASSERT_EQ(::chmod((program / "Account.ini").c_str(), 0600), 0);
    // Automatic checks off: one check, no retries to muddle the picture.
    std::ofstream(program / "Moltbell.ini") << "[Config]\nAutoUpdate=0\n";
    const fs::path runtime = dir.path() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string exe = (program / "moltbell").string();
    const std::string log = (dir.path() / "moltbell.log").string();

    // The shell sets the limit and becomes the program.
    ChildProcess widget(
        {"/bin/sh", "-c", "ulimit -v " + std::to_string(kAddressSpaceLimitKb) + " && exec '" + exe + "'"},
        {"QT_QPA_PLATFORM=offscreen",
         "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "XDG_RUNTIME_DIR=" + runtime.string()},
        log);
    // Resident memory sampled every 20 ms from the start (the program may
    // check at once on start-up), until the end of the test.
    std::atomic<long> highest{0};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            const long kb = ResidentKb(widget.pid());
            if (kb > highest) highest = kb;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    struct StopSampling {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~StopSampling() {
            flag = false;
            thread.join();
        }
    } stopSampling{sampling, sampler};
    auto ask = [&](const std::string& options, int* status) {
        return RunCapture(
            "XDG_RUNTIME_DIR='" + runtime.string() + "' '" + exe + "' " + options + " 2>/dev/null", status);
    };
    auto logText = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    int status = -1;
    for (int i = 0; i < 200 && status != 0; ++i) {
        ask("--status", &status);
        if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(status, 0) << "the program does not answer --status\n" << logText();
    EXPECT_NE(AddressSpaceLimit(widget.pid()).find(std::to_string(kAddressSpaceLimitKb * 1024)),
              std::string::npos)
        << AddressSpaceLimit(widget.pid());

    // The program checks on start-up; a check still to come is asked for (one
    // running already is not doubled).
    if (ask("--status --json", &status).find("\"checked\": null") != std::string::npos) {
        ask("--check", &status);
        ASSERT_EQ(status, 0);
    }
    const Clock::time_point start = Clock::now();
    std::vector<std::optional<std::string>> errors;
    std::string json;
    auto allFailed = [&] {
        if (errors.size() != std::size(kFaults)) return false;
        for (const auto& e : errors)
            if (!e) return false;
        return true;
    };
    while (Clock::now() - start < std::chrono::seconds(kErrorBoundSeconds + 5)) {
        json = ask("--status --json", &status);
        ASSERT_EQ(status, 0) << "the program stopped answering during the check\n" << logText();
        errors = AccountErrors(json);
        if (allFailed()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(errors.size(), std::size(kFaults)) << json;
    for (size_t n = 0; n < std::size(kFaults); ++n) {
        SCOPED_TRACE(kFaults[n].name);
        ASSERT_TRUE(errors[n].has_value()) << "no error line after " << took << " s: " << json;
        EXPECT_FALSE(errors[n]->empty());
        // A line that says what went wrong, not the placeholder of a result never filled in.
        EXPECT_NE(*errors[n], "Error");
        std::printf("%-36s -> %s\n", kFaults[n].name, errors[n]->c_str());
    }
    EXPECT_LE(took, kErrorBoundSeconds) << json;

    // Afterwards: still running, still answering, memory within bounds.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(widget.Running()) << logText();
    ask("--status", &status);
    EXPECT_EQ(status, 0) << logText();
    std::printf("errors after %.1f s; highest resident memory %ld kB\n", took, highest.load());
    EXPECT_GT(highest, 0);
    EXPECT_LT(highest, kResidentLimitKb);
    widget.Signal(SIGTERM);
    EXPECT_TRUE(widget.Wait(10000));
}

}  // namespace
}  // namespace moltbell::test
