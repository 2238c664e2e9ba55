#include "desktop/timer.h"

namespace moltbell {

TTimer::TTimer(QObject* parent) : QObject(parent) {
    // Minute-long intervals need no millisecond precision; a coarse timer
    // lets the system batch wake-ups while the widget idles.
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer) OnTimer();
    });
}

void TTimer::SetEnabled(bool enabled) {
    enabled_ = enabled;
    Restart();
}

void TTimer::SetInterval(int milliseconds) {
    interval_ = milliseconds;
    Restart();
}

void TTimer::Restart() {
    timer_.stop();
    if (enabled_ && interval_ > 0) timer_.start(interval_);
}

}  // namespace moltbell
