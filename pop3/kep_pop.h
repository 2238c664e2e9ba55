#pragma once

// TKepPOP: one POP3 session at a time (RFC 1939) over a blocking TCP socket.
// It only reads a mailbox: USER, PASS, STAT, LAST, LIST n, TOP n 0, RETR n
// and QUIT, strictly one command and one reply after another.
//
// Typical use:
//   TKepPOP pop;
//   pop.Host = "127.0.0.1"; pop.Port = "110"; pop.UserId = "u"; pop.Passwd = "p";
//   pop.ProcessMessages = [] { QCoreApplication::processEvents(); };
//   pop.Connect();                 // never throws; test ErrorFlag / Connected
//   if (pop.ErrorFlag) ...         // could not open ("Connection Error")
//   if (!pop.Login()) ...          // refused ("Login Error")
//   pop.Stat();                    // sets MessageCount
//   pop.RetrieveAllHeaders(list);  // one TKepMsg per message, Subject decoded
//   pop.Quit();
// Failures other than a refused login or greeting throw (std::runtime_error
// subclasses); LastErrorText then names the cause: the server's reply text,
// "Timed out", "Connection closed", ...

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "auth/sasl.h"
#include "mime/kep_msg.h"
#include "platform/cancel_token.h"
#include "platform/temp_file.h"
#include "platform/tls_channel.h"
#include "pop3/mailbox_listing.h"
#include "pop3/seen_messages.h"

namespace moltbell {

class TcpSocket;
class TlsChannel;
class ReplyReader;
class ByteSource;

// Codes passed to OnError; no other codes are produced.
enum : int {
    POP_ERR_GREETING = 2000,  // greeting refused
    POP_ERR_LOGIN = 2001,     // USER or PASS refused
    POP_ERR_QUIT = 2002,      // QUIT refused
    POP_ERR_RETRIEVE = 2004,  // TOP or RETR refused
    POP_ERR_STAT = 2006,      // STAT refused
};

// The header fields a header-only retrieval fills (TKepPOP::HeaderFields);
// the others stay empty. A retrieval of whole messages fills them all.
enum THeaderField : uint32_t {
    hfFrom = 1u << 0,
    hfSender = 1u << 1,
    hfMessageID = 1u << 2,
    hfInReplyTo = 1u << 3,
    hfReturnPath = 1u << 4,
    hfReplyTo = 1u << 5,
    hfSendTo = 1u << 6,
    hfCC = 1u << 7,
    hfDate = 1u << 8,
    hfSubject = 1u << 9,
    hfDisplaySubject = 1u << 10,
    hfContentType = 1u << 11,  // ContentType and TransferEncoding
    hfDisplayFrom = 1u << 12,
    hfAllHeaderFields = (1u << 13) - 1,
};

// The longest wait for a connection or for the next bytes of a reply.
inline constexpr int kPopTimeoutMs = 30000;
// The longest a whole session may take, from Connect on: a server that
// drips its replies a byte at a time would otherwise keep a check for ever.
inline constexpr int kPopSessionDeadlineMs = 3 * 60 * 1000;
// What a retrieval keeps of a message's header block; the rest of the reply
// is read and dropped.
inline constexpr size_t kMaxHeaderBlockBytes = 64u << 10;
// The header text that one RetrieveAll keeps of all its messages together;
// messages past it still count, with nothing but their size.
inline constexpr size_t kMaxHeaderTextPerRetrieval = 32u << 20;
// The largest reply to TOP or RETR taken in; a larger one ends the session.
inline constexpr uint64_t kMaxMessageBytes = 64u << 20;
// The longest wait for the reply to CAPA: a server that ignores the command
// is taken as one that lists no capabilities (RFC 2449).
inline constexpr int kCapaTimeoutMs = 5000;
// With PIPELINING, the TOP commands sent ahead of their replies: at most this
// many, and at most this many bytes of them, so that neither side's socket
// buffers can fill up and stop the session.
inline constexpr size_t kPipelineCommands = 128;
inline constexpr size_t kPipelineBytes = 4096;
// Why a session ends when the server sends what nobody asked for (a second
// reply to one command, say): taken as a reply it would put every later
// answer out of step.
inline constexpr const char* kUnaskedReply = "Server sent an unrequested reply";

// The longest command line a server must take, CR LF included (RFC 2449):
// an AUTH whose initial response would make it longer sends the response on
// a line of its own after the server's "+" (RFC 5034).
inline constexpr size_t kMaxPopCommandLine = 255;

// Security modes of an account.
enum : int {
    kSecurityNone = 0,      // plain POP3
    kSecurityStartTls = 1,  // STLS after the greeting (RFC 2595)
    kSecurityTls = 2,       // TLS from the first byte (port 995)
};

// Misuse of a closed session, and replies that cannot be read.
class EKepPOPError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The session was cancelled through TKepPOP::Cancellation: it is closed,
// without QUIT, and nothing about the server is known from it.
class EKepPOPCancelled : public EKepPOPError {
public:
    EKepPOPCancelled() : EKepPOPError(kCancelledText) {}
};

// Sender is the TKepPOP, except for OnConnect and OnQuit, which pass on the
// socket (a TcpSocket*).
using TNotifyEvent = std::function<void(void* Sender)>;
using TOnError = std::function<void(void* Sender, int Error, const std::string& Msg)>;
using TOnCodeStartEvent = std::function<void(void* Sender, const std::string& FileName, int BytesCount)>;
using TOnCodeProgressEvent = std::function<void(void* Sender, uint16_t Percent)>;
using TOnBeforeRetrieve = std::function<void(void* Sender, uint32_t Number)>;
using TOnDeleteEvent = std::function<void(void* Sender, uint32_t Number)>;

// Kinds passed to HandleSocketError.
enum TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

class TKepPOP {
public:
    TKepPOP();
    // Closes the connection without QUIT and frees every message it made.
    ~TKepPOP();
    TKepPOP(const TKepPOP&) = delete;
    TKepPOP& operator=(const TKepPOP&) = delete;

    // Published properties.
    std::string UserId;
    std::string Passwd;
    // Set: Login signs in with the OAuth2 access token AccessToken through
    // SASL (AUTH XOAUTH2, or OAUTHBEARER when the server's SASL capability
    // lists that and not XOAUTH2) instead of USER and PASS. The token goes
    // only into the AUTH exchange, never into any text the component keeps.
    bool UseOAuth2 = false;
    std::string AccessToken;
    std::string Port = "110";  // decimal; anything else means 110
    std::string Host;          // host name or dotted IPv4 address
    int Security = kSecurityNone;
    // The SHA-256 of the certificate trusted for this account (64 hex
    // digits): that certificate is accepted without the usual checks, and
    // any other fails. Empty: the trust store and the host name decide.
    std::string CertSha256;
    std::string ErrorInFormatOfMsg = "Error";
    uint16_t DecodeProgressStep = 10;
    uint16_t RetrieveProgressStep = 10;

    // Published events, raised only when set.
    TNotifyEvent OnConnect;
    TNotifyEvent OnQuit;
    TOnError OnError;
    TOnCodeStartEvent OnDecodeStart;
    TOnCodeProgressEvent OnDecodeProgress;
    TNotifyEvent OnDecodeEnd;
    TOnBeforeRetrieve OnBeforeRetrieve;
    TNotifyEvent OnAfterRetrieve;
    TOnCodeProgressEvent OnRetrieveProgress;
    TOnDeleteEvent OnDelete;  // never raised: the component never deletes

    // Processes pending user-interface events while the session waits for a
    // server; the application sets it to QCoreApplication::processEvents.
    // Whatever it throws in the middle of a reply (to cancel a check) closes
    // the session, without QUIT, and passes on unchanged.
    std::function<void()> ProcessMessages;
    // The session's cancellation, shared with the thread that may cancel it
    // (none: never cancelled); taken by the socket at Connect. Once it is
    // cancelled, the waiting step ends at once, the session closes without
    // QUIT, and every step throws EKepPOPCancelled (Connect, which never
    // throws, sets ErrorFlag with LastErrorText "Cancelled"), so that a
    // caller can tell a cancel from a server's failure: ask Cancelled().
    std::shared_ptr<CancelToken> Cancellation;
    bool Cancelled() const { return Cancellation && Cancellation->Cancelled(); }
    // Bound of every wait, in milliseconds (kPopTimeoutMs); tests shorten it.
    int TimeoutMs = kPopTimeoutMs;
    // Bound of the whole session from Connect on, in milliseconds
    // (kPopSessionDeadlineMs); past it the session fails with "Server too
    // slow". Tests shorten it.
    int SessionDeadlineMs = kPopSessionDeadlineMs;
    // Keeps each retrieved message's raw header lines in HeaderLines after
    // they are parsed; off, only the parsed fields stay.
    bool KeepHeaderLines = false;
    // The fields (THeaderField) a header-only retrieval fills: decoding a
    // field nobody reads costs more than fetching it.
    uint32_t HeaderFields = hfAllHeaderFields;

    // Run-time state.
    bool Connected = false;
    bool ErrorFlag = false;
    std::string ReplyStatus;
    std::string ReplyText;
    // The count of the last STAT, in full (never above INT32_MAX).
    uint32_t MessageCount = 0;
    uint16_t RetrieveThreshold = 0;
    uint16_t RetrievePercent = 0;
    uint16_t DecodePercent = 0;
    // Why the last operation failed; empty after a Connect that succeeded.
    std::string LastErrorText;
    // Connect failed in setting up TLS (LastErrorText says how); the
    // certificate the server showed, and whether pinning it would help.
    bool SecurityFailed = false;
    CertificateInfo LastCertificate;
    bool LastCertificatePinnable = false;
    // The last Login was refused because of the access token: the server
    // answered with an error challenge (RFC 7628 section 3.2.2) or an
    // "[AUTH]" refusal (RFC 3206). A fresh token may do; other refusals
    // (a mechanism not offered, a server fault) leave it false.
    bool TokenRefused = false;
    // The mechanism of the last OAuth2 Login.
    SaslMechanism LastSaslMechanism = SaslMechanism::XOAuth2;
    // What the server's last CAPA listed (after TLS, only what it said then).
    std::vector<std::string> Capabilities;
    // Off: one command and one reply after another even when the server
    // offers PIPELINING (benchmarks compare both).
    bool AllowPipelining = true;
    // Off: no UIDL, every check fetches every header again.
    bool AllowSeenMessages = true;

    // Session.
    void Connect();
    bool Login();
    // Asks for the capabilities; false (and none) when CAPA is refused.
    bool Capa();
    uint32_t Stat();
    void Quit();
    void ReadReply(std::string& Chunk);
    void SendCommand(const std::string& Command);
    void ProtocolError(int Code);
    void HandleSocketError(void* Sender, TcpSocket& Socket, TErrorEvent Kind, int& Code);
    void HandleSocketConnect(TcpSocket& Socket);
    void HandleSocketDisconnect(TcpSocket& Socket);

    // Retrieval. A message belongs to this component until ReleaseMessages;
    // callers read it and leave it as it is (a fetched header is shared with
    // the seen-message memory, which gives it to later checks).
    TKepMsg* RetrieveMsg(uint32_t Number, bool HeadersOnly);
    TKepMsg* RetrieveMessage(uint32_t Number) { return RetrieveMsg(Number, false); }
    TKepMsg* RetrieveHeader(uint32_t Number) { return RetrieveMsg(Number, true); }
    // Frees the messages the list refers to (those of an earlier retrieval),
    // then fills it with messages 1 to MessageCount.
    int RetrieveAll(TKepMsgList& List, bool HeadersOnly);
    int RetrieveAllHeaders(TKepMsgList& List) { return RetrieveAll(List, true); }
    // Frees the component's messages that `List` refers to and clears it.
    void ReleaseMessages(TKepMsgList& List);
    // Frees every message the component made.
    void ReleaseAllMessages() { messages_.clear(); }
    // The seen-message memory: only the accounts in `keys` keep theirs (the
    // others changed or are gone); and how many messages the current one holds.
    void RetainSeenAccounts(const std::vector<TSeenAccountKey>& keys) { seen_.Retain(keys); }
    size_t SeenMessageCount() const { return seen_.Count(); }
    // The account of this session, as the seen-message memory keys it.
    TSeenAccountKey SeenAccountKey() const;
    size_t OwnedMessageCount() const { return messages_.size(); }

    // Header parsing and the final conversion to display text. ParseHeaders
    // reads Msg.HeaderLines; ParseHeaderLines the given lines of a header
    // block, which need not be kept anywhere.
    void ParseHeaders(TKepMsg& Msg);
    void ParseHeaderLines(TKepMsg& Msg, std::span<const std::string_view> Lines,
                          uint32_t Fields = hfAllHeaderFields);
    void ConvertMessageText(TKepMsg& Msg);
    std::string DecodeToSjis(const std::string& Text);
    std::string DecodeSendTo(const std::string& Value);
    std::string DecodeAddressList(const std::string& Value);
    std::string DecodeAddress(const std::string& Value);

    // Body parsing (kep_pop_body.cpp): the body text and the attachments of a
    // whole message, from its lines with the header included. A bad
    // uuencoded line throws EKepPOPError with ErrorInFormatOfMsg.
    void ParseBody(TKepMsg& Msg, TStringList Lines);
    void AddAttachment(TKepMsg& Msg, TStringList Lines, const std::string& ContentType,
                       const std::string& Encoding, std::string FileName);

    // Attachment decoders (kep_pop_decode.cpp): Item.EncodedLines into
    // Item.Data through a temporary file, with the decode events.
    void DecodeBase64Attachment(TAttachedFile& Item);
    void DecodeUUAttachment(TAttachedFile& Item);
    // The first uuencode begin line at or after `From`.
    bool FindUUBegin(const TStringList& Lines, size_t& Index, std::string& FileName, size_t From = 0) const;
    // 0 to 63, or EKepPOPError with ErrorInFormatOfMsg.
    uint8_t UUCharValue(char C) const;

    TcpSocket& ClientSocket() { return *socket_; }

private:
    class SpoolHold;
    class HeaderWindow;

    bool OpenSession();
    bool LoginOAuth2();
    std::vector<std::string> SaslMechanisms() const;
    void OpenSocket();
    void StartTls();
    void NegotiateStartTls();
    void FailSecurity(const std::string& cause);
    int MsBeforeDeadline(int wait) const;
    void RequireConnected(const char* message);
    void SetReply(const std::string& chunk);
    [[noreturn]] void FailSession(const std::string& cause);
    void CloseOutOfStep();
    void ProcessMessagesInReply();
    std::string ReadReplyLine();
    // ReadReplyLine without a copy, valid until the next read.
    std::string_view ReadReplyLineInPlace();
    std::optional<std::string> ReadReplyLineWithin(int waitMs);
    void WriteCommands(std::string_view commands);
    void RequireNothingUnasked();
    bool Pipelining() const;
    bool OffersUidl() const;
    bool ReadListing(bool uidl);
    void ReadListings(bool uidl);
    void ListMailbox(bool HeadersOnly);
    TKepMsg* ReceiveMsg(uint32_t Number, bool HeadersOnly, int32_t size, SpoolHold& spool);
    TKepMsg* RememberedMsg(uint32_t Number, const SeenMessages::Entry& entry);
    void RememberFetched(uint32_t Number, const std::shared_ptr<TKepMsg>& msg, size_t headerBytes);
    std::string ReadReplyChunk();
    std::string_view PeekReply();
    template <typename Read>
    // Runs `read` with the reply reader's wait set to `waitMs` (TimeoutMs
    // when unset); a failure closes the session with its cause.
    auto GuardedRead(Read read, std::optional<int> waitMs = std::nullopt) -> decltype(read());
    std::string TransferReply(int fd, const std::string& statusLine, int32_t size);
    void TransferHeaderReply(const std::string& statusLine, int32_t size, size_t keep, bool& complete,
                             std::string& held);
    void CountReplyBytes(uint64_t total);
    void ReportProgress(uint64_t written, int32_t size);
    std::shared_ptr<TKepMsg> BuildMessage(std::vector<std::string_view>& headerLines, int32_t size,
                                          uint32_t fields);
    void KeepHeaderBlock(std::vector<std::string_view>& lines);

    ListedSizes listedSizes_;
    ListedIds listedIds_;
    bool listingsRead_ = false;    // LIST (and UIDL) answered in this session
    bool remembering_ = false;     // fetched headers go to the seen-message memory
    bool capaUnanswered_ = false;  // the last CAPA had no answer within its wait
    SeenMessages seen_;
    std::optional<TempFile> spool_;
    std::unique_ptr<TcpSocket> socket_;
    std::unique_ptr<TlsChannel> tls_;
    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<ReplyReader> SocketStream;
    // A fetched header's message is shared with the seen-message memory.
    std::vector<std::shared_ptr<TKepMsg>> messages_;
    std::chrono::steady_clock::time_point sessionDeadline_ = std::chrono::steady_clock::time_point::max();
    // Header text the running RetrieveAll may still keep.
    size_t headerBudget_ = SIZE_MAX;
    // The header reply being parsed, and its lines as views into it; both
    // kept between messages for their room.
    std::string headerReply_;
    std::vector<std::string_view> headerLines_;
    // A header value unfolded for display, its room kept likewise.
    std::string unfolded_;
};

// False when `value` holds CR, LF or NUL: in a command such a value would
// end the line early and let the rest pass for a command of its own.
bool IsCommandSafe(std::string_view value);

}  // namespace moltbell
