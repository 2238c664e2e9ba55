#pragma once

// A private Dovecot POP3 server on loopback, for tests and benchmarks.
//
//   MOLTBELL_REQUIRE_DOVECOT();  // skips without Dovecot; under CI=true it fails instead
//   test::DovecotServer dovecot({{"alice", "secret", test::DovecotServer::SimpleMessages(5)},
//                                {"bob", "pw", {raw1, raw2}}});
//   pop.Host = dovecot.Host(); pop.Port = dovecot.PortText();
//
// Each server has its own folder (configuration, base and state folders, log,
// maildirs) below the temporary folder and listens on a free loopback port, so
// several test processes can run side by side. The mail belongs to the
// unprivileged system user "moltbell-mail" (created when missing: Dovecot
// refuses uid 0 for mail), which needs the tests to run as root. Messages are
// raw RFC 5322 text with CR LF line ends, numbered 1, 2, ... in the order
// given. The destructor stops the server and removes the folder; if the test
// process dies, the server is told to stop as well.
//
// Options: `enableLast` makes Dovecot answer LAST (pop3_enable_last);
// by default it refuses the command ("-ERR Unknown command: LAST").
// `imap` serves IMAP too, on ImapPort() (and ImapTlsPort() with TLS), and
// `folders` fills folders beyond INBOX with messages, each seen or not:
//
//   test::DovecotOptions options;
//   options.imap = true;
//   options.folders = {{"alice", "Entw&APw-rfe", {raw1, raw2}, 1},  // raw1 seen, raw2 not
//                      {"alice", "INBOX", {raw3}}};                  // added to INBOX, unseen
//   test::DovecotServer dovecot({{"alice", "secret", {}}}, options);
//   // IMAP on dovecot.Host():dovecot.ImapPort(); folder "Entwürfe"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace moltbell::test {

struct DovecotMailbox {
    std::string user;
    std::string password;
    std::vector<std::string> messages;
};

// Messages of a folder (Dovecot's maildir++ layout: a folder ".<name>"
// beside INBOX's cur/ new/ tmp/), or more messages of INBOX.
struct DovecotFolder {
    std::string user;
    // The name as the server stores and lists it: modified UTF-7 (written
    // out here, not computed, so that the test does not rely on the client's
    // own encoder), "." between levels; "INBOX" adds to the inbox.
    std::string name;
    std::vector<std::string> messages;
    // The first `seen` messages carry the \Seen flag (cur/, ":2,S"); the
    // others are new (new/).
    size_t seen = 0;
};

struct DovecotOptions {
    bool enableLast = false;
    // Set: "ssl = required" with this certificate and key, STARTTLS on the
    // plain port and TLS on TlsPort(), both on 127.0.0.1 and 127.0.0.2.
    // (Dovecot takes a connection whose two ends share an address as
    // secure, so a test that must see plain text refused connects to
    // 127.0.0.2.)
    std::string tlsCert;
    std::string tlsKey;
    // Set: Dovecot also takes OAuth2 bearer tokens (SASL XOAUTH2 and
    // OAUTHBEARER), asking this address about each one with a form POST
    // (RFC 7662 introspection: {"active": true, "username": "..."} for a good
    // token); password logins keep working. `oauth2Mechanisms` are the SASL
    // mechanisms it offers for them.
    std::string oauth2IntrospectionUrl;
    std::string oauth2Mechanisms = "xoauth2 oauthbearer";
    // Serve IMAP as well (imap protocol on ImapPort(), and implicit TLS on
    // ImapTlsPort() when tlsCert is set). After the fields above, so that
    // the POP3 tests' {enableLast, cert, key} still say what they did.
    bool imap = false;
    std::vector<DovecotFolder> folders;
    // False: the IMAP server does not list IDLE among its capabilities
    // (imap_capability without it), as a server without push would.
    bool imapIdle = true;
};

// The options of a POP3 server that requires TLS with this certificate.
inline DovecotOptions TlsOptions(std::string cert, std::string key) {
    DovecotOptions options;
    options.tlsCert = std::move(cert);
    options.tlsKey = std::move(key);
    return options;
}

// Dovecot cannot run here (not installed, not root).
class DovecotUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DovecotServer {
public:
    explicit DovecotServer(std::vector<DovecotMailbox> mailboxes, DovecotOptions options = {});
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    std::string Host() const { return "127.0.0.1"; }
    uint16_t Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    uint16_t TlsPort() const { return tlsPort_; }
    // With DovecotOptions::imap; 0 otherwise.
    uint16_t ImapPort() const { return imapPort_; }
    uint16_t ImapTlsPort() const { return imapTlsPort_; }
    // Delivers `message` as new mail into the folder `name` (as in
    // DovecotFolder) of `user` while the server runs, as a delivery agent
    // does: written in tmp/, then moved into new/.
    void Deliver(const std::string& user, const std::string& name, const std::string& message);
    // Stops the server (every connection to it closes) and starts it again
    // on the same ports with the same mail, waiting `downMs` in between.
    void Restart(int downMs = 0);
    // Dovecot's own log, for failure messages.
    std::string LogText() const;

    // A small plain message "Message <n>" from a fixed sender.
    static std::string SimpleMessage(int n);
    static std::vector<std::string> SimpleMessages(int count);

    // Why Dovecot cannot run here, or empty when it can.
    static std::string Unavailability();

private:
    void WriteMailbox(const DovecotMailbox& box, unsigned uid, unsigned gid);
    void WriteFolder(const DovecotFolder& folder, unsigned uid, unsigned gid);
    void WriteConfig(const std::vector<DovecotMailbox>& mailboxes, const DovecotOptions& options);
    bool Launch();
    void Stop();

    TempDir dir_;
    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
    uint16_t imapPort_ = 0;
    uint16_t imapTlsPort_ = 0;
    pid_t pid_ = -1;
};

}  // namespace moltbell::test

// Skips the current test when Dovecot cannot run, except under CI=true,
// where a missing Dovecot is a failure.
#define MOLTBELL_REQUIRE_DOVECOT()                                                             \
    do {                                                                                       \
        std::string why_ = ::moltbell::test::DovecotServer::Unavailability();                  \
        if (!why_.empty()) {                                                                   \
            const char* ci_ = std::getenv("CI");                                               \
            if (ci_ != nullptr && std::string(ci_) == "true") FAIL() << "Dovecot needed: " << why_; \
            GTEST_SKIP() << "Dovecot not available: " << why_;                                 \
        }                                                                                      \
    } while (false)
