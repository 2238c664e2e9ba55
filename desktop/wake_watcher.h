#pragma once

// Tells when a check is worth making although no timer asked for it: the
// machine woke from suspend (logind's PrepareForSleep(false) on the system
// bus) or the network came back (a default route appears after a time
// without one, followed through the kernel's routing messages). Where
// neither can be watched it simply never raises OnWake. Without a system
// bus it makes no D-Bus call.

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace moltbell {

class RouteWatch;

class TWakeWatcher : public QObject {
    Q_OBJECT
public:
    // `bus` carries logind's signal: none means the system bus where one is
    // announced; tests give a private bus with a stand-in service named
    // "org.freedesktop.login1".
    explicit TWakeWatcher(std::optional<QDBusConnection> bus = std::nullopt, bool watchNetwork = true,
                          QObject* parent = nullptr);
    ~TWakeWatcher() override;

    std::function<void()> OnWake;

    // What the signals deliver; public so that a test can deliver them.
public slots:
    void HandlePrepareForSleep(bool goingToSleep);
    // Whether the machine has a way out now; coming back after a known
    // time without one raises OnWake.
    void HandleNetwork(bool online);

private:
    void StartNetworkWatch();
    void Raise();

    std::unique_ptr<RouteWatch> routes_;
    QSocketNotifier* routeNotifier_ = nullptr;
    // Routing messages come in bursts while an interface comes up: the
    // table is read once they have settled.
    QTimer settle_;
    std::optional<bool> online_;
};

}  // namespace moltbell
