/*
 * Builds the wake-up on a non-blocking eventfd whose counter sums the signals: Signal adds one,
 * Drain reads and zeroes the counter, and Signalled polls without reading.
 */
#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/socket_error.h"

namespace moltbell {

// Non-blocking, so that Drain on a zero counter returns at once instead of waiting.
TWakeEvent::TWakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw ESocketError("No wake-up descriptor");
}

TWakeEvent::~TWakeEvent() {
    ::close(fd_);
}

void TWakeEvent::Signal() {
    const uint64_t one = 1;
    // Full (2^64 - 2 signals pending) still wakes the waiter: nothing lost.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool TWakeEvent::Drain() {
    uint64_t count = 0;
    ssize_t n;
    while ((n = ::read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    // With no signal, read fails with EAGAIN and the result is false.
    return n == static_cast<ssize_t>(sizeof count) && count > 0;
}

bool TWakeEvent::Signalled() const {
    pollfd p{fd_, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return n > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace moltbell
