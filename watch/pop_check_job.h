#pragma once

// One POP3 account's part of a check, as an engine worker runs it: connect,
// log in, read the status and every message's sender and subject, quit. The
// job owns its session, and with it the account's seen-message memory, for
// as long as the worker lives; no other thread touches either.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cancel_token.h"
#include "pop3/kep_pop.h"
#include "watch/oauth_token_source.h"

namespace moltbell {

struct TPopAccount {
    std::string Host;
    int32_t Port = 110;
    std::string User;
    std::string Password;
    int32_t Security = kSecurityNone;
    std::string CertPin;
    // The session's bounds (tests shorten them).
    int TimeoutMs = kPopTimeoutMs;
    int SessionDeadlineMs = kPopSessionDeadlineMs;
    // OAuth2 instead of the password (OAuth.Enabled): the job's token source
    // gets the access tokens; see TPopCheckJob::SetRefreshToken.
    TOAuthAccount OAuth;
};

enum class TCheckOutcome {
    Answered,   // the whole session went through
    Failed,     // the server or the connection failed: Error says how
    Cancelled,  // the check was cancelled: nothing is known of the server
};

struct TPolledHeader {
    std::string From;     // display text
    std::string Subject;  // display text
    // IMAP: the folder (as the user wrote it) and the message's UID there.
    std::string Folder;
    uint32_t Uid = 0;
};

// An IMAP account's folder as a check found it.
struct TFolderCount {
    std::string Name;  // as the user wrote it in "Folders"
    int32_t Unseen = 0;
    int32_t Total = 0;
    uint32_t UidValidity = 0;
    uint32_t UidNext = 0;
    std::string Error;  // empty: read; else why not (English or the server's words)
};

struct TPopCheckResult {
    // Failed until the job says otherwise: also what a job that threw gives.
    TCheckOutcome Outcome = TCheckOutcome::Failed;
    // The status was read, so Count holds (even when a later step failed).
    bool Answered = false;
    int32_t Count = 0;
    // English, as the account's error line names it: "Connection Error",
    // "Login Error", a TLS failure's own text, else the session's reason;
    // kCancelledText when cancelled.
    std::string Error = "Error";
    // Set up of TLS failed: the certificate shown, and whether pinning it would help.
    bool SecurityFailed = false;
    CertificateInfo Certificate;
    bool Pinnable = false;
    // OAuth2: the account needs a new sign-in (Error is "Sign-in required"):
    // no refresh token, or the provider refused it. The job makes no token
    // request until SetRefreshToken gives a new one.
    bool SignInRequired = false;
    // OAuth2: the provider replaced the refresh token during this check; the
    // new one is to be stored where the old one was (empty: unchanged).
    std::string NewRefreshToken;
    // Every message in message order, empty unless Answered.
    std::vector<TPolledHeader> Messages;
    // The account is an IMAP account: Folders holds one entry per folder
    // once Answered.
    bool Imap = false;
    std::vector<TFolderCount> Folders;
};

class TPopCheckJob {
public:
    explicit TPopCheckJob(TPopAccount account);
    TPopCheckJob(const TPopCheckJob&) = delete;
    TPopCheckJob& operator=(const TPopCheckJob&) = delete;

    // One session with the account; the token cancels it from another thread.
    TPopCheckResult Run(const std::shared_ptr<CancelToken>& token);
    const TKepPOP& Session() const { return pop_; }
    // The password of the next sessions (a keyring may give another for
    // each check); only while no session runs.
    void SetPassword(const std::string& password);
    // OAuth2: the refresh token of a new sign-in, used from the next check on
    // (ending "Sign-in required"). Safe from any thread, also while a check runs.
    void SetRefreshToken(std::string refreshToken);
    // OAuth2: the token requests (and token command runs) made so far.
    uint64_t TokenRequests() const { return tokens_ ? tokens_->Requests() : 0; }

private:
    void Poll(TPopCheckResult& result);
    void Fail(TPopCheckResult& result, const std::string& error);
    void Open(TPopCheckResult& result);
    void FetchToken(TPopCheckResult& result);
    void LogIn(TPopCheckResult& result);

    TPopAccount account_;
    TKepPOP pop_;
    TKepMsgList list_;
    std::unique_ptr<TOAuthTokenSource> tokens_;  // OAuth2 accounts only
};

// The job of an engine slot for `account`, owning its session.
std::function<TPopCheckResult(const std::shared_ptr<CancelToken>&)> MakePopCheckJob(TPopAccount account);

}  // namespace moltbell
