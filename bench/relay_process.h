#pragma once

// The bench's latency relay (latency_relay.cpp) run as a child process in
// front of a loopback server: every byte is held back by a fixed delay in
// each direction, so a client sees a round trip of twice that delay. The
// relay reports on a pipe; it is ended with the object.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace moltbell::bench {

class LatencyRelay {
public:
    // `relay` is the latency_relay executable; it serves one connection at
    // a time for at most `lifetimeS` seconds.
    LatencyRelay(const char* relay, int target, int delayMs, int lifetimeS = 600) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::string port = std::to_string(target), delay = std::to_string(delayMs),
                        lifetime = std::to_string(lifetimeS);
            execl(relay, "latency_relay", port.c_str(), delay.c_str(), lifetime.c_str(), nullptr);
            _exit(127);
        }
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
        if (out_ == nullptr) close(fds[0]);
        if (out_ == nullptr || std::fscanf(out_, "%d", &port_) != 1) {
            Stop();
            throw std::runtime_error("relay");
        }
    }
    ~LatencyRelay() { Stop(); }
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    int Port() const { return port_; }
    // The turns of the connection that ended last: how many times the
    // client sent again after the server had answered, the greeting counted.
    int Turns() {
        int turns = -1;
        if (std::fscanf(out_, " turns %d", &turns) != 1) throw std::runtime_error("relay report");
        return turns;
    }

private:
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ != nullptr) {
            fclose(out_);
            out_ = nullptr;
        }
    }

    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int port_ = 0;
};

}  // namespace moltbell::bench
