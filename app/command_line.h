#pragma once

// The command line: what a start asks for, and the exit codes.

#include <string>
#include <vector>

namespace moltbell {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,         // an unknown option
    kExitNoDisplay = 2,     // the widget cannot start: no display
    kExitNoInstance = 3,    // --check or --status with no running instance
    kExitSignInFailed = 4,  // --sign-in: denied, state mismatch, time-out, no refresh token...
};

struct TCommandLine {
    enum class Action { Start, Help, Version, Check, Status, SignIn };
    Action action = Action::Start;
    bool json = false;  // --status --json
    int signInSlot = -1;  // --sign-in N: the account slot, 0 to 7
    bool device = false;  // --sign-in N --device
    std::string error;  // a usage error: what was wrong (the action is then Help)
    // Qt's own options (-platform, -display, -style...), each with its value,
    // in the order given: for QApplication when the widget starts; the
    // commands need no display and ignore them.
    std::vector<std::string> qtArguments;
    // The last "-platform" and "-display" among them (empty: not given), which
    // decide where the widget would show.
    std::string qtPlatform;
    std::string qtDisplay;
};

// Reads the arguments after the program name. Qt's options are taken out
// first, as Qt reads them (one or two leading dashes; a value in the next
// argument, or after "=" where Qt takes that form); then the program's own
// options may come in any order, each once.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help, ending with a line end.
std::string UsageText();

}  // namespace moltbell
