#pragma once

// One check of one IMAP account (RFC 3501; RFC 9051 where it is the same),
// run to its end on the calling thread: connect, TLS, log in, the counts of
// the listed folders and the sender and subject of the listed messages, log
// out. Qt-free; an engine worker calls it.
//
//   TImapAccount account;
//   account.Host = "imap.example.org"; account.Port = 993;
//   account.Security = kImapSecurityTls;
//   account.User = "alice"; account.Password = password;
//   account.Folders = {"INBOX", "Lists/Debian", "Entwürfe"};  // as the user writes them
//   TImapSession session(account);
//   TImapCheckResult result = session.Check(remembered, token);
//   // result.Outcome, result.Error, result.Count, result.Folders[i], result.Messages
//
// The session:
// - Connects as TKepPOP does (the same socket, TLS, certificate checks and
//   CertSha256 pin, cancel token and time bounds): kImapSecurityTls shakes
//   hands first (port 993); kImapSecurityStartTls asks for STARTTLS after the
//   greeting and fails when it is not offered or refused, or when the server
//   sent anything after its OK (never a plain fallback), then asks for the
//   capabilities again inside TLS. The greeting's [CAPABILITY] saves a round
//   trip where TLS does not make it stale.
// - Logs in with AUTHENTICATE PLAIN and an initial response where the server
//   offers AUTH=PLAIN and SASL-IR, else with LOGIN (a server that announces
//   LOGINDISABLED and no AUTH=PLAIN fails the account with a line that says
//   so). A user name or password holding CR, LF or NUL is never sent.
// - With UseOAuth2, logs in with an OAuth2 access token instead: AUTHENTICATE
//   XOAUTH2, or OAUTHBEARER (RFC 7628) where the server lists only that, the
//   initial response on the command line where the server offers SASL-IR,
//   else after its "+". A refused token comes as an error challenge, which is
//   answered as the mechanism requires (XOAUTH2 an empty line, OAUTHBEARER
//   "AQ==") before the tagged NO; the result says TokenRefused. The token is
//   wiped once sent and never appears in SentCommands or any error text.
// - Enables UTF8=ACCEPT (RFC 6855) where offered: folder names then go as
//   UTF-8 quoted strings, else in modified UTF-7. Folder names are given as
//   the user writes them (UTF-8, "/" between levels) and encoded here; the
//   server's hierarchy delimiter is asked only when a name holds "/".
// - Sends one STATUS (MESSAGES UNSEEN UIDNEXT UIDVALIDITY) per folder, all in
//   one write. A folder the server refuses fails alone (its own Error); the
//   account fails only when every folder does.
// - For each folder with listed messages (its unseen ones, or every message
//   with CountAll) reads, read-only (EXAMINE, BODY.PEEK: nothing is marked
//   as read), the From and Subject of at most MaxFetchPerFolder of them, the
//   newest, shown as POP3 shows them (DisplayHeaderText). Given the folder's
//   remembered UIDVALIDITY and UIDNEXT, only messages that arrived since are
//   read, and a folder whose UIDNEXT has not moved is not opened at all. The
//   counts stay exact whatever is read.
// - Takes untagged EXISTS, EXPUNGE, FETCH (flags), RECENT and the like at any
//   point; BYE before LOGOUT ends the session with the server's words.
// - Ends with LOGOUT, unless KeepOpen is set (push): then the logged-in
//   connection stays open for the next check, which runs over it (its
//   STATUS commands in one write: one round trip for an unchanged account),
//   and for Idle (RFC 2177) between checks. A kept connection that turns out
//   dead when a check reuses it is replaced by a new one in the same check.
// Every wait is bounded: TimeoutMs for each reply, SessionDeadlineMs for the
// whole session ("Server too slow"); the responses are bounded as
// ImapLimits says (each check and each Idle counting as one session).
// Inside IDLE the liveness rule of TImapIdleTimes replaces the reply wait.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imap/response_parser.h"
#include "platform/cancel_token.h"
#include "platform/tls_channel.h"

namespace moltbell {

// Security modes of an account, the same numbers as POP3's Security.
enum : int {
    kImapSecurityNone = 0,      // plain IMAP (port 143)
    kImapSecurityStartTls = 1,  // STARTTLS after the greeting (port 143)
    kImapSecurityTls = 2,       // TLS from the first byte (port 993)
};

inline constexpr int kImapTimeoutMs = 30000;
inline constexpr int kImapSessionDeadlineMs = 3 * 60 * 1000;
inline constexpr size_t kImapMaxFetchPerFolder = 200;

// The account's error lines for the two named failures (as POP3's).
inline constexpr const char* kImapConnectionError = "Connection Error";
inline constexpr const char* kImapLoginError = "Login Error";
// An OAuth2 account whose server lists neither AUTH=XOAUTH2 nor AUTH=OAUTHBEARER.
inline constexpr const char* kImapNoOAuthLogin = "Server offers no OAuth2 sign-in";

// The times of a connection kept open in IDLE (tests shorten them).
struct TImapIdleTimes {
    // IDLE is ended (DONE) and sent again after this long.
    std::chrono::milliseconds Reissue = std::chrono::minutes(9);
    // After this long without a word from the server: DONE and NOOP, both
    // answered within ReplyTimeout or the connection counts as dead (so a
    // dead connection is known within Silence + ReplyTimeout: 2 minutes).
    std::chrono::milliseconds Silence = std::chrono::seconds(90);
    std::chrono::milliseconds ReplyTimeout = std::chrono::milliseconds(kImapTimeoutMs);
    // TCP keep-alive of a kept connection: first probe after KeepAliveIdle
    // of quiet, then every KeepAliveInterval, dead after KeepAliveCount
    // unanswered probes (60 + 5 * 10 s: within 2 minutes).
    std::chrono::seconds KeepAliveIdle = std::chrono::seconds(60);
    std::chrono::seconds KeepAliveInterval = std::chrono::seconds(10);
    int KeepAliveCount = 5;
};

struct TImapAccount {
    std::string Host;
    int32_t Port = 143;
    std::string User;
    std::string Password;
    // OAuth2 instead of the password: AUTHENTICATE XOAUTH2 or OAUTHBEARER
    // with AccessToken, which the session takes for the next login and wipes
    // once sent (or asks TImapSession::SetAccessTokenSource for one).
    bool UseOAuth2 = false;
    std::string AccessToken;
    int32_t Security = kImapSecurityNone;
    std::string CertPin;  // CertSha256: 64 hex digits, or empty
    // As the user writes them: UTF-8, "/" between the levels of a hierarchy.
    std::vector<std::string> Folders = {"INBOX"};
    // False: the unseen messages are counted and listed; true: all of them.
    bool CountAll = false;
    size_t MaxFetchPerFolder = kImapMaxFetchPerFolder;
    // Keep the logged-in connection open after a check (push); see above.
    bool KeepOpen = false;
    TImapIdleTimes IdleTimes;
    // The session's bounds (tests shorten them).
    int TimeoutMs = kImapTimeoutMs;
    int SessionDeadlineMs = kImapSessionDeadlineMs;
    ImapLimits Limits;
};

// How a wait in IDLE ended.
enum class TImapIdleEnd {
    Changed,     // the watched folder changed (new, removed or re-flagged mail)
    Woken,       // the wake-up descriptor became readable; IDLE ended, still logged in
    NotOffered,  // the server does not offer IDLE (the connection stays as it was)
    Failed,      // the connection failed or died (Error says how); it is closed
    Cancelled,   // the token was cancelled; the connection is closed
};

struct TImapIdleResult {
    TImapIdleEnd End = TImapIdleEnd::Failed;
    std::string Error;
    // The server answered inside this wait (a re-issued IDLE or a NOOP went
    // through, or a change came): the connection was healthy for a while.
    bool Confirmed = false;
};

// What the caller remembers of a folder from an earlier check.
struct TImapFolderState {
    uint32_t UidValidity = 0;
    uint32_t UidNext = 0;  // 0: nothing known
};

struct TImapFolderResult {
    std::string Name;  // exactly as in TImapAccount::Folders
    int32_t Unseen = 0;
    int32_t Total = 0;
    uint32_t UidValidity = 0;
    uint32_t UidNext = 0;
    // Empty when the folder was read; else why not (the server's words where
    // it gave some), and its numbers are 0.
    std::string Error;
};

struct TImapMessage {
    std::string Folder;  // as in TImapAccount::Folders
    uint32_t Uid = 0;
    std::string From;     // display text, as POP3's DisplayFrom
    std::string Subject;  // display text, as POP3's DisplaySubject
};

enum class TImapOutcome {
    Answered,   // the session went through (some folders may have failed)
    Failed,     // the server or the connection failed: Error says how
    Cancelled,  // cancelled through the token: nothing is known of the server
};

struct TImapCheckResult {
    TImapOutcome Outcome = TImapOutcome::Failed;
    // The folders' numbers were read, so Folders and Count hold (even when a
    // later step failed).
    bool Answered = false;
    // The sum over the folders read: unseen, or total with CountAll.
    int32_t Count = 0;
    // Empty when answered. Else "Connection Error", "Login Error", a TLS
    // failure's own text, "<folder>: <why>" when every folder failed, the
    // session's reason otherwise; kCancelledText when cancelled.
    std::string Error = "Error";
    // TLS could not be set up: the certificate, and whether pinning it would help.
    bool SecurityFailed = false;
    CertificateInfo Certificate;
    bool Pinnable = false;
    // One per TImapAccount::Folders entry, in that order (once Answered).
    std::vector<TImapFolderResult> Folders;
    // Folder by folder, oldest first: with a remembered state only the
    // messages new since; empty unless answered.
    std::vector<TImapMessage> Messages;
    // What the server offered after login (upper case), e.g. to see IDLE.
    std::set<std::string> Capabilities;
    // OAuth2: the login failed because the server refused the access token
    // (an error challenge, or NO [AUTHENTICATIONFAILED]); a fresh token may
    // do. Other failures (no such mechanism, a server fault) leave it false.
    bool TokenRefused = false;
};

// OAuth2: gives the access token for a login about to happen (true), or
// false with the error line that ends the check before connecting.
using TImapAccessTokenSource = std::function<bool(std::string& token, std::string& error)>;

class TImapSession {
public:
    explicit TImapSession(TImapAccount account);
    ~TImapSession();
    TImapSession(const TImapSession&) = delete;
    TImapSession& operator=(const TImapSession&) = delete;

    // One check. `remembered` is keyed by the folder's name as the user wrote
    // it; a folder missing there, or whose UIDVALIDITY changed, is read in
    // full. The token cancels the session from another thread.
    TImapCheckResult Check(const std::map<std::string, TImapFolderState>& remembered,
                           const std::shared_ptr<CancelToken>& token);

    // Waits in IDLE on the first folder over the connection the last check
    // left open (EXAMINE first where another folder is selected), until the
    // folder changes, `wakeFd` is readable (-1: none), the connection fails
    // or the token is cancelled. IDLE is re-issued and the connection's
    // life checked as IdleTimes says. A change that came between the last
    // check and this wait counts at once. Without an open connection: Failed.
    TImapIdleResult Idle(int wakeFd, const std::shared_ptr<CancelToken>& token);

    // From any thread: the kept connection is not to be trusted any more
    // (the computer resumed, the network changed). The next Check or Idle
    // drops it without a word (no LOGOUT), and a wait in IDLE that is woken
    // meanwhile leaves without waiting for the answer to DONE.
    void Abandon() { abandon_.store(true, std::memory_order_release); }

    // True while a logged-in connection is kept open.
    bool IsOpen() const { return open_ != nullptr; }
    // Ends a kept connection with LOGOUT (bounded by TimeoutMs); nothing when
    // none is open.
    void Close();
    // The IDLE capability of the last login (false before one).
    bool OffersIdle() const { return offersIdle_; }
    // How many connections were opened so far (for tests and diagnostics).
    int Connects() const { return connects_; }

    void SetPassword(const std::string& password) { account_.Password = password; }
    // OAuth2: asked for the access token right before each new connection
    // (never for a check over a kept one), instead of TImapAccount's
    // AccessToken. Called on the thread that runs Check.
    void SetAccessTokenSource(TImapAccessTokenSource source) { tokenSource_ = std::move(source); }
    void SetKeepOpen(bool keep) { account_.KeepOpen = keep; }

    // Every command line sent in the last check or Idle, passwords and the
    // initial response shown as "***" (for tests and diagnostics).
    const std::vector<std::string>& SentCommands() const { return sent_; }

private:
    struct Impl;
    TImapAccount account_;
    std::vector<std::string> sent_;
    // Drops a kept connection that Abandon gave up; true when it did.
    bool TakeAbandon();

    // The access token of the next login: from the source, else the account's.
    bool TakeAccessToken(std::string& token, std::string& error);

    std::unique_ptr<Impl> open_;
    TImapAccessTokenSource tokenSource_;
    std::atomic<bool> abandon_{false};
    bool offersIdle_ = false;
    int connects_ = 0;
};

}  // namespace moltbell
