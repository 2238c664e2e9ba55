#include "config/account_test.h"

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <string_view>

#include "pop3/check_errors.h"
#include "pop3/kep_pop.h"

namespace moltbell {

namespace {

// Thrown from the session's wait hook to stop a test. Not a std::exception:
// the session turns those into a failed reply.
struct EAccountTestCancelled {};

// The TLS layer's line for a certificate made out for another name
// (platform/tls_channel.h); the name follows it.
constexpr std::string_view kCertificateIsFor = "Certificate is for ";

// Under a pin the usual checks do not run: a pinnable failure can only be
// another certificate than the pinned one. Without a pin, the line tells a
// certificate for another name from one without a trusted issuer.
void NameCertificateFault(AccountTestResult& result, const std::string& pin) {
    using Fault = AccountTestResult::CertificateFault;
    if (!pin.empty()) {
        result.Fault = Fault::Changed;
        result.PinnedSha256 = pin;
    } else if (result.Error.starts_with(kCertificateIsFor)) {
        result.Fault = Fault::OtherName;
        result.CertifiedName = result.Error.substr(kCertificateIsFor.size());
    } else {
        result.Fault = Fault::NotTrusted;
    }
}

void QuitQuietly(TKepPOP& pop) {
    try {
        if (pop.Connected) pop.Quit();
    } catch (const EAccountTestCancelled&) {
        throw;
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
        pop.Stat();
        result.Count = pop.MessageCount;
        pop.Quit();
        result.Ok = true;
    } catch (const EAccountTestCancelled&) {
        throw;
    } catch (...) {
        result.Error = pop.LastErrorText;
        QuitQuietly(pop);
    }
    return result;
}

AccountTestRun::AccountTestRun(AccountTestRequest request, std::function<void(const AccountTestResult&)> finished)
    : thread_([this, request = std::move(request), finished = std::move(finished)] { Run(request, finished); }) {}

AccountTestRun::~AccountTestRun() {
    Cancel();
    if (thread_.joinable()) thread_.join();
}

void AccountTestRun::Run(const AccountTestRequest& request,
                         const std::function<void(const AccountTestResult&)>& finished) {
    // TLS writes go through write(): a server that has gone must raise no
    // SIGPIPE for the program from this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    AccountTestResult result;
    {
        TKepPOP pop;
        pop.ProcessMessages = [this] {
            if (cancelled_) throw EAccountTestCancelled();
        };
        try {
            result = TestAccount(pop, request);
        } catch (const EAccountTestCancelled&) {
            result = {};
            result.Cancelled = true;
        } catch (const std::exception& error) {
            result = {};
            result.Error = error.what();
        } catch (...) {
            result = {};
            result.Error = "Error";
        }
        // The session's copy of the password goes with it.
    }
    if (cancelled_) {
        result = {};
        result.Cancelled = true;
    }
    if (finished) finished(result);
}

}  // namespace moltbell
