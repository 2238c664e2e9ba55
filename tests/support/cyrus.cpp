/*
 * Runs private Cyrus IMAP servers on loopback for tests. Unavailability runs Prepare once to check
 * for root and the mail user and to fetch the packages. The constructor then builds the server's
 * folder, writes the SASL database and tries up to five free ports, each time writing the
 * configuration, launching the master and, once it greets, filling the mailboxes through
 * SetupConnection. RunProgram runs helper programs with the unpacked libraries. Stop ends the
 * master with SIGTERM, then SIGKILL, and both a failed fill and the destructor call it.
 */
#include "support/cyrus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Also the group named in imapd.conf, so the account's own group must share its name.
constexpr const char* kMailUser = "moltbell-mail";
// Exists only in the private SASL database, with a fresh random password for each server, and is
// the one name given to admins.
constexpr const char* kAdmin = "moltbelladmin";
// Cyrus's SASL realm: the server name, given in imapd.conf.
constexpr const char* kServerName = "localhost";
// How long Launch waits for a greeting before it stops the master and reports failure.
constexpr auto kStartBound = std::chrono::seconds(30);
// How long Stop waits after SIGTERM before it sends SIGKILL.
constexpr auto kStopBound = std::chrono::seconds(10);
// Per-read wait in SetupConnection, 15 seconds, after which the setup throws "no reply".
constexpr int kReplyMs = 15000;

// Tries useradd only when the lookup fails, ignoring its exit status and output. The second lookup
// decides, so null means the user still does not exist.
const passwd* MailUser() {
    if (const passwd* pw = getpwnam(kMailUser)) return pw;
    std::string cmd = std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") +
                      kMailUser + " >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    return getpwnam(kMailUser);
}

fs::path CacheFolder() {
    const char* env = std::getenv("MOLTBELL_CYRUS_CACHE");
    // An empty variable counts as unset.
    return env != nullptr && *env != '\0' ? fs::path(env) : fs::path("/var/cache/moltbell-tests/cyrus");
}

fs::path UnpackedRoot() {
    return CacheFolder() / "root";
}

// The unpacked libraries first, then the system's.
std::string LibraryPath() {
    std::string path;
    std::error_code ec;
    // The error code turns a missing usr/lib into no entries instead of a throw. Each multiarch
    // folder comes before usr/lib itself, e.g. ".../usr/lib/x86_64-linux-gnu:.../usr/lib".
    for (const fs::directory_entry& entry : fs::directory_iterator(UnpackedRoot() / "usr/lib", ec)) {
        if (entry.is_directory() &&
            entry.path().filename().string().find("-linux-gnu") != std::string::npos) {
            path += entry.path().string() + ":";
        }
    }
    return path + (UnpackedRoot() / "usr/lib").string();
}

struct ProgramRun {
    // WEXITSTATUS gives 0 to 255, so -1 cannot be confused with an exit code.
    int status = -1;  // the exit code, or -1 when it did not exit normally
    std::string output;
};

// This process's environment, with the unpacked libraries first in
// LD_LIBRARY_PATH when `libraries` is set; made before a fork.
class Environment {
public:
    explicit Environment(bool libraries) {
        // Every LD_LIBRARY_PATH entry is dropped, so without `libraries` the child has none at
        // all.
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0) strings_.push_back(*e);
        }
        if (libraries) strings_.push_back("LD_LIBRARY_PATH=" + LibraryPath());
        // The pointers are taken only after all the strings are in place, because pushing can
        // reallocate strings_ and move short strings' characters.
        for (std::string& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// Runs argv[0] (a full path), with the unpacked libraries when `libraries`
// is set, `input` on its standard input, and gives back its exit code and its
// output (both streams).
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input = {},
                      bool libraries = true) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the spare pipe ends out of the program; dup2 clears the flag on the
    // copies at 0, 1 and 2.
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    // The pointers refer to argv's strings, which outlive the child's use of them.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Environment environment(libraries);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // Output and errors share one pipe, so `output` holds them interleaved in the order they
        // were written.
        dup2(out[1], 2);
        execve(args[0], args.data(), environment.get());
        // Reached only when execve fails, which the caller sees as status 127.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    size_t done = 0;
    while (done < input.size()) {
        ssize_t put = ::write(in[1], input.data() + done, input.size() - done);
        // Stops at the first failed write, e.g. when the program exits without reading; the output
        // is still collected.
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    ::close(in[1]);
    ProgramRun run;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by a signal yields -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Returns the reason Cyrus cannot run, or empty. The ".complete" marker makes a finished unpack
// count without rerunning the script, and it is checked again after the script so that a zero exit
// without it still fails. The script runs without the unpacked libraries.
std::string Prepare() {
    if (::geteuid() != 0) return "the Cyrus tests run as root";
    if (MailUser() == nullptr) return std::string("cannot create the user ") + kMailUser;
    if (fs::exists(UnpackedRoot() / ".complete")) return {};
    const std::string script = std::string(MOLTBELL_SOURCE_DIR) + "/tests/support/fetch_cyrus.sh";
    ProgramRun run = RunProgram({"/bin/bash", script, CacheFolder().string()}, {}, false);
    if (run.status != 0 || !fs::exists(UnpackedRoot() / ".complete")) {
        return "could not fetch and unpack cyrus-imapd into " + CacheFolder().string() + ":\n" + run.output;
    }
    return {};
}

// Binding to port 0 lets the kernel choose. The port is free once the socket closes but may be
// taken again before the master binds it, which the constructor's retries allow for.
uint16_t FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

void WriteFile(const fs::path& file, const std::string& bytes, mode_t mode, uid_t uid, gid_t gid) {
    std::ofstream(file, std::ios::binary) << bytes;
    // Owner and mode are set after the bytes are written; a failure of either throws.
    if (::chown(file.c_str(), uid, gid) != 0 || ::chmod(file.c_str(), mode) != 0) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void MakeDir(const fs::path& dir, uid_t uid, gid_t gid) {
    // Parents made here keep their defaults; only `dir` itself gets the owner and mode 0750.
    fs::create_directories(dir);
    if (::chown(dir.c_str(), uid, gid) != 0 || ::chmod(dir.c_str(), 0750) != 0) {
        throw std::runtime_error("cannot prepare " + dir.string());
    }
}

// An IMAP quoted string, with each quote and backslash escaped: a"b becomes "a\"b".
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string RandomPassword() {
    std::random_device random;
    std::string password;
    // 24 characters drawn from 36 letters and digits.
    for (int i = 0; i < 24; ++i) password += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    return password;
}

// Just enough IMAP to set a server up: one command at a time, each reply read
// up to its tagged line. Throws with the whole exchange when a command is
// refused or the server goes quiet.
class SetupConnection {
public:
    explicit SetupConnection(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed socket() also ends here, since fd_ is then negative.
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            Fail("cannot connect");
        }
        // Throws after kReplyMs with no greeting.
        ReadLine();  // the greeting
    }
    ~SetupConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    SetupConnection(const SetupConnection&) = delete;
    SetupConnection& operator=(const SetupConnection&) = delete;

    void Login(const std::string& user, const std::string& password) {
        // The transcript shows the user but masks the password.
        Command("LOGIN " + Quoted(user) + " " + Quoted(password), "LOGIN " + user + " ***");
    }
    void Create(const std::string& mailbox) { Command("CREATE " + Quoted(mailbox)); }
    void Append(const std::string& mailbox, const std::string& message, bool seen) {
        // A non-synchronizing literal (LITERAL+, which Cyrus offers).
        Command("APPEND " + Quoted(mailbox) + (seen ? " (\\Seen)" : "") + " {" +
                    std::to_string(message.size()) + "+}\r\n" + message,
                "APPEND " + mailbox);
    }
    void Logout() { Command("LOGOUT"); }

private:
    void Command(const std::string& text, const std::string& shown = {}) {
        // Tags run h1, h2, ... per connection.
        const std::string tag = "h" + std::to_string(++tags_);
        transcript_ += "C: " + tag + " " + (shown.empty() ? text : shown) + "\n";
        Send(tag + " " + text + "\r\n");
        for (;;) {
            const std::string line = ReadLine();
            // Untagged lines such as "* BYE" before a LOGOUT's tagged reply, and lines with other
            // tags, are skipped.
            if (line.rfind(tag + " ", 0) != 0) continue;
            // NO or BAD throws with the whole transcript.
            if (line.rfind(tag + " OK", 0) != 0) Fail("command refused");
            return;
        }
    }
    void Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // With MSG_NOSIGNAL a closed peer gives an error instead of SIGPIPE.
            ssize_t put = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (put <= 0) Fail("cannot send");
            done += static_cast<size_t>(put);
        }
    }
    std::string ReadLine() {
        for (;;) {
            size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                // Bytes after the line stay in buffer_ for the next call.
                buffer_.erase(0, end + 2);
                transcript_ += "S: " + line + "\n";
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            char chunk[4096];
            // A timeout or poll error gives -1, and a closed connection gives 0; both fail.
            ssize_t n = ::poll(&p, 1, kReplyMs) > 0 ? ::recv(fd_, chunk, sizeof chunk, 0) : -1;
            if (n <= 0) Fail("no reply");
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    [[noreturn]] void Fail(const std::string& why) {
        throw std::runtime_error("Cyrus setup: " + why + "\n" + transcript_);
    }

    int fd_ = -1;
    int tags_ = 0;
    std::string buffer_;
    std::string transcript_;
};

// True once the port answers with an IMAP greeting.
bool Greets(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        pollfd p{fd, POLLIN, 0};
        char buf[64] = {};
        ok = ::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, sizeof buf - 1, 0) > 0 &&
             std::string(buf).rfind("* OK", 0) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::string CyrusServer::Unavailability() {
    static std::once_flag once;
    static std::string why;
    // call_once runs Prepare at most once per process, even across threads; every later call
    // returns the saved reason.
    std::call_once(once, [] { why = Prepare(); });
    return why;
}

CyrusServer::CyrusServer(std::vector<CyrusUser> users, std::vector<CyrusFolder> folders)
    : users_(users), adminPassword_(RandomPassword()) {
    std::string why = Unavailability();
    if (!why.empty()) throw CyrusUnavailable(why);
    const passwd* pw = MailUser();
    // The server runs as the mail user and must reach its folder.
    if (::chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        throw std::runtime_error("cannot prepare " + dir_.path().string());
    }
    for (const char* sub : {"conf", "conf/socket", "conf/proc", "conf/log", "spool", "run"}) {
        MakeDir(dir_ / sub, pw->pw_uid, pw->pw_gid);
    }
    // Cyrus records every session of a user who has a folder in conf/log.
    for (const CyrusUser& u : users) MakeDir(dir_ / "conf/log" / u.user, pw->pw_uid, pw->pw_gid);
    // Written once, before the port loop, since the database does not depend on the port.
    WritePasswords(users);
    // A free port can be taken by someone else before the master binds it: retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt gets a new port and a new configuration. Launch returns false when the
        // master exits or never greets.
        port_ = FreeLoopbackPort();
        WriteConfig();
        if (Launch()) {
            try {
                Fill(users, folders);
            } catch (...) {
                // A failed fill is not retried on another port: the server is stopped and the
                // error passes on.
                Stop();
                throw;
            }
            return;
        }
    }
    // Reached after five failed launches; master.out holds the output of every attempt.
    throw std::runtime_error("Cyrus did not start:\n" + LogText());
}

CyrusServer::~CyrusServer() {
    Stop();
}

void CyrusServer::WritePasswords(const std::vector<CyrusUser>& users) {
    const fs::path saslpasswd = UnpackedRoot() / "usr/sbin/saslpasswd2";
    const fs::path database = dir_ / "sasldb2";
    // The administrator is added beside the test users so that Fill can create their mailboxes.
    std::vector<CyrusUser> all = users;
    all.push_back({kAdmin, adminPassword_});
    for (const CyrusUser& u : all) {
        // -p: the password from standard input, never on the command line.
        ProgramRun run =
            RunProgram({saslpasswd.string(), "-f", database.string(), "-u", kServerName, "-p", "-c", u.user},
                       u.password);
        if (run.status != 0) throw std::runtime_error("saslpasswd2 failed for " + u.user + ": " + run.output);
    }
    const passwd* pw = MailUser();
    // Ownership and mode are fixed after every entry is written, so the server, running as the
    // mail user, can read the database.
    if (::chown(database.c_str(), pw->pw_uid, pw->pw_gid) != 0 || ::chmod(database.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot prepare " + database.string());
    }
}

// Rewritten on every launch attempt, since cyrus.conf carries the port.
void CyrusServer::WriteConfig() {
    const passwd* pw = MailUser();
    const std::string d = dir_.path().string();
    const std::string conf = d + "/imapd.conf";
    const std::vector<std::string> imapd = {
        "configdirectory: " + d + "/conf",
        "partition-default: " + d + "/spool",
        "defaultpartition: default",
        std::string("servername: ") + kServerName,
        std::string("admins: ") + kAdmin,
        std::string("cyrus_user: ") + kMailUser,
        std::string("cyrus_group: ") + kMailUser,
        // "/" between levels and each user's folders beside their INBOX, as
        // most servers show them.
        "unixhierarchysep: yes",
        "altnamespace: yes",
        // Passwords over plain text on loopback, from the private database.
        "allowplaintext: yes",
        "sasl_pwcheck_method: auxprop",
        "sasl_auxprop_plugin: sasldb",
        "sasl_sasldb_path: " + d + "/sasldb2",
        "sasl_mech_list: PLAIN",
    };
    std::string text;
    for (const std::string& line : imapd) text += line + "\n";
    WriteFile(conf, text, 0644, pw->pw_uid, pw->pw_gid);
    const std::string bin = (UnpackedRoot() / "usr/lib/cyrus/bin").string();
    // idled tells the imapd processes in IDLE of changes at once (without
    // it they look every imapidlepoll seconds, a minute by default).
    const std::string cyrusConf = "START {\n}\nSERVICES {\n  imap cmd=\"" + bin + "/imapd -C " + conf +
                                  "\" listen=\"127.0.0.1:" + std::to_string(port_) +
                                  "\" prefork=0\n}\nEVENTS {\n}\nDAEMON {\n  idled cmd=\"" + bin +
                                  "/idled -C " + conf + "\"\n}\n";
    WriteFile(d + "/cyrus.conf", cyrusConf, 0644, pw->pw_uid, pw->pw_gid);
}

bool CyrusServer::Launch() {
    const std::string master = (UnpackedRoot() / "usr/lib/cyrus/bin/master").string();
    const std::string conf = (dir_ / "imapd.conf").string();
    const std::string cyrusConf = (dir_ / "cyrus.conf").string();
    const std::string log = (dir_ / "master.out").string();
    const std::string pidFile = (dir_ / "run/master.pid").string();
    Environment environment(true);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Stop with the test process, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, the signal would never come, so the child
        // exits at once.
        if (getppid() != parent) _exit(127);
        // A process group of its own: the master ends by signalling its
        // whole group, which must be neither this test nor another server.
        ::setsid();
        // O_APPEND keeps every attempt's output in the one master.out that LogText reads. If the
        // open fails, the inherited streams are kept.
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // -D: keep standard output and error (the log above); -p: a process
        // id file of its own, which the master locks (the default is shared).
        const char* args[] = {"master",        "-C", conf.c_str(), "-M", cyrusConf.c_str(), "-p",
                              pidFile.c_str(), "-D", nullptr};
        execve(master.c_str(), const_cast<char**>(args), environment.get());
        _exit(127);
    }
    Clock::time_point deadline = Clock::now() + kStartBound;
    while (Clock::now() < deadline) {
        int status;
        // A master that already exited, e.g. because the port was taken, gives a retry; pid_ is
        // cleared so Stop does nothing.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (Greets(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Greeting never came within kStartBound: the master is stopped and this attempt fails.
    Stop();
    return false;
}

void CyrusServer::Fill(const std::vector<CyrusUser>& users, const std::vector<CyrusFolder>& folders) {
    for (const CyrusFolder& folder : folders) {
        // Rejects a folder whose user is not in `users` before anything is created; a user whose
        // password is empty fails this check too.
        if (PasswordOf(folder.user).empty())
            throw std::runtime_error("no mailbox for the folder's user " + folder.user);
    }
    {
        SetupConnection admin(port_);
        admin.Login(kAdmin, adminPassword_);
        // "user/" with "/" as separator, per unixhierarchysep; the administrator connection closes
        // before the users log in.
        for (const CyrusUser& u : users) admin.Create("user/" + u.user);
        admin.Logout();
    }
    for (const CyrusUser& u : users) {
        SetupConnection own(port_);
        own.Login(u.user, u.password);
        std::set<std::string> created;
        for (const CyrusFolder& folder : folders) {
            if (folder.user != u.user) continue;
            // INBOX is never created, and the set creates each other name once even when several
            // entries share it.
            if (folder.name != "INBOX" && created.insert(folder.name).second) own.Create(folder.name);
            for (size_t i = 0; i < folder.messages.size(); ++i) {
                // With `seen` at or above the message count, every message is marked seen.
                own.Append(folder.name, folder.messages[i], i < folder.seen);
            }
        }
        own.Logout();
    }
}

// The first user with that name wins; an unknown user gives an empty password.
std::string CyrusServer::PasswordOf(const std::string& user) const {
    for (const CyrusUser& u : users_) {
        if (u.user == user) return u.password;
    }
    return {};
}

// Opens a fresh connection for each message, and the folder must already exist.
void CyrusServer::Deliver(const std::string& user, const std::string& name, const std::string& message) {
    SetupConnection own(port_);
    own.Login(user, PasswordOf(user));
    own.Append(name, message, false);
    own.Logout();
}

void CyrusServer::Stop() {
    // Does nothing once pid_ is cleared, so the destructor after a failed launch or a second call
    // is harmless.
    if (pid_ <= 0) return;
    // The master stops its services with it.
    kill(pid_, SIGTERM);
    Clock::time_point deadline = Clock::now() + kStopBound;
    int status;
    // Polls every 10 ms; after kStopBound it sends SIGKILL and waits without a limit.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::string CyrusServer::LogText() const {
    return readFile(dir_ / "master.out");
}

}  // namespace moltbell::test
