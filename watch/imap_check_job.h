#pragma once

// One IMAP account's part of a check, as an engine worker runs it: a session
// that reads the folders' counts and the listed messages' senders and
// subjects. Between checks the job remembers, per folder, its UIDVALIDITY and
// UIDNEXT and the messages it listed, so a check reads only what arrived
// since; a folder where listed mail was read or removed meanwhile is read
// afresh. Only the worker's thread touches the job.
//
// With push on for the account, the job keeps its logged-in connection
// between checks, and its Watch waits in IDLE on the first folder: a change
// there runs a check over the same connection, whose result is the push
// update. The engine's checks reuse that connection too (falling back to a
// new one when it died). A server without IDLE is only checked.
//
// An OAuth2 account (TOAuthAccount::Enabled) logs in with access tokens from
// the job's own TOAuthTokenSource, asked on the worker right before each new
// connection's login (a check over a kept connection needs none): renewed
// when due, a refused token renewed once and tried once more per check (a
// push reconnection counts as a check), invalid_grant failing the account
// with "Sign-in required" and no further token request until
// SetRefreshToken gives a new refresh token.
//
//   auto work = MakeImapAccountWork(account, /*push=*/true);  // job and watch
//   TCheckEngine<TPopCheckResult> engine({work, ...}, deliver, push);
//   engine.SetPush(autoUpdate);

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imap/imap_session.h"
#include "platform/cancel_token.h"
#include "watch/check_engine.h"
#include "watch/oauth_token_source.h"
#include "watch/pop_check_job.h"

namespace moltbell {

// How a watch that lost its server tries again: the first wait, doubled
// after every failed try up to the longest (tests shorten them).
struct TImapRetryTimes {
    std::chrono::milliseconds First = std::chrono::seconds(1);
    std::chrono::milliseconds Longest = std::chrono::minutes(5);
};

class TImapCheckJob {
public:
    // `push`: keep the connection and watch in IDLE (the account's Push=1);
    // the times of IDLE are the account's IdleTimes.
    explicit TImapCheckJob(TImapAccount account, bool push = false, TImapRetryTimes retry = {});
    // An account that signs in with OAuth2 when `oauth.Enabled` (the
    // account's UseOAuth2 and AccessToken are then the job's business).
    TImapCheckJob(TImapAccount account, TOAuthAccount oauth, bool push = false, TImapRetryTimes retry = {});
    ~TImapCheckJob();
    TImapCheckJob(const TImapCheckJob&) = delete;
    TImapCheckJob& operator=(const TImapCheckJob&) = delete;

    // One check; the token cancels it from another thread. With push on,
    // over the kept connection where there is one, and leaving it open.
    TPopCheckResult Run(const std::shared_ptr<CancelToken>& token);
    // Waits for a change of the first folder (TCheckEngine::TWatch): the
    // result of the check it ran then, or nothing once `wakeFd` is readable
    // or the token cancelled. Connects when no connection is kept, and tries
    // again after failures with a growing wait (TImapRetryTimes) that the
    // wake-up ends at once. Without push, or where the server does not offer
    // IDLE, it only waits for the wake-up.
    std::optional<TPopCheckResult> Watch(const std::shared_ptr<CancelToken>& token, int wakeFd);
    // The password of the next checks; only while no check runs.
    void SetPassword(const std::string& password) {
        account_.Password = password;
        session_.SetPassword(password);
    }
    // The number of sessions the last Run held (1, or 2 when a folder had
    // to be read afresh).
    int SessionsOfLastRun() const { return sessions_; }
    // The connections opened so far (for tests and diagnostics).
    int Connects() const { return session_.Connects(); }
    // True while a logged-in connection is kept.
    bool ConnectionOpen() const { return session_.IsOpen(); }
    // From any thread: the kept connection is not trusted any more (after
    // resume or a network change); the next check or watch opens a new one
    // at once, without waiting on the old one.
    void Reconnect() { session_.Abandon(); }
    // OAuth2: the refresh token of a new sign-in, used from the next check on
    // (ending "Sign-in required"). Safe from any thread, also while a check
    // or a watch runs.
    void SetRefreshToken(std::string refreshToken);
    // OAuth2: the token requests (and token command runs) made so far.
    uint64_t TokenRequests() const { return tokens_ ? tokens_->Requests() : 0; }
    // The session, for tests and diagnostics (its SentCommands).
    const TImapSession& Session() const { return session_; }

private:
    struct Folder {
        TImapFolderState state;
        std::vector<TImapMessage> listed;  // oldest first
    };
    TImapCheckResult Check(const std::map<std::string, TImapFolderState>& remembered,
                           const std::shared_ptr<CancelToken>& token);
    std::vector<std::string> Merge(const TImapCheckResult& check);
    TPopCheckResult ResultOf(const TImapCheckResult& check) const;

    // Waits `wait` for the wake-up; false when woken or cancelled first.
    static bool Rest(const std::shared_ptr<CancelToken>& token, int wakeFd, std::chrono::milliseconds wait);
    std::chrono::milliseconds RetryWait() const;

    // The access token of a login about to happen (TImapAccessTokenSource).
    bool FetchToken(std::string& token, std::string& error);
    // A check, whether or not its result reaches the window.
    TPopCheckResult RunCheck(const std::shared_ptr<CancelToken>& token);
    // A result on its way to the window: it takes the pending refresh token.
    TPopCheckResult Deliver(TPopCheckResult result);

    TImapAccount account_;
    std::unique_ptr<TOAuthTokenSource> tokens_;  // OAuth2 accounts only
    // This check's token fetch found that the account needs a new sign-in.
    bool signInRequired_ = false;
    // A refresh token the provider replaced that no delivered result carried yet.
    std::string pendingRefresh_;
    const bool push_;
    const TImapRetryTimes retry_;
    TImapSession session_;
    std::map<std::string, Folder> folders_;
    int sessions_ = 0;
    // Failed tries of the watch since its connection last worked.
    int failures_ = 0;
    // The window was told the account fails (a push update of the failure):
    // the next answer is told as well, whatever it holds, so that the
    // error line goes.
    bool failureShown_ = false;
    // The last login showed no IDLE.
    bool idleAbsent_ = false;
    // What the last result said (counts, folders, outcome), to tell whether
    // a reconnection found anything new.
    std::string lastSeen_;
};

// The job of an engine slot for `account` (push off), owning its memory.
std::function<TPopCheckResult(const std::shared_ptr<CancelToken>&)> MakeImapCheckJob(TImapAccount account);

// An engine slot's job and, with `push`, its watch, sharing one
// TImapCheckJob (so the two share its connection on the slot's worker).
// `reconnect`, when given, receives the job's Reconnect (callable from any
// thread, e.g. by the wake watcher right before it starts a check).
TCheckEngine<TPopCheckResult>::TAccountWork MakeImapAccountWork(TImapAccount account, bool push,
                                                                TImapRetryTimes retry = {},
                                                                std::function<void()>* reconnect = nullptr);
// The same for an account that may sign in with OAuth2; `job`, when given,
// receives the shared job (e.g. for its SetRefreshToken).
TCheckEngine<TPopCheckResult>::TAccountWork MakeImapAccountWork(
    TImapAccount account, TOAuthAccount oauth, bool push, TImapRetryTimes retry = {},
    std::shared_ptr<TImapCheckJob>* job = nullptr);

}  // namespace moltbell
