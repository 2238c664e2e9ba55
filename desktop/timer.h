#pragma once

// A timer with the enabled/interval pair the watcher's logic is written
// against: an interval of 0 (or less) never fires, and every change of
// either value starts the interval anew.

#include <QObject>
#include <QTimer>
#include <functional>

namespace moltbell {

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* parent = nullptr);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int Interval() const { return interval_; }
    void SetInterval(int milliseconds);
    // True while ticks will arrive: enabled with a positive interval.
    bool Running() const { return timer_.isActive(); }

    std::function<void()> OnTimer;

private:
    void Restart();

    QTimer timer_;
    bool enabled_ = false;
    int interval_ = 0;
};

}  // namespace moltbell
