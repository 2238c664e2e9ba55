#pragma once

// A private Cyrus IMAP server on loopback, for tests.
//
//   MOLTBELL_REQUIRE_CYRUS();  // skips without Cyrus; under CI=true it fails instead
//   test::CyrusServer cyrus({{"alice", "secret"}},
//                           {{"alice", "INBOX", {raw1, raw2}, 1},            // raw1 seen
//                            {"alice", "Entw&APw-rfe", {raw3}, 0}});          // "Entwürfe"
//   account.Host = cyrus.Host(); account.Port = cyrus.Port();
//
// Debian's cyrus-imapd conflicts with dovecot-imapd, so Cyrus is never
// installed: tests/support/fetch_cyrus.sh downloads its packages with apt
// (and the libraries the machine lacks) and unpacks them with dpkg-deb -x
// into a cache folder (/var/cache/moltbell-tests/cyrus, or
// $MOLTBELL_CYRUS_CACHE), once; scripts/setup.sh does that ahead of time.
//
// Each server has its own folder (imapd.conf, cyrus.conf, the configuration
// and spool folders, a SASL password database written by saslpasswd2) below
// the temporary folder, and its master process listens on a free loopback
// port and runs idled, which tells the imapd processes waiting in IDLE of new
// mail at once, as in a usual installation. The processes run as the
// unprivileged user "moltbell-mail" (created when missing), which needs the
// tests to run as root. The mailboxes and folders are made over IMAP by the
// harness's own few lines of protocol: an administrator creates each user's
// mailbox, then the user creates the folders and appends the messages, so
// that \Seen is the user's own. The destructor stops the server and removes
// the folder; if the test process dies, the server is told to stop as well.

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace moltbell::test {

struct CyrusUser {
    std::string user;
    std::string password;
};

// Messages of a folder of a user's own namespace.
struct CyrusFolder {
    std::string user;
    // The name as the server stores and lists it: modified UTF-7 (written
    // out here, not computed, so that the test does not rely on the client's
    // own encoder), "/" between levels. "INBOX" adds to the inbox; any other
    // folder is created (with its parents).
    std::string name;
    std::vector<std::string> messages;
    // The first `seen` messages carry the \Seen flag; the others are unseen.
    size_t seen = 0;
};

// Cyrus cannot run here (not root, no packages and none to download).
class CyrusUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CyrusServer {
public:
    CyrusServer(std::vector<CyrusUser> users, std::vector<CyrusFolder> folders = {});
    ~CyrusServer();
    CyrusServer(const CyrusServer&) = delete;
    CyrusServer& operator=(const CyrusServer&) = delete;

    std::string Host() const { return "127.0.0.1"; }
    uint16_t Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    // Appends `message`, unseen, to the folder `name` (as in CyrusFolder) of
    // `user` while the server runs, as new mail.
    void Deliver(const std::string& user, const std::string& name, const std::string& message);
    // The master process's output, for failure messages (the services log
    // to syslog; a refused setup command throws with its exchange).
    std::string LogText() const;

    // Why Cyrus cannot run here, or empty when it can. The first call may
    // download and unpack the packages.
    static std::string Unavailability();

private:
    void WriteConfig();
    void WritePasswords(const std::vector<CyrusUser>& users);
    bool Launch();
    void Fill(const std::vector<CyrusUser>& users, const std::vector<CyrusFolder>& folders);
    std::string PasswordOf(const std::string& user) const;
    void Stop();

    TempDir dir_;
    std::vector<CyrusUser> users_;
    std::string adminPassword_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace moltbell::test

// Skips the current test when Cyrus cannot run, except under CI=true, where
// a missing Cyrus is a failure.
#define MOLTBELL_REQUIRE_CYRUS()                                                                       \
    do {                                                                                               \
        std::string why_ = ::moltbell::test::CyrusServer::Unavailability();                            \
        if (!why_.empty()) {                                                                           \
            const char* ci_ = std::getenv("CI");                                                       \
            if (ci_ != nullptr && std::string(ci_) == "true") FAIL() << "Cyrus IMAP needed: " << why_; \
            GTEST_SKIP() << "Cyrus IMAP not available: " << why_;                                      \
        }                                                                                              \
    } while (false)
