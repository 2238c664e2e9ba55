#pragma once

// Whether the widget has a display to start on, asked before Qt is: Qt ends
// the program with an abort when its platform cannot connect.

namespace moltbell {

// True when QT_QPA_PLATFORM names a platform that needs no display server
// (offscreen, minimal, vnc...), when $DISPLAY names an X server that accepts
// a connection, or when $WAYLAND_DISPLAY is set.
bool HasDisplay();

}  // namespace moltbell
