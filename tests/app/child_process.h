#pragma once

// Programs the end-to-end test starts: an X server, a window manager, the
// widget itself, and the X tools that drive and photograph it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace moltbell::test {

class ChildProcess {
public:
    // Starts `argv` with the current environment plus `environment`
    // ("NAME=value"; "NAME=" removes NAME). Output goes to `logFile` when
    // given. `keepFd` stays open in the child (for -displayfd).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                 const std::string& logFile = {}, int keepFd = -1);
    // Kills the process (SIGKILL) if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool Running();
    // Waits at most `timeoutMs` for the end; true when it ended. The status
    // is in exitCode() / signalled().
    bool Wait(int timeoutMs);
    int exitCode() const { return exitCode_; }
    bool exitedNormally() const { return exited_; }
    void Signal(int signal);

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    bool exited_ = false;
    int exitCode_ = -1;
};

// Runs a command line through /bin/sh and gives its standard output; the
// exit status goes to `status` when given.
std::string RunCapture(const std::string& commandLine, int* status = nullptr);

}  // namespace moltbell::test
