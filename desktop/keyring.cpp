#include "desktop/keyring.h"

#include <qt6keychain/keychain.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <QTimer>
#include <optional>

#include "desktop/keyring_reads.h"
#include "desktop/secret_service.h"
#include "desktop/session_bus.h"
#include "text/utf8.h"

namespace moltbell {

namespace {

constexpr int kCancelPollMs = 100;

// Waits on `loop` until `finished` (set by the caller's own connection,
// which also quits the loop), the deadline or a cancellation; false unless
// finished.
bool WaitNested(QEventLoop& loop, const bool& finished, int timeoutMs, const std::function<bool()>& cancelled,
                QEventLoop::ProcessEventsFlags flags) {
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled && cancelled()) loop.quit();
    });
    deadline.start(timeoutMs);
    poll.start(kCancelPollMs);
    if (!finished && !(cancelled && cancelled())) loop.exec(flags);
    return finished;
}

// Runs a job to its end on a nested event loop; false when it did not end in
// time or the wait was cancelled. A job left running deletes itself when it
// ends, since it cannot be stopped.
bool RunJob(QKeychain::Job* job, int timeoutMs, const std::function<bool()>& cancelled,
            QEventLoop::ProcessEventsFlags flags) {
    job->setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job->start();
    if (!WaitNested(loop, finished, timeoutMs, cancelled, flags)) {
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
        return false;
    }
    return true;
}

// A Secret Service call answered on a nested event loop, as a job is; no
// reply (an error message) when it did not come in time or was cancelled.
std::optional<QDBusMessage> CallSecretService(const QDBusMessage& call, int timeoutMs,
                                              const std::function<bool()>& cancelled,
                                              QEventLoop::ProcessEventsFlags flags) {
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, timeoutMs));
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    if (watcher.isFinished()) finished = true;
    if (!WaitNested(loop, finished, timeoutMs, cancelled, flags)) return std::nullopt;
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply;
}

}  // namespace

void TDesktopKeyring::Connect() {
    if (connected_) return;
    connected_ = true;
    // No bus, no keyring: nothing is asked (libdbus would start a bus).
    if (!SessionBusAnnounced()) {
        available_ = false;
        return;
    }
    ForgetKeyringConnection();
}

KeyringRead TDesktopKeyring::Read(const std::string& key, std::string& password) {
    password.clear();
    Connect();
    if (!available_) return KeyringRead::Unavailable;
    TKeyringReads reads({key}, TimeoutMs, MayPrompt);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&reads, &TKeyringReads::Finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    reads.Start();
    if (!WaitNested(loop, finished, TimeoutMs, Cancelled, WaitFlags)) {
        available_ = false;
        return KeyringRead::Unavailable;
    }
    if (reads.PromptRefused()) promptRefused_ = true;
    const TKeyringReads::Entry& entry = reads.Entries().front();
    if (entry.Read == KeyringRead::Unavailable) available_ = false;
    password = entry.Password;
    return entry.Read;
}

bool TDesktopKeyring::Write(const std::string& key, const std::string& password) {
    Connect();
    if (!available_) return false;
    auto* job = new QKeychain::WritePasswordJob(KeyringServiceName());
    job->setKey(KeyringKeyText(key));
    // Text where the password is UTF-8 (readable in the keyring's own
    // manager), bytes otherwise, so that every password comes back exactly.
    const QByteArray bytes(password.data(), qsizetype(password.size()));
    if (IsValidUtf8(password))
        job->setTextData(QString::fromUtf8(bytes));
    else
        job->setBinaryData(bytes);
    if (!RunJob(job, TimeoutMs, Cancelled, WaitFlags)) {
        available_ = false;
        return false;
    }
    const bool ok = job->error() == QKeychain::NoError;
    job->deleteLater();
    if (!ok) available_ = false;
    if (ok) Label(key);
    return ok;
}

bool TDesktopKeyring::Remove(const std::string& key) {
    Connect();
    if (!available_) return false;
    auto* job = new QKeychain::DeletePasswordJob(KeyringServiceName());
    job->setKey(KeyringKeyText(key));
    if (!RunJob(job, TimeoutMs, Cancelled, WaitFlags)) {
        available_ = false;
        return false;
    }
    const QKeychain::Error error = job->error();
    job->deleteLater();
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

// The entries under `key`, from the Secret Service itself: its search
// neither unlocks nor asks anything. No answer: nothing.
std::optional<SecretSearchResult> TDesktopKeyring::Search(const std::string& key) {
    const std::optional<QDBusMessage> reply =
        CallSecretService(SecretSearchCall(key), TimeoutMs, Cancelled, WaitFlags);
    if (!reply) return std::nullopt;
    return ReadSecretSearch(*reply);
}

// qtkeychain labels every entry with the service name alone; the keyring's
// own manager then lists a row of "Moltbell" entries no one can tell apart.
// The label names the account instead. A label that cannot be set leaves the
// stored password as it is.
void TDesktopKeyring::Label(const std::string& key) {
    const std::optional<SecretSearchResult> found = Search(key);
    if (!found) return;
    const QString label = QString::fromUtf8(EntryLabel(key));
    for (const QString& path : found->unlocked) {
        QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Set"));
        set << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label")
            << QVariant::fromValue(QDBusVariant(label));
        CallSecretService(set, TimeoutMs, Cancelled, WaitFlags);
    }
}

std::string EntryLabel(const std::string& key) {
    // "user@host:port": the port goes, the account stays.
    std::string account = key;
    const size_t colon = account.rfind(':');
    if (colon != std::string::npos && colon + 1 < account.size() &&
        account.find_first_not_of("0123456789", colon + 1) == std::string::npos)
        account.erase(colon);
    return std::string(kKeyringService) + ": " + account;
}

}  // namespace moltbell
