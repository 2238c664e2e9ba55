/*
 * Runs a private gnome-keyring-daemon for tests, with its home, data, config and runtime folders
 * inside a temporary folder, and reads and writes its secrets through secret-tool. Start first
 * stops any running daemon, then forks a new one with those environment variables, optionally
 * feeding the unlock password on stdin. It then waits on the session bus until the secrets name is
 * owned. Stop signals and reaps the daemon and waits for the name to go. The event loop keeps
 * running during both waits, so bus clients in the process see each change.
 */
#include "support/keyring_daemon.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace moltbell::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDaemon = "/usr/bin/gnome-keyring-daemon";
constexpr const char* kSecretTool = "/usr/bin/secret-tool";
constexpr const char* kUnlockPassword = "keyring-test";
const QString kBusName = QStringLiteral("org.freedesktop.secrets");

// Asks the session bus whether any connection currently owns org.freedesktop.secrets.
bool NameOwned() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kBusName).value();
}

// Lets the event loop run for a while: the program's clients of the bus
// (libsecret's cached connection to the keyring) learn of the change only
// from the signals the loop delivers, as they would in the running program.
void RunEvents(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Waits up to ten seconds for the keyring's bus name to come or go.
bool WaitForName(bool owned) {
    // 200 rounds of at least 50 ms each, about ten seconds; after a match, another 200 ms of
    // events are run.
    for (int i = 0; i < 200; ++i) {
        if (NameOwned() == owned) {
            RunEvents(200);
            return true;
        }
        RunEvents(50);
    }
    return false;
}

// Shell single-quoting: each ' becomes '\'', so it's turns into 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

KeyringDaemon::KeyringDaemon() { StartUnlocked(); }

KeyringDaemon::~KeyringDaemon() { Stop(); }

void KeyringDaemon::StartUnlocked() { Start(true); }
void KeyringDaemon::StartLocked() { Start(false); }

// A fresh TempDir drops the stored keyrings, and the new daemon starts without unlocking.
void KeyringDaemon::StartEmpty() {
    Stop();
    home_ = std::make_unique<TempDir>();
    Start(false);
}

void KeyringDaemon::Start(bool unlock) {
    Stop();
    const fs::path home = home_->path();
    for (const char* sub : {"data", "config", "run"}) fs::create_directories(home / sub);
    // The runtime folder is made owner-only (0700).
    fs::permissions(home / "run", fs::perms::owner_all);
    int input[2];
    // The pipe becomes the child's stdin; with --unlock the daemon reads the password from it.
    if (pipe(input) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(input[0], STDIN_FILENO);
        close(input[0]);
        close(input[1]);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        // The child sees no graphical session.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (unlock)
            execl(kDaemon, "gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock",
                  static_cast<char*>(nullptr));
        else
            execl(kDaemon, "gnome-keyring-daemon", "--foreground", "--components=secrets",
                  static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent keeps only the write end; closing it after the password gives the daemon end of
    // input.
    close(input[0]);
    if (unlock) {
        const std::string password = kUnlockPassword;
        if (write(input[1], password.data(), password.size()) < 0) {
        }
    }
    close(input[1]);
    if (!WaitForName(true)) throw std::runtime_error("gnome-keyring-daemon did not come up on the bus");
}

void KeyringDaemon::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Blocks until the daemon exits, then waits for its bus name to disappear.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    WaitForName(false);
}

std::string KeyringDaemon::RunSecretTool(const std::string& args, const std::string& input) const {
    // printf %s passes the input to secret-tool's stdin without interpreting escapes, and stderr
    // is discarded; stdout is returned whole, or empty when popen fails.
    const std::string command = "printf %s " + Quote(input) + " | " + kSecretTool + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    std::array<char, 256> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

std::string KeyringDaemon::Lookup(const std::string& key) const {
    // The item is found by the attributes server=Moltbell and user=<key>, the same ones that Store
    // writes.
    return RunSecretTool("lookup server Moltbell user " + Quote(key), "");
}

void KeyringDaemon::Store(const std::string& key, const std::string& password) const {
    RunSecretTool("store --label=Moltbell server Moltbell user " + Quote(key) + " type plaintext", password);
}

// Checks the daemon, then secret-tool, then that DBUS_SESSION_BUS_ADDRESS is set, and returns the
// first failing reason; empty means everything is available.
std::string KeyringDaemon::Unavailability() {
    if (access(kDaemon, X_OK) != 0) return "gnome-keyring-daemon is not installed";
    if (access(kSecretTool, X_OK) != 0) return "secret-tool is not installed";
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return "no private session bus";
    return {};
}

}  // namespace moltbell::test
