/*
 * Turns SIGTERM and SIGINT into a call on the Qt event loop through a self-pipe. The handler
 * writes one byte, a socket notifier on the read end wakes the loop, and Drain empties the pipe
 * before calling back. The pipe is process-wide and created once; the destructor only restores the
 * default signal actions.
 */
#include "desktop/signal_bridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <cerrno>

namespace moltbell {

namespace {

int gPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
    int saved = errno;
    char byte = 1;
    // Async-signal-safe; a full pipe already holds a pending wake-up.
    [[maybe_unused]] ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TSignalBridge::TSignalBridge(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    // A pipe that cannot be made leaves no notifier and no handlers, so the signals keep their
    // default action.
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TSignalBridge::Drain);
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TSignalBridge::~TSignalBridge() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

void TSignalBridge::Drain() {
    char buffer[64];
    // Non-blocking reads empty the pipe until read fails with EAGAIN; bytes from signals that came
    // before the loop woke are all taken here, then the callback runs once.
    while (::read(gPipe[0], buffer, sizeof buffer) > 0) {
    }
    if (onSignal_) onSignal_();
}

}  // namespace moltbell
