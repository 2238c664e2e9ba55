#pragma once

// The real program (build/moltbell) run by a benchmark: copied with its
// skin into a portable folder of its own, with the accounts and options the
// benchmark writes, on the offscreen platform, without a session bus, and
// with a private runtime folder (its instance channel). `moltbell --status
// --json` is asked through the same folder. Ended (SIGTERM) with the object.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/child_process.h"
#include "settings/password_scramble.h"
#include "support/temp_dir.h"

namespace moltbell::bench {

inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// One [AccountN] section of an IMAP account over plain IMAP on loopback.
inline std::string ImapAccountSection(int slot, int port, const std::string& user,
                                      const std::string& password, bool push = true) {
    return "[Account" + std::to_string(slot) + "]\nCheck=1\nHost=127.0.0.1\nUser=" + user +
           "\nPass=" + StorePassword(password) + "\nPort=" + std::to_string(port) +
           "\nSecurity=0\nProtocol=1\nFolders=INBOX\nCount=0\nPush=" + (push ? "1" : "0") + "\n";
}

class ProgramInstance {
public:
    // `accounts`: the text of Account.ini; `config`: the [Config] keys of
    // Moltbell.ini (e.g. "AutoUpdate=1\n").
    ProgramInstance(const std::string& executable, const std::string& accounts, const std::string& config) {
        namespace fs = std::filesystem;
        program_ = dir_.path() / "program";
        fs::create_directories(program_);
        fs::copy_file(executable, program_ / "moltbell");
        fs::copy(fs::path(executable).parent_path() / "Default", program_ / "Default",
                 fs::copy_options::recursive);
        std::ofstream(program_ / "Account.ini") << accounts;
        ::chmod((program_ / "Account.ini").c_str(), 0600);
        std::ofstream(program_ / "Moltbell.ini") << "[Config]\n" << config;
        runtime_ = dir_.path() / "run";
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        exe_ = (program_ / "moltbell").string();
        child_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{exe_},
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=",
                                     "XDG_RUNTIME_DIR=" + runtime_.string()},
            (dir_.path() / "moltbell.log").string());
    }
    ~ProgramInstance() {
        child_->Signal(SIGTERM);
        child_->Wait(5000);
    }
    ProgramInstance(const ProgramInstance&) = delete;
    ProgramInstance& operator=(const ProgramInstance&) = delete;

    pid_t Pid() const { return child_->pid(); }
    bool Running() { return child_->Running(); }

    // Runs `moltbell <options>`; its standard output, the exit status in `status`.
    std::string Ask(const std::string& options, int* status = nullptr) const {
        return test::RunCapture(
            "XDG_RUNTIME_DIR='" + runtime_.string() + "' '" + exe_ + "' " + options + " 2>/dev/null", status);
    }
    std::string StatusJson(int* status = nullptr) const { return Ask("--status --json", status); }

    // Waits until the instance answers, then asks for a check and waits for
    // its first result ("checked" set); false when that took over `seconds`.
    bool FirstCheck(int seconds) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = -1;
        while (std::chrono::steady_clock::now() < end) {
            Ask("--status", &status);
            if (status == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Ask("--check");
        while (std::chrono::steady_clock::now() < end) {
            if (StatusJson().find("\"checked\": \"") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The program's resident memory (kB) and CPU time (s) so far.
    long RssKb() const {
        std::ifstream in("/proc/" + std::to_string(Pid()) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    }
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(Pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14) utime = std::stoull(field);
            if (n == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::string LogText() const {
        std::ifstream in(dir_.path() / "moltbell.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    test::TempDir dir_;
    std::filesystem::path program_;
    std::filesystem::path runtime_;
    std::string exe_;
    std::unique_ptr<test::ChildProcess> child_;
};

}  // namespace moltbell::bench
