/*
 * Reads the arguments in two passes: TakeQtOptions first moves every option Qt recognises, with
 * its value, into qtArguments and notes the last "-platform" and "-display", then ParseCommandLine
 * reads what is left as the program's own options. Each own option may appear once and at most one
 * action is accepted. "--json" and "--device" are checked against the chosen action only after the
 * whole list is read, so their order does not matter. Any failure returns a fresh line whose
 * action is Help and whose error holds the message.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace moltbell {

namespace {

// The line is built anew, so nothing already parsed, not even the Qt arguments, survives a usage
// error.
TCommandLine UsageError(const std::string& text) {
    TCommandLine line;
    line.action = TCommandLine::Action::Help;
    line.error = text;
    return line;
}

// The options QApplication, QGuiApplication and the X11 platform take
// (Qt 6.4), with the traditional X11 toolkit options that Qt 4 took and Qt
// now lets pass: a desktop file or a session manager may still hand them on.
// Named without the leading dash.
constexpr std::array<std::string_view, 7> kQtFlags = {"reverse", "widgetcount", "nograb", "dograb",
                                                      "sync",    "cmap",        "noxim"};
// A value option always takes the next argument as its value, whatever it looks like: "-style
// --check" hands "--check" to Qt as the style.
constexpr std::array<std::string_view, 29> kQtValueOptions = {
    "platform", "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "qmljsdebugger", "name",
    "title", "icon", "visual", "fn", "font", "bg", "background", "fg", "foreground", "btn", "button",
    "im", "inputstyle", "ncols", "graphicssystem"};
// Those Qt also takes as "-option=value".
constexpr std::array<std::string_view, 3> kQtEqualsOptions = {"style", "stylesheet", "qmljsdebugger"};

// A linear search, which is enough for tables of a few dozen names.
template <size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The option's name without its dashes; Qt reads "--platform" as "-platform".
std::string_view QtName(std::string_view argument) {
    // A lone "-" or "--", or an argument without a dash, gives an empty name; that matches no
    // table, so the argument goes to the program's own options.
    if (argument.size() < 2 || argument[0] != '-') return {};
    argument.remove_prefix(argument[1] == '-' ? 2 : 1);
    return argument;
}

// Puts Qt's options with their values into `line`, the rest into `own`;
// false (with line.error set) for an option that lacks its value.
bool TakeQtOptions(const std::vector<std::string>& arguments, TCommandLine& line, std::vector<std::string>& own) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view name = QtName(arguments[i]);
        // Only the names in kQtEqualsOptions take "=value": "-style=fusion" passes to Qt whole,
        // but "-platform=xcb" matches no table and is later rejected as an unknown option.
        const size_t equals = name.find('=');
        if (equals != std::string_view::npos && OneOf(kQtEqualsOptions, name.substr(0, equals))) {
            line.qtArguments.push_back(arguments[i]);
        } else if (OneOf(kQtFlags, name)) {
            line.qtArguments.push_back(arguments[i]);
        } else if (OneOf(kQtValueOptions, name)) {
            // A value option as the last argument has nothing to take, which fails the whole
            // parse.
            if (i + 1 == arguments.size()) {
                line.error = "'" + arguments[i] + "' needs a value";
                return false;
            }
            // A later "-platform" or "-display" overwrites an earlier one, while qtArguments keeps
            // them all in order.
            if (name == "platform") line.qtPlatform = arguments[i + 1];
            if (name == "display") line.qtDisplay = arguments[i + 1];
            line.qtArguments.push_back(arguments[i]);
            line.qtArguments.push_back(arguments[++i]);
        } else {
            own.push_back(arguments[i]);
        }
    }
    return true;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine line;
    std::vector<std::string> own;
    if (!TakeQtOptions(arguments, line, own)) return UsageError(line.error);
    bool actionGiven = false;
    for (size_t i = 0; i < own.size(); ++i) {
        const std::string& argument = own[i];
        // Left unset on purpose: every branch that reaches the combination check assigns it, and
        // the others return or continue.
        TCommandLine::Action action;
        if (argument == "--json") {
            if (line.json) return UsageError("'--json' given twice");
            line.json = true;
            continue;
        }
        if (argument == "--device") {
            if (line.device) return UsageError("'--device' given twice");
            line.device = true;
            continue;
        }
        if (argument == "--sign-in") {
            // The slot must be exactly one digit from '0' to '7': "07" and "8" are refused, and
            // '5' gives slot 5.
            if (i + 1 == own.size()) return UsageError("'--sign-in' needs an account number from 0 to 7");
            const std::string& slot = own[++i];
            if (slot.size() != 1 || slot[0] < '0' || slot[0] > '7')
                return UsageError("'--sign-in' needs an account number from 0 to 7, not '" + slot + "'");
            line.signInSlot = slot[0] - '0';
            action = TCommandLine::Action::SignIn;
        } else if (argument == "--help" || argument == "-h")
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
        // A second action is refused and named: "--check --status" fails on "--status". "--help"
        // is no exception.
        if (actionGiven) return UsageError("'" + argument + "' cannot be combined with another option");
        line.action = action;
        actionGiven = true;
    }
    // These checks wait for the end of the loop, so "--json --status" is accepted as well as
    // "--status --json".
    if (line.json && line.action != TCommandLine::Action::Status) return UsageError("'--json' goes with '--status'");
    if (line.device && line.action != TCommandLine::Action::SignIn)
        return UsageError("'--device' goes with '--sign-in N'");
    return line;
}

std::string UsageText() {
    return "Usage: moltbell [--check | --status [--json] | --sign-in N [--device] | --version | --help] "
           "[Qt options]\n"
           "Moltbell watches POP3 and IMAP mailboxes and shows how much mail waits on a desktop widget.\n"
           "\n"
           "Without an option the widget starts; if it runs already, it is shown.\n"
           "  --check          ask the running Moltbell to check the mailboxes now\n"
           "  --status         print the last check: the total and each account's count or error\n"
           "  --status --json  the same as one JSON object, for panel bars\n"
           "  --sign-in N      sign account N (0-7, set to OAuth2) in through the browser: prints the\n"
           "                   address to open, opens it with xdg-open and stores the token it gets\n"
           "  --sign-in N --device\n"
           "                   the same on another device: prints an address and a code to enter there\n"
           "  --version        print the version\n"
           "  --help           print this help\n"
           "Qt's own options (-platform, -display, -style and the like) go to Qt when the widget starts.\n"
           "\n"
           "Exit status: 0 success, 1 usage error, 2 no display, 3 no running Moltbell,\n"
           "4 sign-in failed (denied, state mismatch, timed out, no refresh token).\n";
}

}  // namespace moltbell
