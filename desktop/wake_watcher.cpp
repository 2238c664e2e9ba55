#include "desktop/wake_watcher.h"

#include <QTimer>

namespace moltbell {

namespace {

const QString kLogin1Service = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

TWakeWatcher::TWakeWatcher(QDBusConnection bus, bool watchNetwork, QObject* parent) : QObject(parent) {
    if (bus.isConnected())
        bus.connect(kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"), this,
                    SLOT(HandlePrepareForSleep(bool)));
    // The network backend is a plugin; loading it waits until the widget
    // is up.
    if (watchNetwork) QTimer::singleShot(0, this, &TWakeWatcher::StartNetworkWatch);
}

void TWakeWatcher::StartNetworkWatch() {
    if (!QNetworkInformation::loadDefaultBackend()) return;
    QNetworkInformation* info = QNetworkInformation::instance();
    if (info == nullptr) return;
    reachability_ = info->reachability();
    connect(info, &QNetworkInformation::reachabilityChanged, this, &TWakeWatcher::HandleReachability);
}

void TWakeWatcher::HandlePrepareForSleep(bool goingToSleep) {
    if (!goingToSleep) Raise();
}

void TWakeWatcher::HandleReachability(QNetworkInformation::Reachability reachability) {
    const bool cameBack = reachability == QNetworkInformation::Reachability::Online &&
                          reachability_ != QNetworkInformation::Reachability::Online &&
                          reachability_ != QNetworkInformation::Reachability::Unknown;
    reachability_ = reachability;
    if (cameBack) Raise();
}

void TWakeWatcher::Raise() {
    if (OnWake) OnWake();
}

}  // namespace moltbell
