#include "desktop/desktop_notifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <utility>

#include "desktop/session_bus.h"

namespace moltbell {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notification itself runs.
const QString kDefaultAction = QStringLiteral("default");

}  // namespace

// Per kind: the id of the notification shown last, and a notification that
// waits while the one before it is still on its way (its id, which the new
// one replaces, is not known yet). Shared with the calls in flight, which
// may answer after the notifier is gone.
struct TDBusNotifier::State {
    struct Text {
        QString summary, body, openLabel;
    };
    std::array<uint32_t, kNotificationKinds> shown{};
    std::array<bool, kNotificationKinds> sending{};
    std::array<std::optional<Text>, kNotificationKinds> waiting;
};

// Receives the service's ActionInvoked signal (QtDBus delivers signals to
// slots only).
class TActionListener : public QObject {
    Q_OBJECT
public:
    explicit TActionListener(TDBusNotifier& owner) : owner_(owner) {}

public Q_SLOTS:
    void Invoked(uint id, const QString& actionKey) { owner_.ActionInvoked(id, actionKey); }

private:
    TDBusNotifier& owner_;
};

namespace {

using State = TDBusNotifier::State;

QDBusMessage NotifyCall(uint32_t replaces, const State::Text& text, bool markup) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("email"));
    // Actions come in pairs of key and caption.
    const QStringList actions = {kDefaultAction, text.openLabel};
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << QStringLiteral("Moltbell") << replaces << QStringLiteral("mail-unread") << text.summary
         << NotificationBody(text.body, markup) << actions << hints << -1;
    return call;
}

// Calls asynchronously; the watcher is owned by the application until the
// answer comes, so that a call still open when the program ends is released
// with it. A slow or missing service never holds up the widget.
template <typename Answer>
void CallAsync(const QDBusConnection& bus, const QDBusMessage& call, Answer answer) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [answer = std::move(answer)](QDBusPendingCallWatcher* finished) mutable {
                         finished->deleteLater();
                         answer(*finished);
                     });
}

void Send(const QDBusConnection& bus, const std::shared_ptr<State>& state, size_t kind, State::Text text) {
    state->sending[kind] = true;
    // First ask whether the server reads markup (it may have been replaced
    // since the last notification), then send.
    QDBusMessage ask =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    CallAsync(bus, ask, [bus, state, kind, text](QDBusPendingCallWatcher& asked) {
        QDBusPendingReply<QStringList> capabilities = asked;
        if (capabilities.isError()) {  // no notification service
            state->sending[kind] = false;
            state->waiting[kind].reset();
            return;
        }
        const bool markup = capabilities.value().contains(QStringLiteral("body-markup"));
        CallAsync(bus, NotifyCall(state->shown[kind], text, markup),
                  [bus, state, kind](QDBusPendingCallWatcher& sent) {
                      QDBusPendingReply<uint> id = sent;
                      if (!id.isError()) state->shown[kind] = id.value();
                      state->sending[kind] = false;
                      if (std::optional<State::Text> next = std::exchange(state->waiting[kind], std::nullopt))
                          Send(bus, state, kind, std::move(*next));
                  });
    });
}

}  // namespace

QString NotificationBody(const QString& body, bool serverReadsMarkup) {
    return serverReadsMarkup ? body.toHtmlEscaped() : body;
}

TDBusNotifier::TDBusNotifier()
    : state_(std::make_shared<State>()), listener_(std::make_unique<TActionListener>(*this)) {}

TDBusNotifier::TDBusNotifier(QDBusConnection bus) : TDBusNotifier() {
    bus_ = std::move(bus);
}

TDBusNotifier::~TDBusNotifier() = default;

bool TDBusNotifier::Connect() {
    if (!bus_) {
        if (!SessionBusAnnounced()) return false;
        bus_ = QDBusConnection::sessionBus();
    }
    if (!bus_->isConnected()) return false;
    if (!listening_) {
        // From the service only: another client cannot open the mail program.
        listening_ = bus_->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"),
                                   listener_.get(), SLOT(Invoked(uint, QString)));
    }
    return true;
}

void TDBusNotifier::Notify(NotificationKind kind, const QString& summary, const QString& body) {
    if (!Connect()) return;
    const size_t k = size_t(kind);
    State::Text text{summary, body, OpenLabel};
    if (state_->sending[k]) {
        // Only the newest waits.
        state_->waiting[k] = std::move(text);
        return;
    }
    Send(*bus_, state_, k, std::move(text));
}

void TDBusNotifier::ActionInvoked(uint32_t id, const QString& actionKey) {
    if (id == 0 || actionKey != kDefaultAction || !OnOpen) return;
    for (uint32_t shown : state_->shown)
        if (shown == id) {
            OnOpen();
            return;
        }
}

}  // namespace moltbell

#include "desktop_notifier.moc"
