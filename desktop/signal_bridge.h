#pragma once

// SIGTERM and SIGINT reach the Qt event loop as an ordinary event, so that
// the program ends the way "Exit" ends it (settings flushed, lock released,
// exit code 0). The handler only writes a byte to a pipe; everything else
// runs on the user-interface thread.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace moltbell {

class TSignalBridge : public QObject {
    Q_OBJECT
public:
    // `onSignal` runs on the event loop for each SIGTERM or SIGINT.
    explicit TSignalBridge(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TSignalBridge() override;

private:
    void Drain();

    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace moltbell
