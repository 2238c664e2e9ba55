#pragma once

// Whether the desktop's message buses are there to be used. libdbus, asked
// for the session bus when none is announced, tries to start one of its own
// ("autolaunch"): a child process on X11 and state it never frees. The
// program therefore asks these first and makes no D-Bus call at all where no
// bus is announced; its desktop services then answer "not available".

namespace moltbell {

// A session bus is announced: $DBUS_SESSION_BUS_ADDRESS is set (and not
// "disabled:"), or $XDG_RUNTIME_DIR/bus is a socket.
bool SessionBusAnnounced();

// The system bus is announced: $DBUS_SYSTEM_BUS_ADDRESS is set, or its
// standard socket exists.
bool SystemBusAnnounced();

// Where no session bus is announced, tells libdbus so
// (DBUS_SESSION_BUS_ADDRESS=disabled:) before anything in the process, Qt's
// own platform code included, may ask for one. Call before the application
// object exists; programs started from here get the environment back
// (EnvironmentForChildren).
void DisableAbsentSessionBus();

// True when DisableAbsentSessionBus changed the environment: a program the
// widget starts must not inherit the "disabled:" address.
bool SessionBusDisabledHere();

}  // namespace moltbell
