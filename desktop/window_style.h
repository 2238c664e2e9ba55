#pragma once

// Window-system hints that Qt has no API for.

class QRegion;
class QWidget;

namespace moltbell {

// Asks the window manager to keep the window out of the taskbar and the
// pager (EWMH _NET_WM_STATE_SKIP_TASKBAR / _SKIP_PAGER), as a desktop widget
// has no taskbar button. Call it right before each show: window managers
// drop these states when a window is hidden. Does nothing outside X11.
void SkipTaskbar(QWidget* window);

// Limits where the window takes clicks to `region` (window coordinates),
// leaving what it shows alone (the X SHAPE extension's input shape); an
// empty region gives the clicks back to the whole window. Creates the
// native window when it has none yet. False where the window system has no
// such shape (outside X11, or a server without SHAPE 1.1).
bool SetInputRegion(QWidget* window, const QRegion& region);
// Whether SetInputRegion can work here.
bool CanSetInputRegion();

}  // namespace moltbell
