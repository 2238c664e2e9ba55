// Start-up: the command line, one instance per user, the application, the
// main form, the instance channel, and the signals that end the program the
// way "Exit" does.

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/form1.h"
#include "desktop/display_check.h"
#include "desktop/instance_server.h"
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
    std::optional<std::string> reply = moltbell::AskRunningInstance(request);
    if (!reply) {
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

int StartWidget(int argc, char** argv) {
    moltbell::InstanceLock lock("Moltbell");
    if (lock.state() == moltbell::InstanceLock::State::HeldElsewhere) {
        moltbell::AskRunningInstance("show");
        std::cerr << "Moltbell is already running; its widget is shown.\n";
        return moltbell::kExitOk;
    }

    PreferX11UnderWayland();
    if (!moltbell::HasDisplay()) {
        std::cerr << "moltbell: no display to show the widget on (DISPLAY is unset or its X server does not answer)\n";
        return moltbell::kExitNoDisplay;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Moltbell");
    QApplication::setQuitOnLastWindowClosed(false);

    moltbell::TForm1 form;
    moltbell::TSignalBridge signals_([&form] { form.Exit1Click(); });
    moltbell::TInstanceServer server;
    server.OnRequest = [&form](const std::string& request) { return form.AnswerInstanceRequest(request); };
    // Only the lock's holder gets here, so a socket left behind is stale.
    if (lock.state() == moltbell::InstanceLock::State::Acquired) server.Listen(moltbell::InstanceSocketPath());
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
        case TCommandLine::Action::Start:
            break;
    }
    return StartWidget(argc, argv);
}
