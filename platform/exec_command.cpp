/*
 * Splits a configured command line into words and runs the program through posix_spawnp in a
 * process group of its own, capturing its standard output through a pipe. RunCommand first drains
 * the pipe in poll slices of at most 50 ms, checking the cancel token and the deadline between
 * slices. Only once the output reaches end of file does it poll waitpid for the exit, within the
 * same deadline. Any early stop kills the whole group and reaps it, and every outcome but Success
 * comes back with its output emptied.
 */
#include "platform/exec_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cancel_token.h"

extern char** environ;

namespace moltbell {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

using Clock = std::chrono::steady_clock;

// Ends the command and everything it started, and reaps it.
void KillGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    // Retried on EINTR so that the child is always reaped and leaves no zombie behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Scans word by word; a quoted part may sit inside a word, so a"b c"d gives the single word ab cd,
// and a backslash outside quotes is kept as an ordinary byte.
std::optional<std::vector<std::string>> SplitExecLine(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::string word;
        while (i < line.size() && !IsBlank(line[i])) {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            ++i;  // a quoted part, which may hold blanks
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i >= line.size()) return std::nullopt;
                    char next = line[i++];
                    if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
                    word += next;
                    continue;
                }
                word += c;
            }
            if (!closed) return std::nullopt;
        }
        words.push_back(std::move(word));
    }
    return words;
}

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
    CommandResult result;
    // With no program name, the default result (Failed, exit status -1) comes back without
    // anything being spawned.
    if (argv.empty() || argv[0].empty()) return result;
    int pipefd[2];
    // O_CLOEXEC keeps both pipe ends out of the child; its standard output is the dup2 copy, which
    // does not carry the flag.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that a time-out ends whatever it started too;
    // the signals the watcher ignores or blocks are the defaults again.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGCHLD);
    // Process group 0 makes the child the leader of a new group whose id is its pid, which is what
    // kill(-pid) in KillGroup relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipefd[1]);
    // By here the parent has closed its own write end; while any copy stays open, read never sees
    // end of file and the loop would run until the deadline.
    if (spawned != 0) {
        ::close(pipefd[0]);
        return result;
    }

    const Clock::time_point deadline = Clock::now() + options.timeout;
    char buffer[4096];
    bool open = true;
    while (open) {
        if (options.cancel && options.cancel->Cancelled()) {
            result.outcome = CommandOutcome::Cancelled;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result.outcome = CommandOutcome::TimedOut;
            break;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        // Waits at most 50 ms per slice so that a cancel is noticed within that time; with 120 ms
        // left, the slices are 50, 50 and 20.
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
        // A poll error other than EINTR leaves the outcome Failed and the pipe still open, so the
        // group is killed below.
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t got = ::read(pipefd[0], buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero is end of file, meaning every writer, the command and anything it started, has
        // closed the pipe; other read errors also end the capture here.
        if (got <= 0) {
            open = false;
            break;
        }
        // Checked before appending: with max_output 65536, 65000 bytes held and 4096 more read,
        // the sum 69096 exceeds the limit and none of that chunk is kept.
        if (result.output.size() + static_cast<size_t>(got) > options.max_output) {
            result.outcome = CommandOutcome::TooLarge;
            break;
        }
        result.output.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipefd[0]);
    if (open) {
        // Timed out, too much, or cancelled: no waiting for it to finish.
        KillGroup(pid);
        result.output.clear();
        return result;
    }
    // Its output has ended; the command itself gets what is left of the time.
    int status = 0;
    while (true) {
        // Polled every 5 ms with WNOHANG, so the deadline and the token still hold while a command
        // that closed its output keeps running.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            result.output.clear();
            return result;
        }
        if ((options.cancel && options.cancel->Cancelled()) || Clock::now() >= deadline) {
            result.outcome = options.cancel && options.cancel->Cancelled() ? CommandOutcome::Cancelled
                                                                           : CommandOutcome::TimedOut;
            KillGroup(pid);
            result.output.clear();
            return result;
        }
        ::usleep(5000);
    }
    // A command ended by a signal keeps exit_status -1 and so counts as Failed.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (result.exit_status == 0) {
        result.outcome = CommandOutcome::Success;
    } else {
        result.outcome = CommandOutcome::Failed;
        result.output.clear();
    }
    return result;
}

// With no CR or LF, find_first_of gives npos and the whole output is the line; "  abc " followed
// by CR LF gives abc.
std::string FirstOutputLine(std::string_view output) {
    std::string_view line = output.substr(0, output.find_first_of("\r\n"));
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    return std::string(line);
}

}  // namespace moltbell
