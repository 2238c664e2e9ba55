#pragma once

// The dialog's "Test" of one account: connect, log in, ask for the status
// and quit, exactly as a check would, on a worker thread of its own so that
// the dialog never waits for a server. Nothing here uses Qt.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/tls_channel.h"
#include "settings/account_options.h"
#include "watch/check_engine.h"

namespace moltbell {

class TKepPOP;

struct AccountTestRequest {
    std::string Host;
    std::string User;
    std::string Password;
    std::string Port;  // as typed; anything but a number means 110, as for a check
    int Security = 0;
    std::string CertSha256;
    int TimeoutMs = 30000;
    // IMAP: a session of a check over the account's folders; the count is
    // the one the account's Count asks for.
    MailProtocol Protocol = MailProtocol::Pop3;
    std::vector<std::string> Folders{std::string(kDefaultFolder)};
    bool CountAll = false;
};

struct AccountTestResult {
    bool Ok = false;
    int Count = 0;
    // The error text the widget's error line would show, in English.
    std::string Error;
    bool Cancelled = false;
    // The server's certificate when pinning it is all it would take.
    bool CertificatePinnable = false;
    CertificateInfo Certificate;
    // Why such a certificate failed: it has no trusted issuer (self-signed,
    // or an issuer this computer does not know), it names another server
    // (CertifiedName), or the account has a pin (PinnedSha256) and the
    // server now shows another certificate, which is what a machine in the
    // middle of the connection would show.
    enum class CertificateFault { None, NotTrusted, OtherName, Changed };
    CertificateFault Fault = CertificateFault::None;
    std::string CertifiedName;
    std::string PinnedSha256;
};

// Runs the test's steps on `pop`. Whatever pop.ProcessMessages throws passes
// on, with the session closed; a session cancelled through
// pop.Cancellation ends as a failure (ask pop.Cancelled()).
AccountTestResult TestAccount(TKepPOP& pop, const AccountTestRequest& request);
// The same for an IMAP account: one check of its folders, cancelled
// through `token`.
AccountTestResult TestImapAccount(const AccountTestRequest& request,
                                  const std::shared_ptr<CancelToken>& token);

// One test on the worker of a one-account engine (watch/check_engine.h), as
// a check asks each account. `finished` runs on that worker's thread, once,
// as its last step (also after Cancel, with Cancelled set); a test cancelled
// before its worker began reports nothing and asks no server. The destructor
// cancels a test still running and joins the worker, which ends at once:
// cancelling shuts the session's socket.
class AccountTestRun {
public:
    AccountTestRun(AccountTestRequest request, std::function<void(const AccountTestResult&)> finished);
    ~AccountTestRun();
    AccountTestRun(const AccountTestRun&) = delete;
    AccountTestRun& operator=(const AccountTestRun&) = delete;

    // Ends the session at once: its socket is shut, without QUIT.
    void Cancel();

private:
    std::unique_ptr<TCheckEngine<AccountTestResult>> engine_;
};

}  // namespace moltbell
