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
};

enum class TCheckOutcome {
    Answered,   // the whole session went through
    Failed,     // the server or the connection failed: Error says how
    Cancelled,  // the check was cancelled: nothing is known of the server
};

struct TPolledHeader {
    std::string From;     // display text
    std::string Subject;  // display text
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
    // Every message in message order, empty unless Answered.
    std::vector<TPolledHeader> Messages;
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

private:
    void Poll(TPopCheckResult& result);
    void Fail(TPopCheckResult& result, const std::string& error);

    TPopAccount account_;
    TKepPOP pop_;
    TKepMsgList list_;
};

// The job of an engine slot for `account`, owning its session.
std::function<TPopCheckResult(const std::shared_ptr<CancelToken>&)> MakePopCheckJob(TPopAccount account);

}  // namespace moltbell
