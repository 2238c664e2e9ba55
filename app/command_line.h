#pragma once

// The command line: what a start asks for, and the exit codes.

#include <string>
#include <vector>

namespace moltbell {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,       // an unknown option
    kExitNoDisplay = 2,   // the widget cannot start: no display
    kExitNoInstance = 3,  // --check or --status with no running instance
};

struct TCommandLine {
    enum class Action { Start, Help, Version, Check, Status };
    Action action = Action::Start;
    bool json = false;  // --status --json
    std::string error;  // a usage error: what was wrong (the action is then Help)
};

// Reads the arguments after the program name. Options may come in any
// order; each may be given once.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help, ending with a line end.
std::string UsageText();

}  // namespace moltbell
