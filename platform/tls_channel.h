#pragma once

// TLS (1.2 or later, OpenSSL 3) over a connected socket, so that a protocol
// reads and writes one byte stream whether it is encrypted or not. The
// server's certificate is checked against the system's trust store (or
// SSL_CERT_FILE / SSL_CERT_DIR, as with every OpenSSL program) and its
// host name or IP address; the host name always goes out as SNI. A pinned
// SHA-256 fingerprint replaces those checks: that certificate, and no other,
// is accepted. Every wait is bounded and calls Idle between slices.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/cancel_token.h"
#include "platform/socket_error.h"

namespace moltbell {

// What a user needs to decide whether to trust a certificate.
struct CertificateInfo {
    std::string Subject;
    std::string Issuer;
    std::string NotBefore;
    std::string NotAfter;
    std::string Sha256;  // of the DER encoding, 64 lower-case hex digits
};

// A failed handshake or certificate check. what() is the line a user reads
// ("Certificate not trusted", "Certificate is for other.example.com",
// "Certificate expired", "TLS handshake failed: ..."). Pinnable is true when
// the only faults are trust and name, so that pinning the certificate
// would make it acceptable.
class ETlsError : public ESocketError {
public:
    ETlsError(const std::string& what, CertificateInfo certificate = {}, bool pinnable = false)
        : ESocketError(what), Certificate(std::move(certificate)), Pinnable(pinnable) {}
    CertificateInfo Certificate;
    bool Pinnable;
};

struct TlsOptions {
    std::string HostName;       // a name or a dotted IPv4 address
    std::string PinnedSha256;   // empty: the usual checks
    int TimeoutMs = 30000;      // each wait
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
    std::function<void()> Idle;
};

class TlsChannel {
public:
    // Takes a connected socket that stays owned by the caller, and that
    // socket's cancellation (none: never cancelled). A cancel shuts the
    // socket under TLS too; every wait then ends with ESocketCancelled rather
    // than a TLS failure.
    explicit TlsChannel(int fd, std::shared_ptr<CancelToken> cancel = nullptr);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Shakes hands and checks the certificate; throws ETlsError, or
    // ESocketError("Timed out") / ("Connection closed"), or ESocketCancelled.
    // Whatever Idle throws passes on.
    void Handshake(const TlsOptions& options);
    const CertificateInfo& PeerCertificate() const { return certificate_; }

    // As TcpSocket's: true when data can be read without waiting.
    bool WaitForData(int timeoutMs);
    // 0 when nothing arrived within the stream wait or at the end of the stream.
    size_t Read(char* buffer, size_t count);
    bool PeerClosed() const { return peerClosed_; }
    // Writes all bytes, each wait bounded by `timeoutMs`.
    void Write(const char* buffer, size_t count, int timeoutMs);

private:
    void ThrowIfCancelled() const {
        if (cancel_) cancel_->ThrowIfCancelled();
    }

    struct State;
    std::unique_ptr<State> state_;
    int fd_;
    bool peerClosed_ = false;
    CertificateInfo certificate_;
    std::shared_ptr<CancelToken> cancel_;
};

}  // namespace moltbell
