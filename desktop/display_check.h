#pragma once

// Whether the widget has a display to start on, asked before Qt is: Qt ends
// the program with an abort when its platform cannot connect.

#include <string_view>

namespace moltbell {

// True when QT_QPA_PLATFORM names a platform that needs no display server
// (offscreen, minimal, vnc...), when $DISPLAY names an X server that accepts
// a connection, or when $WAYLAND_DISPLAY is set. `platform` and `xDisplay`,
// when not empty, are Qt's "-platform" and "-display" options, which Qt
// prefers to QT_QPA_PLATFORM and $DISPLAY.
bool HasDisplay(std::string_view platform = {}, std::string_view xDisplay = {});

}  // namespace moltbell
