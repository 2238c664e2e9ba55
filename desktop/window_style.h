#pragma once

// Window-system hints that Qt has no API for.

class QWidget;

namespace moltbell {

// Asks the window manager to keep the window out of the taskbar and the
// pager (EWMH _NET_WM_STATE_SKIP_TASKBAR / _SKIP_PAGER), as a desktop widget
// has no taskbar button. Call it right before each show: window managers
// drop these states when a window is hidden. Does nothing outside X11.
void SkipTaskbar(QWidget* window);

}  // namespace moltbell
