// Start-up: one instance per user, the application, the main form, and the
// signals that end the program the way "Exit" does.

#include <QApplication>
#include <cstdlib>

#include "app/form1.h"
#include "desktop/signal_bridge.h"
#include "platform/core_dumps.h"
#include "platform/instance_lock.h"

namespace {

// A desktop widget must place itself, which a Wayland client may not do;
// where XWayland is there, ask Qt for X11 instead.
void PreferX11UnderWayland() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    if (wayland == nullptr || *wayland == '\0' || display == nullptr || *display == '\0') return;
    if (std::getenv("QT_QPA_PLATFORM") != nullptr) return;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything reads a password.
    moltbell::ForbidCoreDumps();
    moltbell::InstanceLock lock("Moltbell");
    // Another instance runs: leave at once, without a window or a word.
    if (lock.state() == moltbell::InstanceLock::State::HeldElsewhere) return 0;

    PreferX11UnderWayland();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Moltbell");
    QApplication::setQuitOnLastWindowClosed(false);

    moltbell::TForm1 form;
    moltbell::TSignalBridge signals_([&form] { form.Exit1Click(); });
    form.show();
    return QApplication::exec();
}
