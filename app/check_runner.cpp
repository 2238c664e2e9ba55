#include "app/check_runner.h"

#include <QMetaObject>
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

// Why the slot may not contact anyone, or empty. OAuth2 sign-in has no
// token to log in with here: such an account waits for its sign-in rather
// than send its password.
std::string SettingsFailure(const AccountOptions& options) {
    std::string error = AccountOptionsError(options);
    if (error.empty() && options.Auth == SignInMethod::OAuth2) error = std::string(kSignInRequiredError);
    return error;
}

}  // namespace

// A worker's job and what the window's thread hands it for the next check.
// The input is written only while the worker sleeps, before the engine wakes
// it; the engine's lock orders the write before the worker's read.
struct TCheckRunner::TSlotJob {
    explicit TSlotJob(const TCheckSlot& slot) : failure(SettingsFailure(slot.Options)) {
        imapAccount = slot.Options.Protocol == MailProtocol::Imap;
        if (!failure.empty()) return;
        if (imapAccount)
            imap = std::make_unique<TImapCheckJob>(ImapAccountOf(slot));
        else
            pop = std::make_unique<TPopCheckJob>(slot.Account);
    }
    std::string failure;  // the settings keep it from contacting anyone
    bool imapAccount = false;
    std::unique_ptr<TPopCheckJob> pop;
    std::unique_ptr<TImapCheckJob> imap;
    TSlotInput input;

    TPopCheckResult Run(const std::shared_ptr<CancelToken>& token) {
        const std::string& known = !failure.empty() ? failure : input.Failure;
        if (!known.empty()) {
            TPopCheckResult result;
            result.Error = known;
            result.Imap = imapAccount;
            return result;
        }
        TPopCheckResult result;
        if (imap) {
            imap->SetPassword(input.Password);
            result = imap->Run(token);
            imap->SetPassword({});
        } else {
            pop->SetPassword(input.Password);
            result = pop->Run(token);
            pop->SetPassword({});
        }
        // The worker keeps no copy of the password between checks.
        input.Password.clear();
        return result;
    }
};

TCheckRunner::TCheckRunner(std::vector<TCheckSlot> accounts, TFinished finished, QObject* parent)
    : QObject(parent), slots_(std::move(accounts)), finished_(std::move(finished)), results_(slots_.size()) {
    std::vector<TCheckEngine<TPopCheckResult>::TJob> jobs;
    for (const TCheckSlot& slot : slots_) {
        auto job = std::make_shared<TSlotJob>(slot);
        jobs_.push_back(job);
        jobs.push_back([job](const std::shared_ptr<CancelToken>& token) { return job->Run(token); });
    }
    // On a worker's thread: the answer is queued to this object's thread; a
    // runner destroyed meanwhile joins the worker first, and Qt drops the
    // calls queued for it.
    engine_ = std::make_unique<TCheckEngine<TPopCheckResult>>(
        std::move(jobs), [this](size_t slot, uint64_t check, TPopCheckResult&& result) {
            auto answer = std::make_shared<TPopCheckResult>(std::move(result));
            QMetaObject::invokeMethod(
                this, [this, slot, check, answer] { Take(slot, check, std::move(*answer)); },
                Qt::QueuedConnection);
        });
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

void TCheckRunner::Cancel() {
    engine_->CancelCheck();
}

void TCheckRunner::Take(size_t slot, uint64_t check, TPopCheckResult&& result) {
    std::optional<std::vector<TPopCheckResult>> all = results_.Add(slot, check, std::move(result));
    if (!all) return;
    running_ = false;
    if (finished_) finished_(std::move(*all));
}

}  // namespace moltbell
