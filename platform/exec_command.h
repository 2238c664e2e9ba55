#pragma once

// Running a command the user configured, without a shell: its command line
// is split into words as a desktop entry's Exec field is (a word in double
// quotes may hold blanks; inside the quotes a backslash escapes ", `, $ and
// \ only), and the program is looked up on PATH. Used for a token command,
// whose first line of output is an OAuth2 access token.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

class CancelToken;

// The words of an Exec-style command line; nothing when a quote is left
// open or a backslash inside quotes escapes anything but ", `, $ or \.
// Blanks are the space, the tab and the line break. An empty line gives no
// words.
std::optional<std::vector<std::string>> SplitExecLine(std::string_view line);

struct CommandOptions {
    // The command is killed (with everything it started in its process
    // group) after this long.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // Output past this many bytes fails the run (and kills the command).
    size_t max_output = 64 * 1024;
    // Ends the run at once when cancelled (checked every few milliseconds);
    // may be null.
    const CancelToken* cancel = nullptr;
};

enum class CommandOutcome {
    Success,   // exit status 0: `output` holds what it wrote to standard output
    Failed,    // could not start, was killed, or exited with another status
    TimedOut,  // killed at the time limit
    TooLarge,  // wrote more than max_output
    Cancelled,
};

struct CommandResult {
    CommandOutcome outcome = CommandOutcome::Failed;
    int exit_status = -1;  // when it exited on its own
    std::string output;    // standard output (standard error is dropped)
};

// Runs `argv` (argv[0] looked up on PATH) with standard input from
// /dev/null, standard error dropped, and standard output captured; waits for
// it within the options' bounds. Never throws for the command's failures.
CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// The first line of `output` (up to its first CR or LF), trimmed of blanks.
std::string FirstOutputLine(std::string_view output);

}  // namespace moltbell
