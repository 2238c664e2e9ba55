/*
 * Starts test programs with fork and exec and follows them until they end. The parent keeps the
 * pid, and the child sets up its environment, standard streams and descriptors before exec.
 * Running polls waitpid without blocking and records the status once. Wait, Signal and the
 * destructor go through it, so a reaped pid is never signalled. RunCapture runs a shell command
 * and collects its output.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace moltbell::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           const std::string& logFile, int keepFd) {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The parent returns here; everything below runs only in the child.
    if (pid_ != 0) return;
    // A test that dies must not leave X servers behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (const std::string& entry : environment) {
        size_t equals = entry.find('=');
        std::string name = entry.substr(0, equals);
        std::string value = entry.substr(equals + 1);
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    // Standard output and error both append to one file.
    int out = open(logFile.empty() ? "/dev/null" : logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    // Closes inherited descriptors 3 to 1023 except `keepFd`.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd) close(fd);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if exec fails; _exit skips the parent's atexit handlers and copied stdio
    // buffers.
    _exit(127);
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        kill(pid_, SIGKILL);
        // Reaps the killed child, bounded at 10 s.
        Wait(10000);
    }
}

bool ChildProcess::Running() {
    if (ended_ || pid_ <= 0) return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    // Zero means still running; an error such as an already reaped pid also counts as ended, with
    // exitCode -1.
    if (done == 0) return true;
    ended_ = true;
    exited_ = done == pid_ && WIFEXITED(status);
    exitCode_ = exited_ ? WEXITSTATUS(status) : -1;
    return false;
}

bool ChildProcess::Wait(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void ChildProcess::Signal(int signal) {
    if (Running()) kill(pid_, signal);
}

std::string RunCapture(const std::string& commandLine, int* status) {
    std::string output;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int rc = pclose(pipe);
    // A child ended by a signal gives -1.
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

}  // namespace moltbell::test
