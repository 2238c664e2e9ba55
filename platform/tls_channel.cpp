/*
 * Wraps OpenSSL around a connected descriptor that the caller owns. The constructor builds a
 * context and a session whose verify callback records every chain and name fault instead of
 * stopping at the first. Handshake then drives SSL_connect through bounded poll slices and turns
 * the recorded faults, or a pin mismatch, into one user-facing ETlsError. Read, Write and
 * WaitForData move bytes afterwards, so Handshake must come first. Every OpenSSL call that may
 * write runs under NoSigpipe, and a failure seen while the token is cancelled is reported as
 * ESocketCancelled.
 */
#include "platform/tls_channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <set>

namespace moltbell {
namespace {

using Clock = std::chrono::steady_clock;
// Longest single poll during the handshake, so Idle runs roughly every 100 ms while the server is
// silent.
constexpr int kWaitSliceMs = 100;
// Each Read waits at most this long for the socket before giving back 0.
constexpr int kStreamWaitMs = 100;

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the
// server has gone. For the length of one call the signal is blocked in this
// thread alone (a socket's SIGPIPE goes to the thread that wrote), and one
// raised meanwhile is taken before unblocking. Swapping the process's
// disposition instead would race between workers: one restoring the default
// while another writes would end the program.
class NoSigpipe {
public:
    // What is already pending is recorded before blocking, so that the destructor takes only a
    // SIGPIPE raised during the guarded call.
    NoSigpipe() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigemptyset(&pending_);
        sigpending(&pending_);
        // The previous mask is kept so that a caller's own block of SIGPIPE is restored exactly as
        // it was.
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~NoSigpipe() {
        sigset_t now;
        sigemptyset(&now);
        // A SIGPIPE pending before the call is not ours to take.
        if (sigpending(&now) == 0 && sigismember(&now, SIGPIPE) && !sigismember(&pending_, SIGPIPE)) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec none{0, 0};
            // A zero timeout takes the pending SIGPIPE without waiting; only EINTR makes it try
            // again.
            while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        // Unblocking comes after the signal is taken, so it is never delivered to this thread.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;

private:
    sigset_t old_{};
    sigset_t pending_{};
};

// OpenSSL's reason for the last failure, short: "wrong version number".
std::string LastReason() {
    // The newest entry on the queue gives the reason; the whole queue is then cleared so that it
    // cannot colour a later SSL_get_error.
    unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason ? reason : "unknown error";
}

// Sixteen bytes hold either family. Handshake uses the answer to choose between sending SNI and
// checking an address.
bool IsIpAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string NameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    // One-line form; clearing ESC_MSB leaves bytes with the high bit set as they are instead of
    // escaping them.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The memory BIO's contents carry no terminating NUL, so the string is built from the returned
    // length.
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

std::string TimeText(const ASN1_TIME* time) {
    BIO* bio = BIO_new(BIO_s_mem());
    ASN1_TIME_print(bio, time);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

std::string Sha256Of(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble, then low: byte 0xa3 gives "a3", and a 32-byte SHA-256 gives 64 digits.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// The name a certificate is for: its first DNS subjectAltName, else its
// first IP address, else its common name.
std::string CertifiedName(X509* certificate) {
    std::string name;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    std::string ip;
    // The loop ends at the first DNS name; an address is kept only as a fallback and only when it
    // is 4 bytes long.
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && name.empty(); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
        if (entry->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = entry->d.dNSName;
            name.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)), ASN1_STRING_length(dns));
        } else if (entry->type == GEN_IPADD && ip.empty() && entry->d.iPAddress->length == 4) {
            const unsigned char* b = entry->d.iPAddress->data;
            ip = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                 std::to_string(b[3]);
        }
    }
    GENERAL_NAMES_free(names);
    if (name.empty()) name = ip;
    if (name.empty()) {
        // Zero-filled, so the name stays empty when the subject has no common name; the result
        // only fills the "Certificate is for" message.
        char common[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common, sizeof common);
        name = common;
    }
    return name;
}

// Every fault the chain and name checks found; the checks go on after each,
// so that all of them are known when the handshake is over.
struct Faults {
    std::set<int> codes;
};

// Returning 1 lets verification go on past every fault, so the handshake completes and Handshake
// decides. The SSL comes from the store's ex data and the Faults from the app data set in the
// constructor; the set folds repeated codes.
int RecordFault(int ok, X509_STORE_CTX* store) {
    if (!ok) {
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (auto* faults = static_cast<Faults*>(SSL_get_app_data(ssl))) faults->codes.insert(X509_STORE_CTX_get_error(store));
    }
    return 1;
}

// Faults where the chain does not reach the trust store, which pinning the certificate can
// overcome.
bool IsTrustFault(int code) {
    switch (code) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED: return true;
        default: return false;
    }
}

bool IsNameFault(int code) { return code == X509_V_ERR_HOSTNAME_MISMATCH || code == X509_V_ERR_IP_ADDRESS_MISMATCH; }

}  // namespace

// Keeps the OpenSSL types out of the header. The session is freed before its context, and faults
// lives as long as ssl so that its app-data pointer stays valid.
struct TlsChannel::State {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    Faults faults;
    ~State() {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
};

TlsChannel::TlsChannel(int fd, std::shared_ptr<CancelToken> cancel)
    : state_(std::make_unique<State>()), fd_(fd), cancel_(std::move(cancel)) {
    state_->context = SSL_CTX_new(TLS_client_method());
    if (state_->context == nullptr) throw ETlsError("TLS handshake failed: " + LastReason());
    SSL_CTX_set_min_proto_version(state_->context, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(state_->context);
    state_->ssl = SSL_new(state_->context);
    if (state_->ssl == nullptr || SSL_set_fd(state_->ssl, fd) != 1) throw ETlsError("TLS handshake failed: " + LastReason());
    SSL_set_app_data(state_->ssl, &state_->faults);
    // The peer is verified, but RecordFault keeps every fault from aborting the handshake.
    SSL_set_verify(state_->ssl, SSL_VERIFY_PEER, RecordFault);
}

TlsChannel::~TlsChannel() = default;

void TlsChannel::Handshake(const TlsOptions& options) {
    SSL* ssl = state_->ssl;
    // For an address, an IP check takes the place of both SNI and the host-name check.
    if (IsIpAddress(options.HostName)) {
        // RFC 6066: no server name for an address; the address is checked instead.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), options.HostName.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, options.HostName.c_str());
        // A wildcard must be a whole label: "*.example.com" can match, "w*.example.com" cannot.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, options.HostName.c_str());
    }
    // Cleared so that LastReason reports only what this handshake caused.
    ERR_clear_error();
    const Clock::time_point start = Clock::now();
    // The caller's Deadline bounds the handshake when it comes sooner than TimeoutMs from now, and
    // missing it reads "Server too slow". With Deadline 5 s away and TimeoutMs 30000, the deadline
    // is Deadline; with the default maximum it is start plus 30 s.
    const bool overall = options.Deadline - start <= std::chrono::milliseconds(options.TimeoutMs);
    const Clock::time_point deadline = overall ? options.Deadline : start + std::chrono::milliseconds(options.TimeoutMs);
    while (true) {
        ThrowIfCancelled();
        int rc;
        {
            NoSigpipe guard;
            rc = SSL_connect(ssl);
        }
        if (rc == 1) break;
        int error = SSL_get_error(ssl, rc);
        // Any result other than wanting to read or write ends the handshake.
        short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0) {
            // A cancel shuts the socket, which OpenSSL sees as the server leaving.
            if (cancel_ && cancel_->Cancelled()) {
                ERR_clear_error();
                throw ESocketCancelled();
            }
            std::string reason = LastReason();
            // A server leaving mid-handshake shows up in any of three ways; all give one message.
            if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN || reason == "unexpected eof while reading")
                throw ETlsError("TLS handshake failed: connection closed");
            throw ETlsError("TLS handshake failed: " + reason);
        }
        // Each slice of the wait lets the user interface run.
        while (true) {
            // Recomputed after every slice and every EINTR, so the total wait never passes the
            // deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) throw ETlsError(overall ? "Server too slow" : "TLS handshake failed: timed out");
            pollfd p{fd_, events, 0};
            int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
            // Readiness includes POLLERR and POLLHUP; SSL_connect then reports what happened.
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) throw ESocketError("Connection closed");
            ThrowIfCancelled();
            if (options.Idle) options.Idle();
        }
    }
    // The get1 call takes a reference, which X509_free drops once the details and the name have
    // been copied.
    X509* peer = SSL_get1_peer_certificate(ssl);
    if (peer == nullptr) throw ETlsError("TLS handshake failed: no certificate");
    certificate_ = {NameText(X509_get_subject_name(peer)), NameText(X509_get_issuer_name(peer)),
                    TimeText(X509_get0_notBefore(peer)), TimeText(X509_get0_notAfter(peer)), Sha256Of(peer)};
    const std::string certified = CertifiedName(peer);
    X509_free(peer);

    // A matching pin accepts the certificate whatever faults were recorded. A mismatch is marked
    // pinnable so that the user can trust the new one.
    if (!options.PinnedSha256.empty()) {
        if (options.PinnedSha256 != certificate_.Sha256)
            throw ETlsError("Certificate does not match the trusted one", certificate_, true);
        return;
    }
    const std::set<int>& codes = state_->faults.codes;
    if (codes.empty()) return;
    bool trust = false, name = false, other = false;
    int otherCode = 0;
    // The set is ordered, so otherCode is the smallest code that is neither a trust nor a name
    // fault.
    for (int code : codes) {
        if (IsTrustFault(code)) {
            trust = true;
        } else if (IsNameFault(code)) {
            name = true;
        } else {
            other = true;
            if (otherCode == 0) otherCode = code;
        }
    }
    const bool pinnable = !other;
    // The order decides the message. An expired self-signed certificate reads "Certificate not
    // trusted" with Pinnable false, because expiry is among the other faults.
    if (trust) throw ETlsError("Certificate not trusted", certificate_, pinnable);
    if (name) throw ETlsError("Certificate is for " + certified, certificate_, pinnable);
    // Expiry codes always count as other faults, so these errors are never pinnable.
    if (codes.count(X509_V_ERR_CERT_HAS_EXPIRED)) throw ETlsError("Certificate expired", certificate_);
    if (codes.count(X509_V_ERR_CERT_NOT_YET_VALID)) throw ETlsError("Certificate not yet valid", certificate_);
    throw ETlsError(std::string("Certificate not accepted: ") + X509_verify_cert_error_string(otherCode), certificate_);
}

bool TlsChannel::WaitForData(int timeoutMs) {
    ThrowIfCancelled();
    // Decrypted bytes already buffered inside OpenSSL do not show on the socket, so poll alone
    // could miss them.
    if (SSL_has_pending(state_->ssl)) return true;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    ThrowIfCancelled();
    return ready > 0;
}

size_t TlsChannel::Read(char* buffer, size_t count) {
    // After the end of the stream, OpenSSL is not called again.
    if (count == 0 || peerClosed_) return 0;
    while (true) {
        ThrowIfCancelled();
        size_t got = 0;
        int rc;
        {
            NoSigpipe guard;
            rc = SSL_read_ex(state_->ssl, buffer, count, &got);
        }
        if (rc == 1) return got;
        int error = SSL_get_error(state_->ssl, rc);
        // Reading can require OpenSSL to send first, hence the wait for writability too.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            pollfd p{fd_, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            // Nothing within kStreamWaitMs gives 0 with peerClosed_ still false, which the caller
            // reads as nothing arrived.
            if (::poll(&p, 1, kStreamWaitMs) <= 0) return 0;
            continue;
        }
        // Checked first because a cancel closes the socket, which would otherwise look like the
        // end of the stream.
        if (cancel_ && cancel_->Cancelled()) {
            ERR_clear_error();
            throw ESocketCancelled();
        }
        std::string reason = error == SSL_ERROR_SSL ? LastReason() : std::string();
        ERR_clear_error();
        // A close_notify, an abrupt close, or OpenSSL's EOF reason all end the stream quietly
        // rather than throwing.
        if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL || reason == "unexpected eof while reading") {
            peerClosed_ = true;
            return 0;
        }
        throw ESocketError("TLS error: " + reason);
    }
}

void TlsChannel::Write(const char* buffer, size_t count, int timeoutMs) {
    size_t done = 0;
    while (done < count) {
        ThrowIfCancelled();
        size_t put = 0;
        int rc;
        {
            NoSigpipe guard;
            rc = SSL_write_ex(state_->ssl, buffer + done, count - done, &put);
        }
        if (rc == 1) {
            done += put;
            continue;
        }
        int error = SSL_get_error(state_->ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            pollfd p{fd_, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            // Each wait may take up to timeoutMs. A poll that times out or fails both give "Timed
            // out".
            if (::poll(&p, 1, timeoutMs) <= 0) throw ESocketError("Timed out");
            continue;
        }
        ERR_clear_error();
        // Checked after the failure, so a cancelled socket reports ESocketCancelled rather than
        // "Connection closed".
        ThrowIfCancelled();
        throw ESocketError("Connection closed");
    }
}

}  // namespace moltbell
