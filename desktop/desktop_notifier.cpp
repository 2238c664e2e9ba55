#include "desktop/desktop_notifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "desktop/session_bus.h"

namespace moltbell {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage NotifyCall(const QString& summary, const QString& body) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("email"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << QStringLiteral("Moltbell") << 0u << QStringLiteral("mail-unread") << summary << body << QStringList()
         << hints << -1;
    return call;
}

}  // namespace

QString NotificationBody(const QString& body, bool serverReadsMarkup) {
    return serverReadsMarkup ? body.toHtmlEscaped() : body;
}

TDBusNotifier::TDBusNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

void TDBusNotifier::Notify(const QString& summary, const QString& body) {
    if (!bus_) {
        if (!SessionBusAnnounced()) return;
        bus_ = QDBusConnection::sessionBus();
    }
    if (!bus_->isConnected()) return;
    // First ask whether the server reads markup, then send; both calls are
    // asynchronous, so a slow or missing service never holds up the widget.
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // Owned by the application until the answer comes, so that a question
    // still open when the program ends is released with it.
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(ask), QCoreApplication::instance());
    QDBusConnection bus = *bus_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [bus, summary, body](QDBusPendingCallWatcher* finished) mutable {
                         QDBusPendingReply<QStringList> reply = *finished;
                         finished->deleteLater();
                         if (reply.isError()) return;  // no notification service
                         const bool markup = reply.value().contains(QStringLiteral("body-markup"));
                         // Nothing waits for the notification's id: sent, not called,
                         // so no pending call outlives the program at exit.
                         bus.send(NotifyCall(summary, NotificationBody(body, markup)));
                     });
}

}  // namespace moltbell
