#pragma once

// A scriptable IMAP server on loopback for exact responses and faults.
//
//   ImapScriptServer server;
//   server.Greet("IMAP4rev1 SASL-IR AUTH=PLAIN")          // "* OK [CAPABILITY ...] ready"
//       .Login("a1", "alice", "secret")                    // AUTHENTICATE PLAIN, then "a1 OK"
//       .Reply("a2 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)",
//              "* STATUS INBOX (MESSAGES 3 UNSEEN 1 UIDNEXT 4 UIDVALIDITY 9)\r\na2 OK done\r\n")
//       .Expect("a3 LOGOUT").Send("* BYE\r\na3 OK\r\n");
//   server.Start();
//
// The client numbers its tags a1, a2, ... so a script names them. The steps
// are those of the POP3 script server (Send, SendInPieces, Expect, Close,
// Silent, Pause, NextSession, StartTls, UseTls), run in order on a server
// thread and bounded by the server's lifetime; the IMAP steps are shorthands
// made of them. Commands that differ from an Expect are in Mismatches(),
// every received line in Received().

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/pop3_script_server.h"

namespace moltbell::test {

class ImapScriptServer {
public:
    explicit ImapScriptServer(int lifetimeMs = 30000, const std::string& address = "127.0.0.1")
        : server_(lifetimeMs, address) {}

    ImapScriptServer& Send(const std::string& bytes) {
        server_.Send(bytes);
        return *this;
    }
    ImapScriptServer& SendInPieces(const std::string& bytes, size_t pieceSize, int pauseMs = 2) {
        server_.SendInPieces(bytes, pieceSize, pauseMs);
        return *this;
    }
    ImapScriptServer& Expect(const std::string& line) {
        server_.Expect(line);
        return *this;
    }
    ImapScriptServer& Close() {
        server_.Close();
        return *this;
    }
    ImapScriptServer& Silent() {
        server_.Silent();
        return *this;
    }
    ImapScriptServer& Pause(int ms) {
        server_.Pause(ms);
        return *this;
    }
    ImapScriptServer& NextSession() {
        server_.NextSession();
        return *this;
    }
    ImapScriptServer& StartTls() {
        server_.StartTls();
        return *this;
    }
    ImapScriptServer& UseTls(const std::string& certFile, const std::string& keyFile, bool fromStart = true) {
        server_.UseTls(certFile, keyFile, fromStart);
        return *this;
    }

    // "* OK [CAPABILITY <capabilities>] ready", or "* OK ready" without any.
    ImapScriptServer& Greet(const std::string& capabilities = "IMAP4rev1 SASL-IR AUTH=PLAIN");
    // The command `line` and the answer `bytes` to it.
    ImapScriptServer& Reply(const std::string& line, const std::string& bytes) {
        return Expect(line).Send(bytes);
    }
    // AUTHENTICATE PLAIN with the initial response of `user` and `password`,
    // accepted with `capabilities` in its response code (none when empty).
    ImapScriptServer& Login(const std::string& tag, const std::string& user, const std::string& password,
                            const std::string& capabilities = "IMAP4rev1 SASL-IR AUTH=PLAIN");
    // "<tag> LOGOUT" answered with BYE and OK.
    ImapScriptServer& Logout(const std::string& tag);

    // The base64 of the PLAIN initial response for `user` and `password`.
    static std::string PlainResponse(const std::string& user, const std::string& password);

    void Start() { server_.Start(); }
    uint16_t Port() const { return server_.Port(); }
    std::vector<std::string> Received() const { return server_.Received(); }
    std::vector<std::string> Mismatches() const { return server_.Mismatches(); }
    bool WaitDone() { return server_.WaitDone(); }

private:
    Pop3ScriptServer server_;
};

}  // namespace moltbell::test
