#include "app/command_line.h"

namespace moltbell {

namespace {

TCommandLine UsageError(const std::string& text) {
    TCommandLine line;
    line.action = TCommandLine::Action::Help;
    line.error = text;
    return line;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine line;
    bool actionGiven = false;
    for (const std::string& argument : arguments) {
        TCommandLine::Action action;
        if (argument == "--json") {
            if (line.json) return UsageError("'--json' given twice");
            line.json = true;
            continue;
        }
        if (argument == "--help" || argument == "-h")
            action = TCommandLine::Action::Help;
        else if (argument == "--version")
            action = TCommandLine::Action::Version;
        else if (argument == "--check")
            action = TCommandLine::Action::Check;
        else if (argument == "--status")
            action = TCommandLine::Action::Status;
        else if (!argument.empty() && argument[0] == '-')
            return UsageError("unknown option '" + argument + "'");
        else
            return UsageError("unexpected argument '" + argument + "'");
        if (actionGiven) return UsageError("'" + argument + "' cannot be combined with another option");
        line.action = action;
        actionGiven = true;
    }
    if (line.json && line.action != TCommandLine::Action::Status) return UsageError("'--json' goes with '--status'");
    return line;
}

std::string UsageText() {
    return "Usage: moltbell [--check | --status [--json] | --version | --help]\n"
           "Moltbell watches POP3 mailboxes and shows how much mail waits on a desktop widget.\n"
           "\n"
           "Without an option the widget starts; if it runs already, it is shown.\n"
           "  --check          ask the running Moltbell to check the mailboxes now\n"
           "  --status         print the last check: the total and each account's count or error\n"
           "  --status --json  the same as one JSON object, for panel bars\n"
           "  --version        print the version\n"
           "  --help           print this help\n"
           "\n"
           "Exit status: 0 success, 1 usage error, 2 no display, 3 no running Moltbell.\n";
}

}  // namespace moltbell
