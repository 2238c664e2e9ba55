// The command line parser: Qt's own options are taken out, with their values,
// before the program's options are read, and handed on in the order given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace moltbell {
namespace {

using Args = std::vector<std::string>;
using Action = TCommandLine::Action;

// Each case gives the arguments, the expected action and json flag, the Qt arguments in the order
// given, and the platform and display Qt will see. When -platform or -display appears twice, every
// pair stays in qtArguments but the last value is the one reported: "offscreen:size=800x600" and
// ":2". With "-title --status", "--status" is taken as the title, so the action stays Start.
TEST(CommandLineParse, QtOptionsAreTakenOutWithTheirValues) {
    struct Case {
        Args arguments;
        Action action;
        bool json;
        Args qt;
        std::string platform;
        std::string display;
    } cases[] = {
        {{"-platform", "offscreen", "--status"}, Action::Status, false, {"-platform", "offscreen"}, "offscreen", ""},
        {{"--status", "--json", "--platform", "minimal"}, Action::Status, true, {"--platform", "minimal"}, "minimal", ""},
        {{"--check", "-style=fusion", "-display", ":5"}, Action::Check, false, {"-style=fusion", "-display", ":5"}, "",
         ":5"},
        {{"-stylesheet=a.qss", "-stylesheet", "b.qss", "-qmljsdebugger=port:1234"},
         Action::Start, false, {"-stylesheet=a.qss", "-stylesheet", "b.qss", "-qmljsdebugger=port:1234"}, "", ""},
        {{"-reverse", "-nograb", "--dograb", "-sync", "-widgetcount", "-cmap"},
         Action::Start, false, {"-reverse", "-nograb", "--dograb", "-sync", "-widgetcount", "-cmap"}, "", ""},
        // A value is the next argument, whatever it looks like, as Qt reads it.
        {{"-title", "--status", "-fn", "fixed", "-bg", "black"}, Action::Start, false,
         {"-title", "--status", "-fn", "fixed", "-bg", "black"}, "", ""},
        {{"-platform", "xcb", "-display", ":1", "-platform", "offscreen:size=800x600", "-display", ":2"},
         Action::Start, false, {"-platform", "xcb", "-display", ":1", "-platform", "offscreen:size=800x600",
                                "-display", ":2"}, "offscreen:size=800x600", ":2"},
        {{"-h", "-session", "id-1"}, Action::Help, false, {"-session", "id-1"}, "", ""},
        {{}, Action::Start, false, {}, "", ""},
    };
    // SCOPED_TRACE prints the case's arguments with any failure, since the rows carry no name.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const TCommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.json, c.json);
        EXPECT_EQ(line.qtArguments, c.qt);
        // Only -platform and -display fill these fields; "-style=fusion" goes into qtArguments and
        // nowhere else.
        EXPECT_EQ(line.qtPlatform, c.platform);
        EXPECT_EQ(line.qtDisplay, c.display);
    }
}

// Every option Qt takes, with one dash and with two, leaves "--version"
// to the program.
TEST(CommandLineParse, EveryQtOptionIsTakenInBothSpellings) {
    // Flags take no value; every name in withValue takes the next argument.
    const Args flags = {"reverse", "widgetcount", "nograb", "dograb", "sync", "cmap", "noxim"};
    const Args withValue = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                            "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet",
                            "qmljsdebugger", "name", "title", "icon", "visual", "fn", "font", "bg", "background",
                            "fg", "foreground", "btn", "button", "im", "inputstyle", "ncols", "graphicssystem"};
    for (const std::string dashes : {"-", "--"}) {
        for (const std::string& name : flags) {
            // The flag comes before "--version". If a value were taken for it, "--version" would
            // be swallowed and the action would not be Version.
            const TCommandLine line = ParseCommandLine({dashes + name, "--version"});
            EXPECT_EQ(line.error, "") << dashes << name;
            EXPECT_EQ(line.action, Action::Version) << dashes << name;
            EXPECT_EQ(line.qtArguments, Args{dashes + name});
        }
        for (const std::string& name : withValue) {
            // Here the option comes after "--version" with "value" behind it. If no value were
            // taken, "value" would be left over as an unexpected argument and the line would fail.
            const TCommandLine line = ParseCommandLine({"--version", dashes + name, "value"});
            EXPECT_EQ(line.error, "") << dashes << name;
            EXPECT_EQ(line.action, Action::Version) << dashes << name;
            EXPECT_EQ(line.qtArguments, (Args{dashes + name, "value"}));
        }
    }
}

// Every usage error also sets the action to Help. The cases reject "=" on other options, a missing
// value at the end, prefix matching ("-platforms") and a slot number that is not one digit from 0
// to 7, with "01" refused. They also allow --device only beside --sign-in and only once, and never
// allow --status, --check or --sign-in together with another action.
TEST(CommandLineParse, WrongUseIsAUsageError) {
    struct Case {
        Args arguments;
        std::string error;
    } cases[] = {
        // Qt takes "=" only for -style, -stylesheet and -qmljsdebugger.
        {{"-platform=offscreen"}, "unknown option '-platform=offscreen'"},
        {{"--status", "-display=:0"}, "unknown option '-display=:0'"},
        {{"-platform"}, "'-platform' needs a value"},
        {{"--status", "-style"}, "'-style' needs a value"},
        {{"-platforms", "x"}, "unknown option '-platforms'"},
        {{"-bogus"}, "unknown option '-bogus'"},
        {{"-"}, "unknown option '-'"},
        {{"-platform", "offscreen", "stray"}, "unexpected argument 'stray'"},
        {{"-reverse", "--check", "--status"}, "'--status' cannot be combined with another option"},
        {{"-reverse", "--json"}, "'--json' goes with '--status'"},
        {{"--sign-in"}, "'--sign-in' needs an account number from 0 to 7"},
        {{"--sign-in", "8"}, "'--sign-in' needs an account number from 0 to 7, not '8'"},
        {{"--sign-in", "01"}, "'--sign-in' needs an account number from 0 to 7, not '01'"},
        {{"--sign-in", "--device"}, "'--sign-in' needs an account number from 0 to 7, not '--device'"},
        {{"--device"}, "'--device' goes with '--sign-in N'"},
        {{"--status", "--device"}, "'--device' goes with '--sign-in N'"},
        {{"--sign-in", "1", "--device", "--device"}, "'--device' given twice"},
        {{"--sign-in", "1", "--check"}, "'--check' cannot be combined with another option"},
        {{"--sign-in", "1", "--sign-in", "2"}, "'--sign-in' cannot be combined with another option"},
        {{"--sign-in", "1", "--json"}, "'--json' goes with '--status'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const TCommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.error, c.error);
        EXPECT_EQ(line.action, Action::Help);
    }
}

// The order of --device and --sign-in does not matter, and Qt options before them are taken out
// first. Device stays false when --device is absent.
TEST(CommandLineParse, SignInTakesItsSlotAndDevice) {
    struct Case {
        Args arguments;
        int slot;
        bool device;
    };
    const Case cases[] = {
        {{"--sign-in", "0"}, 0, false},
        {{"--sign-in", "7", "--device"}, 7, true},
        {{"--device", "--sign-in", "3"}, 3, true},
        {{"-platform", "offscreen", "--sign-in", "5"}, 5, false},
    };
    // signInSlot is the number after --sign-in, and device says whether --device was given.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const TCommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.action, Action::SignIn);
        EXPECT_EQ(line.signInSlot, c.slot);
        EXPECT_EQ(line.device, c.device);
    }
}

}  // namespace
}  // namespace moltbell
