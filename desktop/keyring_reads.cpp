#include "desktop/keyring_reads.h"

#include <qt6keychain/keychain.h>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <optional>

#include "desktop/secret_service.h"
#include "desktop/session_bus.h"

namespace moltbell {

TKeyringReads::TKeyringReads(std::vector<std::string> keys, int timeoutMs, bool mayPrompt)
    : keys_(std::move(keys)), entries_(keys_.size()), timeoutMs_(timeoutMs), mayPrompt_(mayPrompt) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &TKeyringReads::GiveUp);
}

TKeyringReads::~TKeyringReads() {
    DropRequests();
}

void TKeyringReads::Start() {
    if (started_) return;
    started_ = true;
    // No bus, no keyring: nothing is asked (libdbus would start a bus).
    if (keys_.empty() || !SessionBusAnnounced()) {
        QMetaObject::invokeMethod(this, &TKeyringReads::GiveUp, Qt::QueuedConnection);
        return;
    }
    deadline_.start(timeoutMs_);
    Begin(mayPrompt_ ? Step::Read : Step::LockCheck);
}

void TKeyringReads::Cancel() {
    DropRequests();
    deadline_.stop();
    done_ = true;
}

void TKeyringReads::Begin(Step step) {
    const std::string& key = keys_[current_];
    switch (step) {
        case Step::LockCheck:
        case Step::ConfirmMissing:
            Ask(SecretSearchCall(key), step);
            return;
        case Step::Collection:
            Ask(DefaultCollectionCall(), step);
            return;
        case Step::Read: {
            auto* job = new QKeychain::ReadPasswordJob(KeyringServiceName());
            job->setAutoDelete(false);
            job->setKey(KeyringKeyText(key));
            job_ = job;
            connect(job, &QKeychain::Job::finished, this, &TKeyringReads::ReadAnswered);
            job->start();
            return;
        }
    }
}

void TKeyringReads::Ask(const QDBusMessage& call, Step step) {
    call_ =
        std::make_unique<QDBusPendingCallWatcher>(QDBusConnection::sessionBus().asyncCall(call, timeoutMs_));
    // A call answered already is announced from the event loop as well.
    connect(call_.get(), &QDBusPendingCallWatcher::finished, this, [this, step] {
        QDBusPendingCallWatcher* watcher = call_.release();
        const QDBusMessage reply = watcher->reply();
        watcher->deleteLater();
        Answered(step, reply);
    });
}

void TKeyringReads::Answered(Step step, const QDBusMessage& reply) {
    switch (step) {
        case Step::LockCheck: {
            // The lookup that reads an entry would ask to unlock a locked one:
            // it is not made for one.
            const std::optional<SecretSearchResult> found = ReadSecretSearch(reply);
            if (!found || found->locked) return GiveUp();
            return Begin(Step::Read);
        }
        case Step::ConfirmMissing: {
            // qtkeychain reports an entry of a locked keyring as missing. Still
            // locked after its lookup, which unlocks what it finds with a
            // prompt: the user dismissed the prompt.
            const std::optional<SecretSearchResult> found = ReadSecretSearch(reply);
            if (found && found->locked) promptRefused_ = true;
            if (!found || found->locked) return GiveUp();
            return Begin(Step::Collection);
        }
        case Step::Collection:
            // A keyring with nowhere to keep passwords finds nothing because it
            // holds nothing: that is no "missing".
            if (!HasDefaultCollection(reply)) return GiveUp();
            return Settle(KeyringRead::Missing);
        case Step::Read:
            return;
    }
}

void TKeyringReads::ReadAnswered() {
    QKeychain::Job* job = job_;
    job_ = nullptr;
    if (job == nullptr) return;
    const QKeychain::Error error = job->error();
    const QByteArray data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
    job->deleteLater();
    switch (error) {
        case QKeychain::NoError:
            return Settle(KeyringRead::Found, std::string(data.constData(), size_t(data.size())));
        case QKeychain::EntryNotFound:
            return Begin(Step::ConfirmMissing);
        case QKeychain::AccessDeniedByUser:
            // A keyring that asks the user says no (KWallet).
            promptRefused_ = true;
            return GiveUp();
        default:
            return GiveUp();
    }
}

void TKeyringReads::Settle(KeyringRead read, std::string password) {
    entries_[current_] = Entry{read, std::move(password)};
    if (++current_ == keys_.size()) return Finish();
    Begin(mayPrompt_ ? Step::Read : Step::LockCheck);
}

// The keyring is unavailable: so is every entry not read yet.
void TKeyringReads::GiveUp() {
    DropRequests();
    Finish();
}

void TKeyringReads::Finish() {
    if (done_) return;
    done_ = true;
    deadline_.stop();
    emit Finished();
}

void TKeyringReads::DropRequests() {
    if (job_) {
        // A job cannot be stopped: it is left to end, and to delete itself.
        disconnect(job_, nullptr, this, nullptr);
        job_->setAutoDelete(true);
        job_ = nullptr;
    }
    call_.reset();
}

}  // namespace moltbell
