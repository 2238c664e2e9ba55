#pragma once

// A scriptable POP3 server on loopback for exact replies and faults.
//
//   Pop3ScriptServer server;
//   server.Send("+OK ready\r\n")
//       .Expect("USER u").Send("+OK\r\n")
//       .Expect("PASS p").SendInPieces("+OK logged in\r\n", 1)  // one byte per write
//       .Expect("STAT").Silent();                                // never answers
//   server.Start();
//   pop.Host = "127.0.0.1"; pop.Port = std::to_string(server.Port());
//
// With UseTls(cert, key) every connection starts with a TLS handshake
// (as on port 995); a StartTls() step shakes hands in the middle of a
// script (after the +OK of STLS). The other steps then go through TLS, a
// piece per TLS record.
//
// Each step runs in order on a server thread. NextSession() begins the script
// of the next accepted connection. Every wait is bounded by the server's
// lifetime (default 30 s), after which it stops by itself; the destructor
// stops it at once. Commands that differ from an Expect are recorded in
// Mismatches(); every received command line is in Received().
//
// A CAPA that the script does not expect is answered "-ERR" at once, as by a
// server of RFC 1939 alone, and the script goes on; Silent() answers nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moltbell::test {

class Pop3ScriptServer {
public:
    // Listens on `address` (any of 127.0.0.0/8) and `port` (0: a free one).
    explicit Pop3ScriptServer(int lifetimeMs = 30000, const std::string& address = "127.0.0.1",
                              uint16_t port = 0);
    ~Pop3ScriptServer();
    Pop3ScriptServer(const Pop3ScriptServer&) = delete;
    Pop3ScriptServer& operator=(const Pop3ScriptServer&) = delete;

    // Sends bytes in one write.
    Pop3ScriptServer& Send(const std::string& bytes);
    // Sends bytes in writes of `pieceSize` bytes, pausing `pauseMs` between
    // them so that the client meets them in separate reads.
    Pop3ScriptServer& SendInPieces(const std::string& bytes, size_t pieceSize, int pauseMs = 2);
    // Reads one command line and checks it (without its CR LF).
    Pop3ScriptServer& Expect(const std::string& line);
    // Closes the connection.
    Pop3ScriptServer& Close();
    // Stops answering; the connection stays open until the client closes it
    // or the lifetime ends.
    Pop3ScriptServer& Silent();
    // Waits `ms` before the next step.
    Pop3ScriptServer& Pause(int ms);
    // The steps that follow serve the next connection.
    Pop3ScriptServer& NextSession();
    // Shakes hands as a TLS server with UseTls's certificate.
    Pop3ScriptServer& StartTls();
    // The certificate and key of the TLS steps; with `fromStart`, every
    // connection begins with TLS (port 995), else only StartTls() shakes hands.
    Pop3ScriptServer& UseTls(const std::string& certFile, const std::string& keyFile, bool fromStart = true);

    void Start();
    uint16_t Port() const { return port_; }
    const std::string& Address() const { return address_; }
    std::string PortText() const { return std::to_string(port_); }

    std::vector<std::string> Received() const;
    std::vector<std::string> Mismatches() const;
    // Waits (bounded by the lifetime) until every session's script has run
    // and its client has gone.
    bool WaitDone();

private:
    enum class Kind { Send, Expect, Close, Silent, StartTls, Pause };
    struct Connection;
    struct Step {
        Kind kind;
        std::string bytes;
        size_t pieceSize = 0;
        int pauseMs = 2;
    };
    using Script = std::vector<Step>;

    void Run();
    void Serve(Connection& c, const Script& script);
    bool Handshake(Connection& c);
    long Receive(Connection& c, char* buffer, size_t size);
    bool ReadLine(Connection& c, std::string& buffer, std::string& line);
    bool SendAll(Connection& c, const std::string& bytes, size_t pieceSize, int pauseMs);
    void WaitForClientClose(Connection& c, bool answerCapa);
    int MsLeft() const;
    void Record(std::vector<std::string>& into, const std::string& text);

    std::vector<Script> sessions_{1};
    bool implicitTls_ = false;
    std::string certFile_;
    std::string keyFile_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::string address_;
    int lifetimeMs_;
    int64_t deadlineMs_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<std::string> mismatches_;
};

}  // namespace moltbell::test
