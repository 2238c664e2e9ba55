// Secure accounts as a user meets them: the menu lines of a check against a
// real Dovecot that requires TLS (on its TLS port, and through STARTTLS on
// its plain port), with a test certificate authority made at test time;
// and against the scriptable server for what Dovecot will not stage.
// The client connects to 127.0.0.2: Dovecot takes a connection whose two
// ends share an address as secure and would accept plain text there.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "app/account_poll.h"
#include "platform/tcp_socket.h"
#include "pop3/kep_pop.h"
#include "support/dovecot.h"
#include "support/pop3_script_server.h"
#include "support/test_certificates.h"

namespace moltbell {
namespace {

using test::CertificatePair;
using test::DovecotServer;
using test::Pop3ScriptServer;
using test::TestCertificates;

const TestCertificates& Certs() {
    static const TestCertificates certs;
    return certs;
}

std::string Message(const std::string& subject) {
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject + "\r\n\r\nBody\r\n";
}

// Trusts the test CA alone, as SSL_CERT_FILE tells every OpenSSL program.
class TrustFile {
public:
    explicit TrustFile(const std::string& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
    ~TrustFile() { unsetenv("SSL_CERT_FILE"); }
};

std::vector<ResolvedAddress> At(const char* address, int port) {
    ResolvedAddress a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.Address);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &in->sin_addr);
    a.Family = AF_INET;
    a.SockType = SOCK_STREAM;
    a.Length = sizeof(sockaddr_in);
    return {a};
}

struct Check {
    TKepPOP pop;
    TKepMsgList list;
    TAccountSlots slots;
    TMailLines lines;

    Check() {
        pop.TimeoutMs = 5000;
        // "mail.test" is the certificate's name; it lives on 127.0.0.2.
        pop.ClientSocket().Resolver = [](const std::string&, int port, bool) { return At("127.0.0.2", port); };
    }
    void Set(size_t n, const std::string& host, int port, int security, const std::string& pin = "") {
        slots.Hosts[n] = host;
        slots.Ports[n] = port;
        slots.Users[n] = "alice";
        slots.Passwords[n] = "secret";
        slots.Securities[n] = security;
        slots.CertPins[n] = pin;
    }
    int32_t Run() { return PollAccounts(pop, list, slots, lines); }
};

DovecotServer TlsDovecot(const CertificatePair& pair) {
    test::DovecotOptions options;
    options.tlsCert = pair.Cert.string();
    options.tlsKey = pair.Key.string();
    return DovecotServer({{"alice", "secret", {Message("Over TLS"), Message("Second")}}}, options);
}

TEST(AccountPollTls, TlsAndStartTlsLogInAndListSubjects) {
    MOLTBELL_REQUIRE_DOVECOT();
    TrustFile trust(Certs().CaFile());
    DovecotServer dovecot = TlsDovecot(Certs().Good());
    Check check;
    check.Set(0, "127.0.0.2", dovecot.TlsPort(), kSecurityTls);
    check.Set(1, "127.0.0.2", dovecot.Port(), kSecurityStartTls);
    check.Set(2, "mail.test", dovecot.TlsPort(), kSecurityTls);  // a name: SNI and the DNS name checked
    check.Set(3, "127.0.0.2", dovecot.Port(), kSecurityNone);    // the same server refuses plain text
    EXPECT_EQ(check.Run(), 6) << dovecot.LogText();
    const TMailLines expected = {
        "[ 127.0.0.2 ]", "001: Over TLS", "002: Second", "-",
        "[ 127.0.0.2 ]", "001: Over TLS", "002: Second", "-",
        "[ mail.test ]", "001: Over TLS", "002: Second", "-",
        "![ 127.0.0.2 ] = Login Error",   "-",
    };
    EXPECT_EQ(check.lines, expected) << dovecot.LogText();
}

// Each certificate fault ends the account before the password is sent,
// with a line that says what is wrong; a pinned certificate is accepted
// for its account alone, and a different one is refused under the pin.
TEST(AccountPollTls, CertificateFaultsAndPins) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer good = TlsDovecot(Certs().Good());
    DovecotServer other = TlsDovecot(Certs().OtherName());
    DovecotServer expired = TlsDovecot(Certs().Expired());
    DovecotServer self = TlsDovecot(Certs().SelfSigned());
    const std::string pin = TestCertificates::Sha256(Certs().SelfSigned().Cert);
    const std::string otherPin = TestCertificates::Sha256(Certs().SelfSigned2().Cert);
    ASSERT_EQ(pin.size(), 64u);
    {
        TrustFile trust(Certs().EmptyTrustFile());
        Check check;
        check.Set(0, "127.0.0.2", good.TlsPort(), kSecurityTls);
        check.Set(1, "127.0.0.2", good.Port(), kSecurityStartTls);
        EXPECT_EQ(check.Run(), 0);
        const TMailLines expected = {"![ 127.0.0.2 ] = Certificate not trusted", "-",
                                     "![ 127.0.0.2 ] = Certificate not trusted", "-"};
        EXPECT_EQ(check.lines, expected);
        EXPECT_TRUE(check.pop.LastCertificatePinnable);
        EXPECT_EQ(check.pop.LastCertificate.Sha256, TestCertificates::Sha256(Certs().Good().Cert));
        EXPECT_NE(check.pop.LastCertificate.Subject.find("mail.test"), std::string::npos);
    }
    TrustFile trust(Certs().CaFile());
    Check check;
    check.Set(0, "127.0.0.2", other.TlsPort(), kSecurityTls);
    check.Set(1, "mail.test", other.TlsPort(), kSecurityTls);
    check.Set(2, "127.0.0.2", expired.TlsPort(), kSecurityTls);
    check.Set(3, "127.0.0.2", self.TlsPort(), kSecurityTls);
    check.Set(4, "127.0.0.2", self.TlsPort(), kSecurityTls, pin);
    check.Set(5, "127.0.0.2", self.Port(), kSecurityStartTls, pin);
    check.Set(6, "127.0.0.2", self.TlsPort(), kSecurityTls, otherPin);
    check.Set(7, "127.0.0.2", good.TlsPort(), kSecurityTls, pin);  // trusted by the store, but not the pinned one
    EXPECT_EQ(check.Run(), 4);
    const TMailLines expected = {
        "![ 127.0.0.2 ] = Certificate is for other.example.com", "-",
        "![ mail.test ] = Certificate is for other.example.com", "-",
        "![ 127.0.0.2 ] = Certificate expired", "-",
        "![ 127.0.0.2 ] = Certificate not trusted", "-",
        "[ 127.0.0.2 ]", "001: Over TLS", "002: Second", "-",
        "[ 127.0.0.2 ]", "001: Over TLS", "002: Second", "-",
        "![ 127.0.0.2 ] = Certificate does not match the trusted one", "-",
        "![ 127.0.0.2 ] = Certificate does not match the trusted one", "-",
    };
    EXPECT_EQ(check.lines, expected);
}

// STARTTLS strictly: not offered, refused, or followed by bytes before the
// handshake, the account fails and nothing but CAPA and STLS is ever sent.
TEST(AccountPollTls, StartTlsFaultsSendNoPassword) {
    TrustFile trust(Certs().CaFile());
    const CertificatePair pair = Certs().Good();
    Pop3ScriptServer server;
    server.UseTls(pair.Cert.string(), pair.Key.string(), false);
    // Not offered (STLS only as an argument does not count).
    server.Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nTOP\r\nUSER\r\nSASL STLS\r\n.\r\n").NextSession();
    // Refused.
    server.Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nSTLS\r\n.\r\n").Expect("STLS").Send("-ERR not now\r\n");
    server.NextSession();
    // A forged reply in the same packet as the +OK of STLS.
    server.Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nSTLS\r\n.\r\n").Expect("STLS");
    server.Send("+OK begin TLS\r\n+OK 5 messages\r\n").NextSession();
    // No CAPA at all.
    server.Send("+OK ready\r\n").Expect("CAPA").Send("-ERR unknown command\r\n");
    server.Start();
    Check check;
    for (size_t n = 0; n < 4; ++n) check.Set(n, "127.0.0.2", server.Port(), kSecurityStartTls);
    // The scriptable server listens on 127.0.0.1.
    check.pop.ClientSocket().Resolver = nullptr;
    for (size_t n = 0; n < 4; ++n) check.slots.Hosts[n] = "127.0.0.1";
    EXPECT_EQ(check.Run(), 0);
    const TMailLines expected = {
        "![ 127.0.0.1 ] = Server does not offer STARTTLS", "-",
        "![ 127.0.0.1 ] = Server refused STARTTLS: not now", "-",
        "![ 127.0.0.1 ] = Unexpected data before TLS", "-",
        "![ 127.0.0.1 ] = Server does not offer STARTTLS", "-",
    };
    EXPECT_EQ(check.lines, expected);
    ASSERT_TRUE(server.WaitDone());
    const std::vector<std::string> sent = {"CAPA", "CAPA", "STLS", "CAPA", "STLS", "CAPA"};
    EXPECT_EQ(server.Received(), sent);
    EXPECT_TRUE(server.Mismatches().empty());
}

// A STARTTLS session as it should go, through the scriptable server: the
// capabilities are asked again inside TLS, and only those are kept.
TEST(AccountPollTls, StartTlsAsksForCapabilitiesAgain) {
    TrustFile trust(Certs().CaFile());
    const CertificatePair pair = Certs().Good();
    Pop3ScriptServer server;
    server.UseTls(pair.Cert.string(), pair.Key.string(), false);
    server.Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nSTLS\r\nX-BEFORE\r\n.\r\n").Expect("STLS");
    server.Send("+OK begin TLS\r\n").StartTls();
    server.Expect("CAPA").Send("+OK\r\nUSER\r\nX-AFTER\r\n.\r\n");
    server.Expect("USER alice").Send("+OK\r\n").Expect("PASS secret").Send("+OK\r\n");
    server.Expect("STAT").Send("+OK 0 0\r\n").Expect("LAST").Send("+OK 0\r\n").Expect("QUIT").Send("+OK\r\n");
    server.Start();
    TKepPOP pop;
    pop.Host = "127.0.0.2";
    pop.Port = server.PortText();
    pop.Security = kSecurityStartTls;
    pop.ClientSocket().Resolver = nullptr;
    pop.Host = "mail.test";
    pop.ClientSocket().Resolver = [](const std::string&, int port, bool) { return At("127.0.0.1", port); };
    pop.UserId = "alice";
    pop.Passwd = "secret";
    pop.Connect();
    ASSERT_FALSE(pop.ErrorFlag) << pop.LastErrorText;
    EXPECT_EQ(pop.Capabilities, (std::vector<std::string>{"USER", "X-AFTER"}));
    ASSERT_TRUE(pop.Login());
    pop.Stat();
    pop.Quit();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches()[0];
}

// The reply faults the plain reader survives also come through TLS: pieces
// of one byte (one TLS record each), a terminator split across records, the
// end of the stream in the middle of a reply, silence; and a server that
// falls silent in the middle of the handshake.
TEST(AccountPollTls, ReplyFaultsThroughTls) {
    TrustFile trust(Certs().CaFile());
    const CertificatePair pair = Certs().Good();
    auto login = [](Pop3ScriptServer& s) {
        s.Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS secret").Send("+OK\r\n");
        s.Expect("STAT").Send("+OK 1 40\r\n").Expect("LAST").Send("+OK 0\r\n");
        s.Expect("LIST").Send("+OK\r\n1 40\r\n.\r\n").Expect("TOP 1 0");
    };
    Pop3ScriptServer server;
    server.UseTls(pair.Cert.string(), pair.Key.string());
    login(server);
    server.SendInPieces("+OK\r\nSubject: one byte at a time\r\n\r\n.\r\n", 1).Expect("QUIT").Send("+OK\r\n");
    server.NextSession();
    login(server);
    server.SendInPieces("+OK\r\nSubject: split end\r\n\r\n.", 100).Send("\r\n").Expect("QUIT").Send("+OK\r\n");
    server.NextSession();
    login(server);
    server.Send("+OK\r\nSubject: cut").Close();
    server.NextSession();
    login(server);
    server.Send("+OK\r\nSubject: then nothing\r\n").Silent();
    server.Start();
    Pop3ScriptServer mute;  // accepts, then never answers the handshake
    mute.Silent();
    mute.Start();
    Check check;
    check.pop.TimeoutMs = 1000;
    check.pop.ClientSocket().Resolver = [](const std::string&, int port, bool) { return At("127.0.0.1", port); };
    for (size_t n = 0; n < 4; ++n) check.Set(n, "mail.test", server.Port(), kSecurityTls);
    check.Set(4, "mail.test", mute.Port(), kSecurityTls);
    EXPECT_EQ(check.Run(), 4);
    const TMailLines expected = {
        "[ mail.test ]", "001: one byte at a time", "-",
        "[ mail.test ]", "001: split end", "-",
        "![ mail.test ] = Connection closed", "-",
        "![ mail.test ] = Timed out", "-",
        "![ mail.test ] = TLS handshake failed: timed out", "-",
    };
    EXPECT_EQ(check.lines, expected);
    EXPECT_TRUE(server.Mismatches().empty());
}

}  // namespace
}  // namespace moltbell
