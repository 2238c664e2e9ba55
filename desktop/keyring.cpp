#include "desktop/keyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QLibrary>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "text/utf8.h"

namespace moltbell {

namespace {

constexpr int kCancelPollMs = 100;

QString ServiceName() { return QString::fromLatin1(kKeyringService.data(), qsizetype(kKeyringService.size())); }

QString KeyText(const std::string& key) { return QString::fromUtf8(key.data(), qsizetype(key.size())); }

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
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled && cancelled()) loop.quit();
    });
    job->start();
    deadline.start(timeoutMs);
    poll.start(kCancelPollMs);
    if (!finished) loop.exec(flags);
    if (!finished) {
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
    }
    return finished;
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
    ForgetKeyringConnection();
}

KeyringRead TDesktopKeyring::Read(const std::string& key, std::string& password) {
    password.clear();
    if (!available_) return KeyringRead::Unavailable;
    Connect();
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
    available_ = false;
    return KeyringRead::Unavailable;
}

bool TDesktopKeyring::Write(const std::string& key, const std::string& password) {
    if (!available_) return false;
    Connect();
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
    return ok;
}

bool TDesktopKeyring::Remove(const std::string& key) {
    if (!available_) return false;
    Connect();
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

// Asks the Secret Service whether an entry exists under `key` that is locked.
// No answer counts as locked: only a keyring that says so means "missing".
bool TDesktopKeyring::EntryIsLocked(const std::string& key) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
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
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, TimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        available_ = false;
        return true;
    }
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    if (!locked.isEmpty()) available_ = false;
    return !locked.isEmpty();
}

}  // namespace moltbell
