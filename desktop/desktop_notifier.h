#pragma once

// Desktop notifications: the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Without a session bus
// or without a service on it, a notification is dropped quietly; nothing
// waits for the service.

#include <QDBusConnection>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace moltbell {

// Each kind shows at most one notification: a new one replaces the one
// before it while that is still shown, instead of piling up.
enum class NotificationKind { NewMail, Failure, Recovered };
inline constexpr size_t kNotificationKinds = 3;

class TDesktopNotifier {
public:
    virtual ~TDesktopNotifier() = default;
    // `summary` and `body` are plain text; the body may hold several lines.
    virtual void Notify(NotificationKind kind, const QString& summary, const QString& body) = 0;

    // The caption of the notifications' default action (a click on one).
    QString OpenLabel = QStringLiteral("Open");
    // Called when the user chose the default action of one of the program's
    // notifications.
    std::function<void()> OnOpen;
};

class TActionListener;

class TDBusNotifier : public TDesktopNotifier {
public:
    // The session bus, connected at the first notification and only where
    // one is announced (desktop/session_bus.h).
    TDBusNotifier();
    explicit TDBusNotifier(QDBusConnection bus);
    ~TDBusNotifier() override;

    void Notify(NotificationKind kind, const QString& summary, const QString& body) override;

    // What the server sent back (ActionInvoked): the default action of one
    // of this notifier's notifications runs OnOpen.
    void ActionInvoked(uint32_t id, const QString& actionKey);

    struct State;

private:
    bool Connect();
    std::optional<QDBusConnection> bus_;
    bool listening_ = false;
    std::shared_ptr<State> state_;
    std::unique_ptr<TActionListener> listener_;
};

// The body as the service wants it: servers that announce "body-markup"
// read a subset of HTML, so text from a mail ("<b>", "&") is escaped for
// them and sent as it is to the others.
QString NotificationBody(const QString& body, bool serverReadsMarkup);

}  // namespace moltbell
