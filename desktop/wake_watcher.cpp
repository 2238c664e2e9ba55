/*
 * Raises OnWake from two sources: logind's PrepareForSleep signal on a D-Bus connection, and
 * routing-table changes read from a RouteWatch socket. Route notifications restart a single-shot
 * settle timer. Only after 500 ms without new notifications is the default route looked up and
 * passed to HandleNetwork, which compares it with the last state it knows.
 */
#include "desktop/wake_watcher.h"

#include <QSocketNotifier>

#include "desktop/session_bus.h"
#include "platform/route_watch.h"

namespace moltbell {

namespace {

const QString kLogin1Service = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kRouteSettleMs = 500;

}  // namespace

TWakeWatcher::TWakeWatcher(std::optional<QDBusConnection> bus, bool watchNetwork, QObject* parent)
    : QObject(parent) {
    // The system bus is opened only where one is announced; a bus that is not connected subscribes
    // to nothing.
    if (!bus && SystemBusAnnounced()) bus = QDBusConnection::systemBus();
    if (bus && bus->isConnected())
        bus->connect(kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"), this,
                     SLOT(HandlePrepareForSleep(bool)));
    if (watchNetwork) StartNetworkWatch();
}

TWakeWatcher::~TWakeWatcher() = default;

void TWakeWatcher::StartNetworkWatch() {
    routes_ = std::make_unique<RouteWatch>();
    // An invalid route socket leaves no notifier and online_ empty, so nothing here ever calls
    // HandleNetwork.
    if (!routes_->Valid()) return;
    settle_.setSingleShot(true);
    settle_.setInterval(kRouteSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { HandleNetwork(MachineHasDefaultRoute()); });
    routeNotifier_ = new QSocketNotifier(routes_->fd(), QSocketNotifier::Read, this);
    connect(routeNotifier_, &QSocketNotifier::activated, this, [this] {
        routes_->Drain();
        settle_.start();
    });
    // The state at start is the baseline; without it the first change from offline to online could
    // not be told.
    online_ = MachineHasDefaultRoute();
}

void TWakeWatcher::HandlePrepareForSleep(bool goingToSleep) {
    if (!goingToSleep) Raise();
}

void TWakeWatcher::HandleNetwork(bool online) {
    // Raises only when a known offline state turns online: unknown then online, or online then
    // online, raises nothing, but the new state is stored either way.
    const bool cameBack = online && online_.has_value() && !*online_;
    online_ = online;
    if (cameBack) Raise();
}

void TWakeWatcher::Raise() {
    if (OnWake) OnWake();
}

}  // namespace moltbell
