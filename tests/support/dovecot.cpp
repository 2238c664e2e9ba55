/*
 * Runs a private Dovecot server for tests. It checks the prerequisites, lays out maildirs owned by
 * the mail user inside the server's temporary folder, writes a configuration that names freshly
 * picked loopback ports, then forks dovecot in the foreground and polls until its listeners greet.
 * The port fields must be set before WriteConfig, which embeds them, and Launch must follow
 * WriteConfig, since it starts dovecot on the written file. Restart and the destructor both go
 * through Stop, which signals the master and reaps it. Deliver adds mail while the server runs.
 */
#include "support/dovecot.h"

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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Started directly with execl and checked by Unavailability, so the binary must be at this
// absolute path.
constexpr const char* kDovecot = "/usr/sbin/dovecot";
// Owns every maildir and is the uid and gid named in the static userdb of the configuration.
constexpr const char* kMailUser = "moltbell-mail";
// Launch waits at most this long for the greetings before it gives up on an attempt.
constexpr auto kStartBound = std::chrono::seconds(30);
// Stop and Restart wait this long after SIGTERM before they send SIGKILL.
constexpr auto kStopBound = std::chrono::seconds(10);

// Goes into instance_name together with the pid, so each configuration written in the process gets
// a distinct name; it is atomic so that concurrent constructions still draw distinct numbers.
std::atomic<int> g_instances{0};

// Creates the mail user once; a parallel test may win the race, which is fine.
const passwd* MailUser() {
    // An existing user is returned at once; useradd runs only when this lookup fails.
    if (const passwd* pw = getpwnam(kMailUser)) return pw;
    // The useradd result is ignored: the second getpwnam decides, and it returns null if the user
    // still does not exist.
    std::string cmd = std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + kMailUser +
                      " >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    return getpwnam(kMailUser);
}

// Binds port 0 so the kernel picks a free loopback port, reads that port back and closes the
// socket; the port is free only at that moment, which the constructor's retries account for.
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

// True once the port answers with a greeting that starts with `prefix`
// ("+OK" for POP3, "* OK" for IMAP).
bool Greets(uint16_t port, const std::string& prefix = "+OK") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        pollfd p{fd, POLLIN, 0};
        char buf[64] = {};
        // Waits up to 2 s for data and reads at most 63 bytes, so buf stays zero-terminated;
        // rfind(prefix, 0) == 0 is a starts-with test.
        ok = ::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, sizeof buf - 1, 0) > 0 && std::string(buf).rfind(prefix, 0) == 0;
    }
    ::close(fd);
    return ok;
}

void WriteFile(const fs::path& file, const std::string& bytes, mode_t mode, uid_t uid, gid_t gid) {
    // O_TRUNC makes a rewrite on a later attempt replace the earlier content completely.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + file.string());
    size_t done = 0;
    // Loops over short writes; a zero or negative write ends the loop, and the size check below
    // turns it into an exception.
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    // The owner is set through the open descriptor after the content is written; a failed chown or
    // a short write closes the descriptor and throws.
    if (fchown(fd, uid, gid) != 0 || done != bytes.size()) {
        ::close(fd);
        throw std::runtime_error("cannot write " + file.string());
    }
    ::close(fd);
}

// create_directories also makes missing parents, but only `dir` itself is chowned and set to 0700.
void MakeDir(const fs::path& dir, uid_t uid, gid_t gid) {
    fs::create_directories(dir);
    if (::chown(dir.c_str(), uid, gid) != 0 || ::chmod(dir.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot prepare " + dir.string());
    }
}

}  // namespace

// Checks the binary, then root, then the mail user, and returns the first failing reason; empty
// means the server can run. MailUser may create the user as a side effect.
std::string DovecotServer::Unavailability() {
    if (::access(kDovecot, X_OK) != 0) return std::string(kDovecot) + " is not installed (apt install dovecot-pop3d)";
    if (::geteuid() != 0) return "the Dovecot tests run as root";
    if (MailUser() == nullptr) return std::string("cannot create the user ") + kMailUser;
    return {};
}

DovecotServer::DovecotServer(std::vector<DovecotMailbox> mailboxes, DovecotOptions options) {
    std::string why = Unavailability();
    if (!why.empty()) throw DovecotUnavailable(why);
    // Not null here, because Unavailability has just found or created this user.
    const passwd* pw = MailUser();
    // Dovecot's login and auth processes run unprivileged and must reach the folder.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    // Mailboxes come first, because WriteFolder throws when its user's Maildir does not exist yet.
    for (const DovecotMailbox& box : mailboxes) WriteMailbox(box, pw->pw_uid, pw->pw_gid);
    for (const DovecotFolder& folder : options.folders) WriteFolder(folder, pw->pw_uid, pw->pw_gid);
    // A free port can be taken by someone else before Dovecot binds it: retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        // Ports of features not asked for stay 0, but the configuration still writes the pop3s
        // listener with tlsPort_.
        tlsPort_ = options.tlsCert.empty() ? 0 : FreeLoopbackPort();
        imapPort_ = options.imap ? FreeLoopbackPort() : 0;
        imapTlsPort_ = options.imap && !options.tlsCert.empty() ? FreeLoopbackPort() : 0;
        WriteConfig(mailboxes, options);
        if (Launch()) return;
    }
    throw std::runtime_error("Dovecot did not start:\n" + LogText());
}

DovecotServer::~DovecotServer() { Stop(); }

void DovecotServer::WriteMailbox(const DovecotMailbox& box, unsigned uid, unsigned gid) {
    // Layout: <dir>/mail/<user>/Maildir with cur, new and tmp inside it.
    fs::path home = dir_.path() / "mail" / box.user;
    fs::path maildir = home / "Maildir";
    // mail/ belongs to root and ends up at mode 0711, so the mail user can pass through to its own
    // home but cannot list the folder.
    MakeDir(dir_.path() / "mail", 0, 0);
    fs::permissions(dir_.path() / "mail", fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    MakeDir(home, uid, gid);
    MakeDir(maildir, uid, gid);
    for (const char* sub : {"cur", "new", "tmp"}) MakeDir(maildir / sub, uid, gid);
    // Dovecot numbers new maildir files by the time stamp that starts their
    // names, so increasing stamps keep the order given.
    for (size_t i = 0; i < box.messages.size(); ++i) {
        // For example, the first message is "1000000000.M0P1.moltbell:2," and the second is
        // "1000000001.M1P1.moltbell:2,"; the ":2," info suffix carries no flags.
        std::string name = std::to_string(1000000000 + i) + ".M" + std::to_string(i) + "P1.moltbell:2,";
        WriteFile(maildir / "cur" / name, box.messages[i], 0600, uid, gid);
    }
}

void DovecotServer::WriteFolder(const DovecotFolder& folder, unsigned uid, unsigned gid) {
    fs::path maildir = dir_.path() / "mail" / folder.user / "Maildir";
    if (!fs::exists(maildir)) throw std::runtime_error("no mailbox for the folder's user " + folder.user);
    // INBOX messages go straight into the Maildir; any other name becomes a ".<name>" folder with
    // its own cur/new/tmp and an empty maildirfolder marker.
    if (folder.name != "INBOX") {
        maildir /= "." + folder.name;
        MakeDir(maildir, uid, gid);
        for (const char* sub : {"cur", "new", "tmp"}) MakeDir(maildir / sub, uid, gid);
        WriteFile(maildir / "maildirfolder", "", 0600, uid, gid);
    }
    // Stamps after those of the mailbox's own messages keep the order given.
    static std::atomic<unsigned> stamp{2000000000u};
    for (size_t i = 0; i < folder.messages.size(); ++i) {
        // For example, with seen = 1 and two messages, the first is written to cur/ as
        // "<stamp>.M0P1.moltbell:2,S" and the second to new/ with no suffix.
        const bool seen = i < folder.seen;
        std::string name = std::to_string(stamp++) + ".M" + std::to_string(i) + "P1.moltbell";
        if (seen) {
            WriteFile(maildir / "cur" / (name + ":2,S"), folder.messages[i], 0600, uid, gid);
        } else {
            WriteFile(maildir / "new" / name, folder.messages[i], 0600, uid, gid);
        }
    }
}

void DovecotServer::Deliver(const std::string& user, const std::string& name, const std::string& message) {
    const passwd* pw = MailUser();
    fs::path maildir = dir_.path() / "mail" / user / "Maildir";
    if (name != "INBOX") maildir /= "." + name;
    // A separate range starting at 3000000000, above the stamps of WriteFolder, so delivered mail
    // sorts after the prepared mail.
    static std::atomic<unsigned> stamp{3000000000u};
    std::string file = std::to_string(stamp++) + ".M0P1.moltbell";
    // The file is written in tmp/ and then renamed into new/, so new/ never shows a partly written
    // file; rename within one filesystem is atomic.
    WriteFile(maildir / "tmp" / file, message, 0600, pw->pw_uid, pw->pw_gid);
    fs::rename(maildir / "tmp" / file, maildir / "new" / file);
}

void DovecotServer::WriteConfig(const std::vector<DovecotMailbox>& mailboxes, const DovecotOptions& options) {
    std::string users;
    // One passwd-file line per mailbox, for example "alice:{PLAIN}secret".
    for (const DovecotMailbox& box : mailboxes) users += box.user + ":{PLAIN}" + box.password + "\n";
    WriteFile(dir_ / "users", users, 0644, 0, 0);
    const std::string d = dir_.path().string();
    const bool tls = !options.tlsCert.empty();
    // The same address list is used for every inet_listener below.
    const std::string listen = tls ? "127.0.0.1, 127.0.0.2" : "127.0.0.1";
    // With TLS, plaintext logins are turned off; without it, ssl is off and plaintext auth is
    // allowed.
    const std::string ssl = tls ? "ssl = required\nssl_cert = <" + options.tlsCert + "\nssl_key = <" + options.tlsKey +
                                      "\nssl_min_protocol = TLSv1.2\ndisable_plaintext_auth = yes\n"
                                : "ssl = no\ndisable_plaintext_auth = no\n";
    // An oauth2 password database ahead of the file, for bearer tokens only.
    const bool oauth2 = !options.oauth2IntrospectionUrl.empty();
    std::string oauth2Passdb;
    if (oauth2) {
        // force_introspection sends every token to the URL; the file sits beside the
        // configuration, which names it in the passdb args.
        WriteFile(dir_ / "oauth2.conf.ext",
                  "introspection_mode = post\nintrospection_url = " + options.oauth2IntrospectionUrl +
                      "\nforce_introspection = yes\nusername_attribute = username\nactive_attribute = active\n"
                      "active_value = true\n",
                  0644, 0, 0);
        // Placed ahead of the passwd-file passdb in conf and limited to the bearer-token
        // mechanisms, so PLAIN logins still reach the users file.
        oauth2Passdb = "passdb {\n  driver = oauth2\n  mechanisms = " + options.oauth2Mechanisms + "\n  args = " +
                       d + "/oauth2.conf.ext\n}\n";
    }
    // base_dir, state_dir and log_path inside the temporary folder, plus an instance_name such as
    // moltbell-test-4242-0 (then -1 for the next one written), keep side-by-side servers apart.
    std::string conf =
        "base_dir = " + d + "/run\n"
        "state_dir = " + d + "/state\n"
        "log_path = " + d + "/dovecot.log\n"
        "instance_name = moltbell-test-" + std::to_string(getpid()) + "-" + std::to_string(g_instances++) + "\n"
        "protocols = pop3" + std::string(options.imap ? " imap" : "") + "\n"
        "listen = " + listen + "\n" + ssl +
        "auth_mechanisms = plain" + (oauth2 ? " " + options.oauth2Mechanisms : std::string()) + "\n"
        // A refused login must not slow the next one down.
        "auth_failure_delay = 0\n"
        "first_valid_uid = 1\n"
        "default_internal_user = dovecot\n"
        "default_login_user = dovenull\n"
        "mail_location = maildir:~/Maildir\n"
        "pop3_enable_last = " + std::string(options.enableLast ? "yes" : "no") + "\n"
        + (options.imapIdle ? std::string() : "imap_capability = IMAP4rev1 SASL-IR LITERAL+ ID ENABLE UIDPLUS\n")
        + oauth2Passdb +
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + d + "/users\n}\n"
        "userdb {\n  driver = static\n  args = uid=" + kMailUser + " gid=" + kMailUser + " home=" + d +
        "/mail/%u\n}\n"
        "service pop3-login {\n  inet_listener pop3 {\n    address = " + listen + "\n    port = " +
        std::to_string(port_) + "\n  }\n  inet_listener pop3s {\n    address = " + listen + "\n    port = " +
        std::to_string(tlsPort_) + "\n    ssl = " + (tls ? "yes" : "no") + "\n  }\n}\n"
        + (options.imap ? "service imap-login {\n  inet_listener imap {\n    address = " + listen +
                              "\n    port = " + std::to_string(imapPort_) + "\n  }\n  inet_listener imaps {\n" +
                              "    address = " + listen + "\n    port = " + std::to_string(imapTlsPort_) +
                              "\n    ssl = " + (tls ? "yes" : "no") + "\n  }\n}\n"
                        : std::string()) +
        // No growing per-address penalty after refused logins.
        "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    // Written last, after the users and oauth2 files it refers to.
    WriteFile(dir_ / "dovecot.conf", conf, 0644, 0, 0);
}

void DovecotServer::Restart(int downMs) {
    // The mail processes (imap, pop3) may outlive their master: they go too,
    // so that every client connection ends as with a real restart.
    std::vector<pid_t> children;
    // The children are collected before Stop: once the master is gone they are re-parented and
    // their ppid no longer equals pid_.
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only entries with all-digit names are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = readFile(entry.path() / "stat");
        // Parsing starts after the last ')' because the command name in parentheses may itself
        // contain spaces or parentheses; what follows is " state ppid ...".
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // "pid (comm) state ppid ..."
        int ppid = 0;
        // %*c skips the one-letter state, so ppid is read as the next field.
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == pid_)
            children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    Stop();
    // Gone, or a zombie that whoever inherited it has still to reap.
    auto running = [](pid_t pid) {
        std::string stat = readFile(fs::path("/proc") / std::to_string(pid) / "stat");
        size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    };
    for (pid_t child : children) kill(child, SIGTERM);
    // One deadline is shared by all children, so the total wait is bounded by kStopBound rather
    // than per child.
    const Clock::time_point deadline = Clock::now() + kStopBound;
    for (pid_t child : children) {
        while (running(child) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running(child)) kill(child, SIGKILL);
    }
    // The ports stay closed for downMs; Launch then reuses the same configuration and ports.
    std::this_thread::sleep_for(std::chrono::milliseconds(downMs));
    if (!Launch()) throw std::runtime_error("Dovecot did not start again:\n" + LogText());
}

bool DovecotServer::Launch() {
    std::string conf = (dir_ / "dovecot.conf").string();
    std::string log = (dir_ / "dovecot.out").string();
    // Taken before fork, so that the child can compare it with its own parent.
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Stop with the test process, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // PR_SET_PDEATHSIG only fires for a parent death after the call; a parent that died
        // between fork and prctl shows up here as a changed getppid.
        if (getppid() != parent) _exit(127);
        // dovecot's stdout and stderr go to dovecot.out, truncated at each launch; its own log
        // goes to log_path.
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // -F keeps dovecot in the foreground, so pid_ is the master itself and waitpid sees it
        // exit.
        execl(kDovecot, "dovecot", "-F", "-c", conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Clock::time_point deadline = Clock::now() + kStartBound;
    while (Clock::now() < deadline) {
        int status;
        // The master exited early, for example on a port that was already taken: it is reaped
        // here, pid_ is reset, and false lets the constructor retry with new ports.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        // Ready only when POP3 greets with "+OK" and, with IMAP, the IMAP port greets with "* OK";
        // the TLS ports are not probed.
        if (Greets(port_) && (imapPort_ == 0 || Greets(imapPort_, "* OK"))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On timeout, Stop kills and reaps the master before false is returned.
    Stop();
    return false;
}

void DovecotServer::Stop() {
    // Does nothing when no master is recorded, so a repeated call or the destructor after a failed
    // launch has no effect.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    Clock::time_point deadline = Clock::now() + kStopBound;
    int status;
    // Polls every 10 ms; after kStopBound it sends SIGKILL and blocks until the master is reaped.
    // A waitpid error also ends the loop.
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

// The log file comes first, then dovecot's own output.
std::string DovecotServer::LogText() const {
    return readFile(dir_ / "dovecot.log") + readFile(dir_ / "dovecot.out");
}

// Uses CR LF line ends; n appears in the Message-ID, the Subject and the body, so messages can be
// told apart.
std::string DovecotServer::SimpleMessage(int n) {
    std::string num = std::to_string(n);
    return "Return-Path: <sender@example.org>\r\n"
           "From: Sender <sender@example.org>\r\n"
           "To: alice@example.org\r\n"
           "Date: Sun, 13 Dec 2026 01:00:00 +0000\r\n"
           "Message-ID: <msg" + num + "@example.org>\r\n"
           "Subject: Message " + num + "\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "This is the body of message " + num + ".\r\n"
           "It has two lines.\r\n";
}

std::vector<std::string> DovecotServer::SimpleMessages(int count) {
    std::vector<std::string> messages;
    // Numbers run from 1 to count; a count of 0 or less gives an empty list.
    for (int i = 1; i <= count; ++i) messages.push_back(SimpleMessage(i));
    return messages;
}

}  // namespace moltbell::test
