/*
 * Tests one account's settings the way a check would, and reports the outcome as an
 * AccountTestResult. For POP3, TestAccount fills a TKepPOP session from the request and runs
 * connect, login, stat and quit on it. For IMAP, TestImapAccount runs one TImapCheckJob over the
 * request's folders. Both call NameCertificateFault when pinning the server's certificate would
 * cure the failure. AccountTestRun makes the test the only job of a TCheckEngine that starts as
 * soon as it is built; the job turns exceptions into Error, and a cancelled token replaces the
 * whole result.
 */
#include "config/account_test.h"

#include <exception>
#include <string_view>
#include <vector>

#include "pop3/check_errors.h"
#include "pop3/kep_pop.h"
#include "text/text_util.h"
#include "watch/imap_check_job.h"

namespace moltbell {

namespace {

// The TLS layer's line for a certificate made out for another name
// (platform/tls_channel.h); the name follows it.
constexpr std::string_view kCertificateIsFor = "Certificate is for ";

// Under a pin the usual checks do not run: a pinnable failure can only be
// another certificate than the pinned one. Without a pin, the line tells a
// certificate for another name from one without a trusted issuer.
void NameCertificateFault(AccountTestResult& result, const std::string& pin) {
    using Fault = AccountTestResult::CertificateFault;
    // With a pin set, every pinnable failure counts as Changed, whatever the error text says, and
    // the current pin is handed back in PinnedSha256.
    if (!pin.empty()) {
        result.Fault = Fault::Changed;
        result.PinnedSha256 = pin;
    } else if (result.Error.starts_with(kCertificateIsFor)) {
        result.Fault = Fault::OtherName;
        // The rest of the line is taken as the name, so "Certificate is for mail.example.org"
        // gives CertifiedName "mail.example.org".
        result.CertifiedName = result.Error.substr(kCertificateIsFor.size());
    } else {
        result.Fault = Fault::NotTrusted;
    }
}

// Used only after an exception, so a throw from Quit is swallowed and the first error stays in the
// result.
void QuitQuietly(TKepPOP& pop) {
    try {
        if (pop.Connected) pop.Quit();
    } catch (...) {
    }
}

}  // namespace

AccountTestResult TestAccount(TKepPOP& pop, const AccountTestRequest& request) {
    pop.Host = request.Host;
    pop.UserId = request.User;
    pop.Passwd = request.Password;
    pop.Port = request.Port;
    pop.Security = request.Security;
    pop.CertSha256 = request.CertSha256;
    pop.TimeoutMs = request.TimeoutMs;
    AccountTestResult result;
    // The same steps, and the same names for their failures, as a check.
    try {
        pop.Connect();
        if (pop.ErrorFlag) {
            // Only a security failure keeps the session's own text, and only that kind of failure
            // can be pinnable; every other connect failure reads kConnectionError.
            result.Error = pop.SecurityFailed ? pop.LastErrorText : kConnectionError;
            result.CertificatePinnable = pop.SecurityFailed && pop.LastCertificatePinnable;
            if (result.CertificatePinnable) {
                result.Certificate = pop.LastCertificate;
                NameCertificateFault(result, request.CertSha256);
            }
            return result;
        }
        if (!pop.Login()) {
            result.Error = kLoginError;
            return result;
        }
        // Count comes from the STAT reply as the session's MessageCount; Ok is set only after Quit
        // returns.
        pop.Stat();
        result.Count = pop.MessageCount;
        pop.Quit();
        result.Ok = true;
    } catch (...) {
        // A throw from any step leaves the session's last error text as the result's Error.
        result.Error = pop.LastErrorText;
        QuitQuietly(pop);
    }
    return result;
}

AccountTestResult TestImapAccount(const AccountTestRequest& request,
                                  const std::shared_ptr<CancelToken>& token) {
    TImapAccount account;
    account.Host = request.Host;
    account.User = request.User;
    account.Password = request.Password;
    account.Security = request.Security;
    // Port text that is not a number falls back to the IMAP default for the chosen security.
    account.Port = StrToIntDef(request.Port, MissingPortDefault(MailProtocol::Imap, request.Security));
    account.CertPin = request.CertSha256;
    account.Folders = request.Folders;
    account.CountAll = request.CountAll;
    account.TimeoutMs = request.TimeoutMs;
    TImapCheckJob job(std::move(account));
    const TPopCheckResult check = job.Run(token);
    AccountTestResult result;
    // Only an Answered outcome counts as success; Count is copied either way, and Error is set
    // only on failure.
    result.Ok = check.Outcome == TCheckOutcome::Answered;
    result.Count = check.Count;
    if (!result.Ok) result.Error = check.Error;
    result.CertificatePinnable = check.SecurityFailed && check.Pinnable;
    if (result.CertificatePinnable) {
        result.Certificate = check.Certificate;
        NameCertificateFault(result, request.CertSha256);
    }
    return result;
}

AccountTestRun::AccountTestRun(AccountTestRequest request, std::function<void(const AccountTestResult&)> finished) {
    std::vector<TCheckEngine<AccountTestResult>::TJob> jobs;
    // The request is moved into the job, which then runs on the engine's worker thread.
    jobs.push_back([request = std::move(request)](const std::shared_ptr<CancelToken>& token) {
        AccountTestResult result;
        if (request.Protocol == MailProtocol::Imap) {
            try {
                result = TestImapAccount(request, token);
            } catch (const std::exception& error) {
                result = {};
                result.Error = error.what();
            } catch (...) {
                result = {};
                result.Error = "Error";
            }
        } else {
            // Each POP3 test gets a fresh session, and the token reaches it through Cancellation.
            TKepPOP pop;
            pop.Cancellation = token;
            try {
                result = TestAccount(pop, request);
            } catch (const std::exception& error) {
                result = {};
                result.Error = error.what();
            } catch (...) {
                result = {};
                result.Error = "Error";
            }
            // The session's copy of the password goes with it.
        }
        // This overrides any result, so a failure caused by the cancel itself is reported as
        // Cancelled with an empty Error.
        if (token->Cancelled()) {
            result = {};
            result.Cancelled = true;
        }
        return result;
    });
    engine_ = std::make_unique<TCheckEngine<AccountTestResult>>(
        std::move(jobs), [finished = std::move(finished)](size_t, uint64_t, AccountTestResult&& result) {
            if (finished) finished(result);
        });
    engine_->StartCheck();
}

AccountTestRun::~AccountTestRun() {
    engine_.reset();
}

void AccountTestRun::Cancel() {
    // engine_ is always set by the constructor, so Cancel can use it without a check.
    engine_->CancelCheck();
}

}  // namespace moltbell
