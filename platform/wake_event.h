#pragma once

// A wake-up one thread gives another that waits in poll(2) on sockets: the
// waiting thread adds Fd() to its poll set and returns when it is readable.
// Signals do not pile up: one Drain() takes them all. Signal() and Drain()
// may come from any thread.

namespace moltbell {

class TWakeEvent {
public:
    // Throws ESocketError when the system has no descriptor left.
    TWakeEvent();
    ~TWakeEvent();
    TWakeEvent(const TWakeEvent&) = delete;
    TWakeEvent& operator=(const TWakeEvent&) = delete;

    int Fd() const { return fd_; }
    void Signal();
    // Clears the signals given so far; true when there was one.
    bool Drain();
    // Whether a signal waits, without clearing it.
    bool Signalled() const;

private:
    int fd_;
};

}  // namespace moltbell
