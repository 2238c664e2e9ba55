#pragma once

// Where the window system says a window is, as opposed to where the program
// last asked it to be: a window manager may refuse or change a move, and
// answers in its own time.

#include <QPoint>
#include <optional>

class QWidget;

namespace moltbell {

// The top-left corner of the window's frame on the screen, as the window
// system reports it now. On X11 the server is asked (the window's place on
// the root window, less the frame the window manager has put around it);
// on a native Wayland display, where a client can neither learn nor choose
// its place, nullopt; elsewhere (the offscreen platform) the position the
// platform holds.
std::optional<QPoint> ReportedWindowPosition(QWidget* window);

}  // namespace moltbell
