#pragma once

// Tells when a check is worth making although no timer asked for it: the
// machine woke from suspend (logind's PrepareForSleep(false) on the system
// bus) or the network came back (QNetworkInformation reports Online after
// anything else). Where neither service exists (no logind, no network
// backend) it simply never raises OnWake.

#include <QDBusConnection>
#include <QNetworkInformation>
#include <QObject>
#include <functional>

namespace moltbell {

class TWakeWatcher : public QObject {
    Q_OBJECT
public:
    // `bus` carries logind's signal: the system bus, or in tests a private
    // bus with a stand-in service named "org.freedesktop.login1".
    explicit TWakeWatcher(QDBusConnection bus = QDBusConnection::systemBus(), bool watchNetwork = true,
                          QObject* parent = nullptr);

    std::function<void()> OnWake;

    // What the signals deliver; public so that a test can deliver them.
public slots:
    void HandlePrepareForSleep(bool goingToSleep);
    void HandleReachability(QNetworkInformation::Reachability reachability);

private:
    void StartNetworkWatch();
    void Raise();

    QNetworkInformation::Reachability reachability_ = QNetworkInformation::Reachability::Unknown;
};

}  // namespace moltbell
