#include "app/check_runner.h"

#include <QMetaObject>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "settings/error_text.h"

namespace moltbell {

namespace {

TImapAccount ImapAccountOf(const TCheckSlot& slot) {
    TImapAccount imap;
    imap.Host = slot.Account.Host;
    imap.Port = slot.Account.Port;
    imap.User = slot.Account.User;
    imap.Security = slot.Account.Security;
    imap.CertPin = slot.Account.CertPin;
    imap.Folders = slot.Options.Folders;
    imap.CountAll = slot.Options.CountAll;
    imap.TimeoutMs = slot.Account.TimeoutMs;
    imap.SessionDeadlineMs = slot.Account.SessionDeadlineMs;
    return imap;
}

// Why the slot may not contact anyone, or empty: settings it cannot work
// with, or an OAuth2 sign-in that cannot be used.
std::string SettingsFailure(const AccountOptions& options) {
    std::string error = AccountOptionsError(options);
    if (!error.empty() || options.Auth != SignInMethod::OAuth2) return error;
    OAuthEndpoints endpoints;
    ResolveOAuthEndpoints(options, endpoints, error);
    return error;
}

// An account that signs in with OAuth2 (POP3 or IMAP): its provider's token
// endpoint and client, or its token command. The refresh token comes with
// each check.
TOAuthAccount OAuthAccountOf(const TCheckSlot& slot) {
    TOAuthAccount oauth;
    OAuthEndpoints endpoints;
    std::string error;
    if (slot.Options.Auth != SignInMethod::OAuth2 || !ResolveOAuthEndpoints(slot.Options, endpoints, error))
        return oauth;
    oauth.Enabled = true;
    oauth.Client.token_url = endpoints.TokenUrl;
    oauth.Client.device_url = endpoints.DeviceUrl;
    oauth.Client.client_id = slot.Options.OAuthClientId;
    oauth.Client.client_secret = slot.Options.OAuthClientSecret;
    oauth.TokenCommand = slot.Options.TokenCommand;
    return oauth;
}

TPopAccount PopAccountOf(const TCheckSlot& slot) {
    TPopAccount account = slot.Account;
    account.OAuth = OAuthAccountOf(slot);
    return account;
}

}  // namespace

// A worker's job and what the window's thread hands it for the next check.
// The input is written only while the worker sleeps, before the engine wakes
// it; the engine's lock orders the write before the worker's read.
struct TCheckRunner::TSlotJob {
    explicit TSlotJob(const TCheckSlot& slot) : failure(SettingsFailure(slot.Options)) {
        imapAccount = slot.Options.Protocol == MailProtocol::Imap;
        if (!failure.empty()) return;
        if (imapAccount) {
            imap =
                std::make_unique<TImapCheckJob>(ImapAccountOf(slot), OAuthAccountOf(slot), slot.Options.Push);
            watches = slot.Options.Push;
        } else {
            pop = std::make_unique<TPopCheckJob>(PopAccountOf(slot));
        }
        oauth = slot.Options.Auth == SignInMethod::OAuth2;
    }
    std::string failure;  // the settings keep it from contacting anyone
    bool imapAccount = false;
    std::unique_ptr<TPopCheckJob> pop;
    std::unique_ptr<TImapCheckJob> imap;
    bool watches = false;  // an IMAP account that pushes its changes
    TSlotInput input;
    // OAuth2: the refresh token the job has (its access token stays while
    // this does); a check hands over only a token that differs.
    bool oauth = false;
    std::mutex tokenMutex;
    std::optional<std::string> jobToken;  // guarded by tokenMutex

    void HandOver(std::string token) {
        std::lock_guard<std::mutex> lock(tokenMutex);
        if (jobToken == token) return;
        jobToken = token;
        if (pop)
            pop->SetRefreshToken(std::move(token));
        else
            imap->SetRefreshToken(std::move(token));
    }

    // The provider replaced the refresh token: the job has it already.
    void Renewed(const TPopCheckResult& result) {
        if (!oauth || result.NewRefreshToken.empty()) return;
        std::lock_guard<std::mutex> lock(tokenMutex);
        jobToken = result.NewRefreshToken;
    }

    std::optional<TPopCheckResult> Watch(const std::shared_ptr<CancelToken>& token, int wakeFd) {
        std::optional<TPopCheckResult> update = imap->Watch(token, wakeFd);
        if (update) Renewed(*update);
        return update;
    }

    TPopCheckResult Run(const std::shared_ptr<CancelToken>& token) {
        const std::string& known = !failure.empty() ? failure : input.Failure;
        if (!known.empty()) {
            TPopCheckResult result;
            result.Error = known;
            result.Imap = imapAccount;
            return result;
        }
        TPopCheckResult result;
        if (oauth) HandOver(std::move(input.RefreshToken));
        input.RefreshToken.clear();
        if (imap) {
            imap->SetPassword(input.Password);
            result = imap->Run(token);
            // A push connection logs in again by itself after it was lost:
            // only then does the worker keep the password.
            if (!watches) imap->SetPassword({});
        } else {
            pop->SetPassword(input.Password);
            result = pop->Run(token);
            pop->SetPassword({});
        }
        Renewed(result);
        // The worker keeps no copy of the password between checks.
        input.Password.clear();
        return result;
    }
};

TCheckRunner::TCheckRunner(std::vector<TCheckSlot> accounts, TFinished finished, TPushed pushed,
                           QObject* parent)
    : QObject(parent),
      slots_(std::move(accounts)),
      finished_(std::move(finished)),
      pushed_(std::move(pushed)),
      results_(slots_.size()),
      pending_(slots_.size()) {
    using TEngine = TCheckEngine<TPopCheckResult>;
    std::vector<TEngine::TAccountWork> work;
    for (const TCheckSlot& slot : slots_) {
        auto job = std::make_shared<TSlotJob>(slot);
        jobs_.push_back(job);
        TEngine::TAccountWork w;
        w.job = [job](const std::shared_ptr<CancelToken>& token) { return job->Run(token); };
        if (job->watches)
            w.watch = [job](const std::shared_ptr<CancelToken>& token, int wakeFd) {
                return job->Watch(token, wakeFd);
            };
        work.push_back(std::move(w));
    }
    // On a worker's thread: the answer is queued to this object's thread; a
    // runner destroyed meanwhile joins the worker first, and Qt drops the
    // calls queued for it.
    engine_ = std::make_unique<TEngine>(
        std::move(work),
        [this](size_t slot, uint64_t check, TPopCheckResult&& result) {
            auto answer = std::make_shared<TPopCheckResult>(std::move(result));
            QMetaObject::invokeMethod(
                this, [this, slot, check, answer] { Take(slot, check, std::move(*answer)); },
                Qt::QueuedConnection);
        },
        [this](size_t slot, TPopCheckResult&& result) {
            auto update = std::make_shared<TPopCheckResult>(std::move(result));
            QMetaObject::invokeMethod(
                this, [this, slot, update] { TakePush(slot, std::move(*update)); }, Qt::QueuedConnection);
        });
}

void TCheckRunner::SetPush(bool on) {
    engine_->SetPush(on);
}

void TCheckRunner::Reconnect() {
    for (const std::shared_ptr<TSlotJob>& job : jobs_)
        if (job->imap) job->imap->Reconnect();
}

TCheckRunner::~TCheckRunner() {
    engine_.reset();
}

bool TCheckRunner::Start(std::vector<TSlotInput> inputs) {
    if (running_ || engine_->Running()) return false;
    if (inputs.size() != jobs_.size()) throw std::invalid_argument("One input per account");
    for (size_t n = 0; n < jobs_.size(); ++n) jobs_[n]->input = std::move(inputs[n]);
    if (jobs_.empty()) {
        running_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                running_ = false;
                if (finished_) finished_({});
            },
            Qt::QueuedConnection);
        return true;
    }
    if (!engine_->StartCheck()) return false;
    running_ = true;
    return true;
}

void TCheckRunner::SetRefreshToken(int slot, std::string token) {
    for (size_t n = 0; n < slots_.size(); ++n)
        if (slots_[n].Slot == slot && jobs_[n]->oauth) jobs_[n]->HandOver(std::move(token));
}

void TCheckRunner::Cancel() {
    engine_->CancelCheck();
}

void TCheckRunner::Take(size_t slot, uint64_t check, TPopCheckResult&& result) {
    // A worker's answers come in the order it gave them: an update it
    // pushed before this result is older than it.
    if (slot < pending_.size()) pending_[slot].reset();
    std::optional<std::vector<TPopCheckResult>> all = results_.Add(slot, check, std::move(result));
    if (!all) return;
    running_ = false;
    if (finished_) finished_(std::move(*all));
    // Updates pushed after their account had answered the check come after it.
    for (size_t n = 0; n < pending_.size(); ++n) {
        if (!pending_[n] || running_) continue;
        TPopCheckResult update = std::move(*pending_[n]);
        pending_[n].reset();
        if (pushed_) pushed_(n, std::move(update));
    }
}

// A running check takes an update in: it waits for the check to be applied.
void TCheckRunner::TakePush(size_t slot, TPopCheckResult&& result) {
    if (slot >= pending_.size()) return;
    if (running_) {
        pending_[slot] = std::move(result);
        return;
    }
    if (pushed_) pushed_(slot, std::move(result));
}

}  // namespace moltbell
