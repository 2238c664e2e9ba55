#pragma once

// The X server connection Qt opened, and the atom lookups the desktop
// services share. All of it answers "nothing" outside X11.

#include <xcb/xcb.h>

#include <initializer_list>
#include <vector>

namespace moltbell {

// Qt's own connection; null when the application does not run on X11.
xcb_connection_t* X11Connection();

// Interns the names in one round trip: the requests go out together and
// only then are the replies read. An atom that cannot be had is
// XCB_ATOM_NONE.
std::vector<xcb_atom_t> InternAtoms(xcb_connection_t* connection, std::initializer_list<const char*> names);

}  // namespace moltbell
