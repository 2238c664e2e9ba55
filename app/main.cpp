// Start-up: the command line, one instance per user, the application, the
// main form, the instance channel, and the signals that end the program the
// way "Exit" does.

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/check_status.h"
#include "app/command_line.h"
#include "app/form1.h"
#include "app/sign_in.h"
#include "desktop/display_check.h"
#include "desktop/instance_server.h"
#include "desktop/session_bus.h"
#include "desktop/signal_bridge.h"
#include "platform/core_dumps.h"
#include "platform/instance_channel.h"
#include "platform/instance_lock.h"

namespace {

using moltbell::TCommandLine;

// A desktop widget must place itself, which a Wayland client may not do;
// where XWayland is there, ask Qt for X11 instead.
void PreferX11UnderWayland() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    if (wayland == nullptr || *wayland == '\0' || display == nullptr || *display == '\0') return;
    if (std::getenv("QT_QPA_PLATFORM") != nullptr) return;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
}

// --check and --status: a question to the running instance; no display.
int AskInstance(const TCommandLine& line) {
    const bool check = line.action == TCommandLine::Action::Check;
    const std::string request = check ? "check" : line.json ? "status json" : "status";
    const std::string path = moltbell::InstanceSocketPath();
    if (!path.empty()) {
        if (std::string problem = moltbell::InstanceSocketProblem(path); !problem.empty()) {
            std::cerr << "moltbell: cannot reach Moltbell: " << problem << "\n";
            return moltbell::kExitNoInstance;
        }
    }
    std::optional<std::string> reply = moltbell::AskRunningInstance(request);
    if (!reply) {
        // A reader of the JSON gets JSON in this case too.
        if (!check && line.json) std::cout << moltbell::kNotRunningJson << std::flush;
        std::cerr << "moltbell: Moltbell is not running\n";
        return moltbell::kExitNoInstance;
    }
    if (check) {
        if (reply->starts_with("busy")) std::cerr << "moltbell: " << *reply;
    } else {
        std::cout << *reply << std::flush;
    }
    return moltbell::kExitOk;
}

// The widget, on the display the environment and Qt's options name; `argv`
// holds the program's name and Qt's options.
int StartWidget(const TCommandLine& line, int argc, char** argv) {
    moltbell::InstanceLock lock("Moltbell");
    if (lock.state() == moltbell::InstanceLock::State::HeldElsewhere) {
        moltbell::AskRunningInstance("show");
        std::cerr << "Moltbell is already running; its widget is shown.\n";
        return moltbell::kExitOk;
    }

    PreferX11UnderWayland();
    if (!moltbell::HasDisplay(line.qtPlatform, line.qtDisplay)) {
        std::cerr << "moltbell: no display to show the widget on (DISPLAY is unset or its X server does not answer)\n";
        return moltbell::kExitNoDisplay;
    }
    // Qt's own platform code asks for the session bus too (the tray, the
    // accessibility bridge): where none is announced, none is started.
    moltbell::DisableAbsentSessionBus();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Moltbell");
    QApplication::setQuitOnLastWindowClosed(false);

    moltbell::TForm1 form;
    moltbell::TSignalBridge signals_([&form] { form.Exit1Click(); });
    moltbell::TInstanceServer server;
    server.OnRequest = [&form](const std::string& request) {
        // "token N": `moltbell --sign-in N` stored a new token (app/form1_signin.cpp).
        if (request.starts_with("token ")) return form.AnswerTokenRequest(request);
        return form.AnswerInstanceRequest(request);
    };
    // Only the lock's holder gets here, so a socket left behind is stale.
    if (lock.state() == moltbell::InstanceLock::State::Acquired) {
        const std::string path = moltbell::InstanceSocketPath();
        std::string problem = moltbell::InstanceSocketProblem(path);
        if (problem.empty() && !server.Listen(path)) problem = "the instance socket cannot be made: " + path;
        if (!problem.empty())
            std::cerr << "moltbell: running without the instance socket ('--check' and '--status' will not reach "
                         "this instance): "
                      << problem << "\n";
    }
    form.show();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything reads a password.
    moltbell::ForbidCoreDumps();
    const TCommandLine line = moltbell::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!line.error.empty()) {
        std::cerr << "moltbell: " << line.error << "\nTry 'moltbell --help'.\n";
        return moltbell::kExitUsage;
    }
    switch (line.action) {
        case TCommandLine::Action::Help:
            std::cout << moltbell::UsageText();
            return moltbell::kExitOk;
        case TCommandLine::Action::Version:
            std::cout << "moltbell " MOLTBELL_VERSION "\n";
            return moltbell::kExitOk;
        case TCommandLine::Action::Check:
        case TCommandLine::Action::Status:
            return AskInstance(line);
        case TCommandLine::Action::SignIn:
            return moltbell::RunSignIn(line.signInSlot, line.device, argv[0]);
        case TCommandLine::Action::Start:
            break;
    }
    // QApplication gets Qt's own options, which it reads and removes.
    std::vector<std::string> qtArguments = line.qtArguments;
    std::vector<char*> qtArgv{argv[0]};
    for (std::string& argument : qtArguments) qtArgv.push_back(argument.data());
    int qtArgc = static_cast<int>(qtArgv.size());
    qtArgv.push_back(nullptr);
    return StartWidget(line, qtArgc, qtArgv.data());
}
