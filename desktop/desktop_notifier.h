#pragma once

// Desktop notifications: the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Without a session bus
// or without a service on it, a notification is dropped quietly; nothing
// waits for the service.

#include <QDBusConnection>
#include <QString>
#include <optional>

namespace moltbell {

class TDesktopNotifier {
public:
    virtual ~TDesktopNotifier() = default;
    // `summary` and `body` are plain text; the body may hold several lines.
    virtual void Notify(const QString& summary, const QString& body) = 0;
};

class TDBusNotifier : public TDesktopNotifier {
public:
    // The session bus, connected at the first notification and only where
    // one is announced (desktop/session_bus.h).
    TDBusNotifier() = default;
    explicit TDBusNotifier(QDBusConnection bus);

    void Notify(const QString& summary, const QString& body) override;

private:
    std::optional<QDBusConnection> bus_;
};

// The body as the service wants it: servers that announce "body-markup"
// read a subset of HTML, so text from a mail ("<b>", "&") is escaped for
// them and sent as it is to the others.
QString NotificationBody(const QString& body, bool serverReadsMarkup);

}  // namespace moltbell
