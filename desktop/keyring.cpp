#include "desktop/keyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLibrary>
#include <QPointer>
#include <QTimer>
#include <optional>
#include <qt6keychain/keychain.h>

#include "desktop/session_bus.h"
#include "text/utf8.h"

namespace moltbell {

namespace {

constexpr int kCancelPollMs = 100;

QString ServiceName() { return QString::fromLatin1(kKeyringService.data(), qsizetype(kKeyringService.size())); }

QString KeyText(const std::string& key) { return QString::fromUtf8(key.data(), qsizetype(key.size())); }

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

QDBusMessage ServiceCall(const QString& interface, const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                          QStringLiteral("/org/freedesktop/secrets"), interface, method);
}

// libsecret (which qtkeychain loads) keeps one connection to the keyring for
// the whole process, and after the keyring daemon restarts that connection
// names a session that no longer exists: every request would fail until the
// program restarts. Dropping it makes the next request connect afresh.
void ForgetKeyringConnection() {
    using Disconnect = void (*)();
    static const auto disconnect = reinterpret_cast<Disconnect>(QLibrary::resolve(QStringLiteral("secret-1"), 0, "secret_service_disconnect"));
    if (disconnect != nullptr) disconnect();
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
    if (!MayPrompt) {
        // The lookup below would ask to unlock a locked entry: it is not
        // made for one.
        const std::optional<Found> found = Search(key);
        if (!found || found->locked) {
            available_ = false;
            return KeyringRead::Unavailable;
        }
    }
    auto* job = new QKeychain::ReadPasswordJob(ServiceName());
    job->setKey(KeyText(key));
    QPointer<QKeychain::ReadPasswordJob> guard(job);
    if (!RunJob(job, TimeoutMs, Cancelled, WaitFlags)) {
        available_ = false;
        return KeyringRead::Unavailable;
    }
    const QKeychain::Error error = job->error();
    const QByteArray data = job->binaryData();
    job->deleteLater();
    if (error == QKeychain::NoError) {
        password.assign(data.constData(), size_t(data.size()));
        return KeyringRead::Found;
    }
    if (error == QKeychain::EntryNotFound && !EntryIsLocked(key)) return available_ ? KeyringRead::Missing : KeyringRead::Unavailable;
    // A keyring that asks the user says no (KWallet) or leaves the entry
    // locked (the Secret Service: the lookup unlocks what it finds, with a
    // prompt whose "Cancel" ends it as dismissed).
    if (error == QKeychain::AccessDeniedByUser || lockedAfterLookup_) promptRefused_ = true;
    lockedAfterLookup_ = false;
    available_ = false;
    return KeyringRead::Unavailable;
}

bool TDesktopKeyring::Write(const std::string& key, const std::string& password) {
    Connect();
    if (!available_) return false;
    auto* job = new QKeychain::WritePasswordJob(ServiceName());
    job->setKey(KeyText(key));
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
    auto* job = new QKeychain::DeletePasswordJob(ServiceName());
    job->setKey(KeyText(key));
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
std::optional<TDesktopKeyring::Found> TDesktopKeyring::Search(const std::string& key) {
    QDBusMessage search =
        ServiceCall(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    using Attributes = QMap<QString, QString>;
    static const bool registered = [] {
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    (void)registered;
    Attributes attributes;
    attributes.insert(QStringLiteral("user"), KeyText(key));
    attributes.insert(QStringLiteral("server"), ServiceName());
    search << QVariant::fromValue(attributes);
    const std::optional<QDBusMessage> reply = CallSecretService(search, TimeoutMs, Cancelled, WaitFlags);
    if (!reply || reply->arguments().size() != 2) return std::nullopt;
    Found found;
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(reply->arguments().at(0)))
        found.unlocked.push_back(path.path());
    found.locked = !qdbus_cast<QList<QDBusObjectPath>>(reply->arguments().at(1)).isEmpty();
    return found;
}

// Asks the Secret Service whether an entry exists under `key` that is locked,
// and whether it has a collection to keep passwords in at all (its "default"
// alias; a keyring without a login keyring has none, and finds nothing
// because it holds nothing). No answer counts as locked: only a keyring that
// says so means "missing".
bool TDesktopKeyring::EntryIsLocked(const std::string& key) {
    const std::optional<Found> found = Search(key);
    if (!found || found->locked) {
        lockedAfterLookup_ = found.has_value();
        available_ = false;
        return true;
    }
    QDBusMessage alias =
        ServiceCall(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const std::optional<QDBusMessage> store = CallSecretService(alias, TimeoutMs, Cancelled, WaitFlags);
    if (!store || store->arguments().size() != 1 ||
        qdbus_cast<QDBusObjectPath>(store->arguments().at(0)).path() == QStringLiteral("/")) {
        available_ = false;
        return true;
    }
    return false;
}

// qtkeychain labels every entry with the service name alone; the keyring's
// own manager then lists a row of "Moltbell" entries no one can tell apart.
// The label names the account instead. A label that cannot be set leaves the
// stored password as it is.
void TDesktopKeyring::Label(const std::string& key) {
    const std::optional<Found> found = Search(key);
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
