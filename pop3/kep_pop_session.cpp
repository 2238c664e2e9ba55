// The session half of TKepPOP: connection, greeting, login, status, quit and
// the one error path every refused command goes through.

#include <algorithm>
#include <chrono>
#include <exception>

#include <openssl/crypto.h>

#include "auth/base64.h"
#include "auth/sasl.h"
#include "mime/kep_util.h"
#include "platform/tcp_socket.h"
#include "platform/tls_channel.h"
#include "pop3/capabilities.h"
#include "pop3/kep_pop.h"
#include "pop3/message_text.h"
#include "pop3/reply_reader.h"
#include "text/text_util.h"

namespace moltbell {
namespace {

// The session's bytes: from the socket, or through TLS once it is on.
class SocketSource : public ByteSource {
public:
    SocketSource(TcpSocket& socket, const std::unique_ptr<TlsChannel>& tls) : socket_(socket), tls_(tls) {}
    bool WaitForData(int timeoutMs) override {
        return tls_ ? tls_->WaitForData(timeoutMs) : socket_.WaitForData(timeoutMs);
    }
    size_t Read(char* buffer, size_t count) override {
        return tls_ ? tls_->Read(buffer, count) : socket_.Read(buffer, count);
    }
    bool PeerClosed() const override { return tls_ ? tls_->PeerClosed() : socket_.PeerClosed(); }

private:
    TcpSocket& socket_;
    const std::unique_ptr<TlsChannel>& tls_;
};

constexpr const char* kNotConnected = "Invalid Op. Not connected.";
constexpr int kMaxCapabilityLines = 200;
constexpr const char* kUnsafeLogin = "Invalid character in user name or password";
constexpr const char* kUnsafeOAuthLogin = "Invalid character in user name or access token";
constexpr const char* kExtraChallenge = "Server sent an unexpected challenge";

// A server's continuation ("+" alone or "+ " and a challenge), as opposed to
// a status line.
bool IsContinuation(std::string_view line) {
    return line.starts_with("+") && !line.starts_with("+OK");
}

// Overwrites a text that held a secret before its memory is given back.
void Forget(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

TKepPOP::TKepPOP() : socket_(std::make_unique<TcpSocket>()) {
    socket_->OnConnect = [this](TcpSocket& s) { HandleSocketConnect(s); };
    socket_->OnDisconnect = [this](TcpSocket& s) { HandleSocketDisconnect(s); };
}

TKepPOP::~TKepPOP() {
    // The component goes silently: no QUIT, no events to a half-destroyed owner.
    socket_->OnDisconnect = nullptr;
}

void TKepPOP::HandleSocketConnect(TcpSocket& Socket) {
    Connected = true;
    if (OnConnect) OnConnect(&Socket);
}

void TKepPOP::HandleSocketDisconnect(TcpSocket& Socket) {
    Connected = false;
    if (OnQuit) OnQuit(&Socket);
}

void TKepPOP::Connect() {
    if (Connected) socket_->Close();  // a caller that forgot to quit gets a fresh session
    SocketStream.reset();
    tls_.reset();
    MessageCount = 0;
    LastErrorText.clear();
    SecurityFailed = false;
    LastCertificate = {};
    LastCertificatePinnable = false;
    Capabilities.clear();
    listedSizes_.Reset(0);
    listedIds_.Reset();
    listingsRead_ = false;
    socket_->SetPort(StrToIntDef(Port, 110));
    if (IsIPAddress(Host)) {
        socket_->SetAddress(Host);
    } else {
        socket_->SetHost(Host);
    }
    ErrorFlag = false;
    sessionDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(SessionDeadlineMs);
    if (!OpenSession()) return;
    if (Security == kSecurityStartTls) {
        NegotiateStartTls();
        return;
    }
    // What the server offers decides how the later commands go; a server
    // that does not know CAPA is an RFC 1939 server and is asked that way.
    // CAPA (RFC 2449) is this client's own question, beyond the RFC 1939
    // exchange: a server that cannot carry it through (no answer within the
    // wait, the connection closed, a list without its end or past any
    // sensible length) is asked again in a new session without it, so that
    // nothing it may still send for CAPA is taken for a later reply.
    bool again = false;
    try {
        again = !Capa() && capaUnanswered_;
    } catch (const EKepPOPError&) {
        again = true;  // the session is closed already
    }
    if (!again || Cancelled()) return;
    if (Connected) CloseOutOfStep();
    ErrorFlag = false;
    LastErrorText.clear();
    try {
        OpenSession();
    } catch (const EKepPOPError&) {
        // The session is closed and its cause noted: a failed connect.
    }
}

// The connection, TLS from the start where asked, and the greeting; false
// (the session closed, ErrorFlag set, LastErrorText saying why) when any
// of them fails.
bool TKepPOP::OpenSession() {
    try {
        OpenSocket();
        if (Security == kSecurityTls) StartTls();
    } catch (const ETlsError& e) {
        LastCertificate = e.Certificate;
        LastCertificatePinnable = e.Pinnable;
        FailSecurity(e.what());
        return false;
    } catch (const std::exception& e) {
        if (Connected) CloseOutOfStep();
        ErrorFlag = true;
        LastErrorText = Cancelled() ? kCancelledText : e.what();
        return false;
    } catch (...) {
        if (Connected) CloseOutOfStep();  // the user-interface hook cancelled the check
        throw;
    }
    if (!Connected) return false;
    std::string greeting;
    try {
        ReadReply(greeting);
    } catch (const EKepPOPError&) {
        return false;  // the session is closed and ErrorFlag set: no greeting is a failed connect
    }
    if (ErrorFlag) {
        ProtocolError(POP_ERR_GREETING);
        return false;
    }
    return true;
}

// STARTTLS strictly (RFC 2595): the server must list STLS and accept it;
// nothing it sent before the handshake is read, and nothing learnt before
// it is kept. Any failure ends the session before a password is sent.
void TKepPOP::NegotiateStartTls() {
    std::string chunk;
    try {
        if (!Capa() || !HasCapability(Capabilities, "STLS"))
            throw ETlsError("Server does not offer STARTTLS");
        SendCommand("STLS\r\n");
        ReadReply(chunk);
        if (ErrorFlag)
            throw ETlsError("Server refused STARTTLS" + (ReplyText.empty() ? "" : ": " + ReplyText));
        // Bytes after the +OK were sent before the handshake, so no one can
        // tell who sent them: taken as a later reply they would be a forgery.
        if (SocketStream->HasPending()) throw ETlsError("Unexpected data before TLS");
        StartTls();
        Capa();
    } catch (const ETlsError& e) {
        LastCertificate = e.Certificate;
        LastCertificatePinnable = e.Pinnable;
        FailSecurity(e.what());
    } catch (const ESocketError& e) {
        FailSecurity(e.what());
    } catch (const EKepPOPError&) {
        // A reply could not be read: the session is closed, its cause noted.
    }
}

void TKepPOP::StartTls() {
    tls_ = std::make_unique<TlsChannel>(socket_->Descriptor(), socket_->Cancellation());
    TlsOptions options;
    options.HostName = Host;
    options.PinnedSha256 = CertSha256;
    options.TimeoutMs = TimeoutMs;
    options.Deadline = sessionDeadline_;
    options.Idle = socket_->Idle;
    tls_->Handshake(options);
}

void TKepPOP::FailSecurity(const std::string& cause) {
    if (Connected) CloseOutOfStep();
    ErrorFlag = true;
    // A cancel in the middle of TLS says nothing about the server's security.
    SecurityFailed = !Cancelled();
    LastErrorText = SecurityFailed ? cause : kCancelledText;
}

// The reply fields keep what the reply before said (the greeting, say):
// CAPA is the client's own question, not a step of the dialogue.
bool TKepPOP::Capa() {
    RequireConnected(kNotConnected);
    Capabilities.clear();
    SendCommand("CAPA\r\n");
    // A server that ignores the command, or refuses it, offers nothing
    // beyond RFC 1939. Connect starts a new session after a CAPA left
    // unanswered; elsewhere a late answer is caught as unasked before the
    // next command goes out.
    const int wait = std::min(TimeoutMs, kCapaTimeoutMs);
    std::optional<std::string> status = ReadReplyLineWithin(wait);
    capaUnanswered_ = !status.has_value();
    if (!status || ParseReplyStatus(*status).Error) return false;
    std::string line;
    TStringList lines;
    // The list follows its status line at once; a server that stops in the
    // middle of it is given no longer than it was for the status.
    for (int n = 0; n < kMaxCapabilityLines; ++n) {
        line = GuardedRead([this] { return SocketStream->ReadLine(); }, wait);
        std::string_view text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        if (text == ".") {
            UnstuffLines(lines);
            Capabilities = ParseCapabilities(lines);
            return true;
        }
        lines.emplace_back(text);
    }
    FailSession("Reply too long");
}

void TKepPOP::OpenSocket() {
    socket_->Idle = [this] {
        if (ProcessMessages) ProcessMessages();
    };
    socket_->SetCancelToken(Cancellation);
    int wait = MsBeforeDeadline(TimeoutMs);
    if (wait <= 0) throw ESocketError(kSessionTooSlow);
    socket_->Open(wait);
    source_ = std::make_unique<SocketSource>(*socket_, tls_);
    SocketStream = std::make_unique<ReplyReader>(*source_);
    SocketStream->Idle = socket_->Idle;
    SocketStream->Deadline = sessionDeadline_;
}

// `wait`, or less when the session's deadline comes first.
int TKepPOP::MsBeforeDeadline(int wait) const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sessionDeadline_ -
                                                                      std::chrono::steady_clock::now());
    return left.count() < wait ? static_cast<int>(std::max<int64_t>(left.count(), 0)) : wait;
}

bool TKepPOP::Login() {
    RequireConnected(kNotConnected);
    TokenRefused = false;
    if (UseOAuth2) return LoginOAuth2();
    // Refused before a byte of either is sent, so that no value can smuggle
    // in a command of its own.
    if (!IsCommandSafe(UserId) || !IsCommandSafe(Passwd)) FailSession(kUnsafeLogin);
    std::string chunk;
    SendCommand("USER " + UserId + "\r\n");
    ReadReply(chunk);
    if (ErrorFlag) {
        ProtocolError(POP_ERR_LOGIN);
        return false;
    }
    SendCommand("PASS " + Passwd + "\r\n");
    ReadReply(chunk);
    if (ErrorFlag) {
        ProtocolError(POP_ERR_LOGIN);
        return false;
    }
    return true;
}

// The mechanisms of the server's "SASL" capability (RFC 2449), upper case.
std::vector<std::string> TKepPOP::SaslMechanisms() const {
    std::vector<std::string> names;
    for (const std::string& capability : Capabilities) {
        std::string_view rest = capability;
        if (!rest.starts_with("SASL ")) continue;
        rest.remove_prefix(5);
        while (!rest.empty()) {
            size_t start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            size_t end = std::min(rest.find_first_of(" \t"), rest.size());
            names.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
    }
    return names;
}

// AUTH with the access token (RFC 5034): the initial response on the AUTH
// line when the line fits, else on its own line after the server's "+". A
// refusal of the token comes as an error challenge, which the client answers
// as its mechanism requires (XOAUTH2 an empty line, OAUTHBEARER 0x01) before
// the server's final -ERR.
bool TKepPOP::LoginOAuth2() {
    const SaslMechanism mechanism = ChooseOAuthMechanism(SaslMechanisms());
    LastSaslMechanism = mechanism;
    std::optional<std::string> message =
        mechanism == SaslMechanism::OAuthBearer
            ? OAuthBearerMessage(UserId, Host, StrToIntDef(Port, 110), AccessToken)
            : XOAuth2Message(UserId, AccessToken);
    if (!message || !IsCommandSafe(UserId)) FailSession(kUnsafeOAuthLogin);
    std::string response = Base64Encode(*message);
    Forget(*message);
    const std::string name = SaslMechanismName(mechanism);
    std::string command = "AUTH " + name + " " + response + "\r\n";
    std::string line;
    try {
        if (command.size() <= kMaxPopCommandLine) {
            SendCommand(command);
            line = ReadReplyLine();
        } else {
            SendCommand("AUTH " + name + "\r\n");
            line = ReadReplyLine();
            // Anything but a continuation (an -ERR: no such mechanism) ends
            // the exchange before the token goes out.
            if (IsContinuation(line)) {
                SendCommand(response + "\r\n");
                line = ReadReplyLine();
            }
        }
    } catch (...) {
        Forget(command);
        Forget(response);
        throw;
    }
    Forget(command);
    Forget(response);
    if (IsContinuation(line)) {
        // The error challenge; what it says is not needed to know the token
        // was refused, and none of it is kept.
        TokenRefused = true;
        SendCommand(Base64Encode(SaslErrorAnswer(mechanism)) + "\r\n");
        line = ReadReplyLine();
        if (IsContinuation(line)) FailSession(kExtraChallenge);
    }
    SetReply(line);
    if (!ErrorFlag) return true;
    if (ReplyText.starts_with("[AUTH]")) TokenRefused = true;
    ProtocolError(POP_ERR_LOGIN);
    return false;
}

uint32_t TKepPOP::Stat() {
    RequireConnected(kNotConnected);
    std::string chunk;
    listedSizes_.Reset(0);
    listedIds_.Reset();
    listingsRead_ = false;
    // With PIPELINING the listings of the retrieval go out with STAT, so that
    // the whole mailbox costs one round trip; their replies are read here.
    const bool ahead = Pipelining();
    const bool uidl = ahead && OffersUidl();
    if (ahead) {
        RequireNothingUnasked();
        WriteCommands(uidl ? "STAT\r\nLAST\r\nLIST\r\nUIDL\r\n" : "STAT\r\nLAST\r\nLIST\r\n");
    } else {
        SendCommand("STAT\r\n");
    }
    ReadReply(chunk);
    if (ErrorFlag) {
        ProtocolError(POP_ERR_STAT);
        return 0;
    }
    // The count in full; a negative one counts as none.
    MessageCount = static_cast<uint32_t>(std::max(NthWordToInt(ReplyText, 1, 0), 0));
    listedSizes_.Reset(MessageCount);
    // LAST (RFC 1725) is optional; a server without it leaves the session open.
    if (!ahead) SendCommand("LAST\r\n");
    ReadReply(chunk);
    const bool lastRefused = ErrorFlag;
    const uint32_t last = static_cast<uint32_t>(NthWordToInt(ReplyText, 1, 0));
    if (ahead) {
        // The reply fields stay those of LAST, as without the listings.
        std::string status = ReplyStatus;
        std::string text = ReplyText;
        ReadListings(uidl);
        listingsRead_ = true;
        ReplyStatus = std::move(status);
        ReplyText = std::move(text);
        ErrorFlag = lastRefused;
    }
    if (lastRefused) return 0;
    return MessageCount - last;
}

void TKepPOP::Quit() {
    if (!Connected) return;
    // A cancelled session ends without a word: its socket is shut already.
    if (Cancelled()) FailSession(kCancelledText);
    // A reply nobody asked for means the session was out of step: what it
    // gave cannot be trusted, so this is a failure, not a goodbye.
    RequireNothingUnasked();
    std::string chunk;
    try {
        SendCommand("QUIT\r\n");
        ReadReply(chunk);
    } catch (const EKepPOPError&) {
        return;  // already closed; the mailbox is never changed, so nothing is lost
    }
    if (ErrorFlag) {
        ProtocolError(POP_ERR_QUIT);
        return;
    }
    SocketStream.reset();
    tls_.reset();
    socket_->Close();
    Connected = false;
}

void TKepPOP::ReadReply(std::string& Chunk) {
    Chunk = ReadReplyLine();
    SetReply(Chunk);
}

// Every read of a reply fails the session the same way: a protocol or socket
// fault closes it with its cause; anything the user-interface hook throws (a
// cancelled check, say) closes it out of step and passes on.
template <typename Read>
auto TKepPOP::GuardedRead(Read read, std::optional<int> waitMs) -> decltype(read()) {
    if (!SocketStream) throw EKepPOPError(kNotConnected);
    SocketStream->TimeoutMs = waitMs.value_or(TimeoutMs);
    try {
        return read();
    } catch (const EReplyError& e) {
        FailSession(e.what());
    } catch (const ESocketError& e) {
        FailSession(e.what());
    } catch (...) {
        CloseOutOfStep();
        throw;
    }
}

std::string TKepPOP::ReadReplyLine() {
    return GuardedRead([this] { return SocketStream->ReadLine(); });
}

std::string_view TKepPOP::ReadReplyLineInPlace() {
    return GuardedRead([this] { return SocketStream->ReadLineInPlace(); });
}

// The next reply line, or nothing when none began within `waitMs`.
std::optional<std::string> TKepPOP::ReadReplyLineWithin(int waitMs) {
    return GuardedRead(
        [this]() -> std::optional<std::string> {
            try {
                return SocketStream->ReadLine();
            } catch (const EReplyError& e) {
                if (std::string_view(e.what()) == kReplyTimedOut) return std::nullopt;
                throw;
            }
        },
        waitMs);
}

std::string TKepPOP::ReadReplyChunk() {
    return GuardedRead([this] { return SocketStream->ReadChunk(); });
}

std::string_view TKepPOP::PeekReply() {
    return GuardedRead([this] { return SocketStream->Peek(); });
}

void TKepPOP::SetReply(const std::string& chunk) {
    ReplyFields fields = ParseReplyStatus(chunk);
    ReplyStatus = std::move(fields.Status);
    ReplyText = std::move(fields.Text);
    ErrorFlag = fields.Error;
}

void TKepPOP::SendCommand(const std::string& Command) {
    if (!SocketStream) throw EKepPOPError(kNotConnected);
    std::string_view line(Command);
    if (line.ends_with("\r\n")) line.remove_suffix(2);
    if (!IsCommandSafe(line)) FailSession("Invalid character in a command");
    RequireNothingUnasked();
    WriteCommands(Command);
}

// One command after another: bytes already waiting when the next command
// goes out were sent unasked, and taken as its reply they would put the
// session out of step.
void TKepPOP::RequireNothingUnasked() {
    if (!SocketStream) throw EKepPOPError(kNotConnected);
    bool unasked = false;
    try {
        unasked = SocketStream->HasUnasked();
    } catch (const ESocketError& e) {
        FailSession(e.what());
    }
    if (unasked) FailSession(kUnaskedReply);
}

// Writes commands, whole lines, in one write.
void TKepPOP::WriteCommands(std::string_view commands) {
    if (!SocketStream) throw EKepPOPError(kNotConnected);
    try {
        if (tls_) {
            tls_->Write(commands.data(), commands.size(), TimeoutMs);
        } else {
            socket_->Write(commands.data(), commands.size());
        }
    } catch (const ESocketError& e) {
        FailSession(e.what());
    }
}

bool TKepPOP::Pipelining() const {
    return AllowPipelining && HasCapability(Capabilities, "PIPELINING");
}

bool TKepPOP::OffersUidl() const {
    return AllowSeenMessages && HasCapability(Capabilities, "UIDL");
}

TSeenAccountKey TKepPOP::SeenAccountKey() const {
    return {Host, StrToIntDef(Port, 110), UserId, Security};
}

// A reply that cannot be read leaves the dialogue out of step, so the session
// is closed before the failure is passed on: a later QUIT would only wait
// for a server that is gone, or take the rest of this reply for its own.
void TKepPOP::FailSession(const std::string& cause) {
    // After a cancel, whatever failed (the end of the stream, a broken pipe)
    // failed because of it.
    const bool cancelled = Cancelled();
    LastErrorText = cancelled ? kCancelledText : cause;
    CloseOutOfStep();
    if (cancelled) throw EKepPOPCancelled();
    throw EKepPOPError(cause);
}

void TKepPOP::CloseOutOfStep() {
    ErrorFlag = true;
    SocketStream.reset();
    tls_.reset();
    socket_->Close();
    Connected = false;
}

void TKepPOP::ProcessMessagesInReply() {
    if (!ProcessMessages) return;
    try {
        ProcessMessages();
    } catch (...) {
        CloseOutOfStep();
        throw;
    }
}

void TKepPOP::RequireConnected(const char* message) {
    if (!Connected || !SocketStream) {
        throw EKepPOPError(message);
    }
}

void TKepPOP::ProtocolError(int Code) {
    int code = Code;
    HandleSocketError(this, *socket_, eeGeneral, code);
}

void TKepPOP::HandleSocketError(void* Sender, TcpSocket& Socket, TErrorEvent Kind, int& Code) {
    (void)Kind;
    ErrorFlag = true;
    LastErrorText = ReplyText.empty() ? ReplyStatus : ReplyText;
    SocketStream.reset();
    tls_.reset();
    Socket.Close();
    Connected = false;
    if (OnError) OnError(Sender, Code, ReplyText);
}

bool IsCommandSafe(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace moltbell
