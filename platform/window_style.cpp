/*
 * Keeps a Qt window on X11 out of the taskbar and pager by adding the two EWMH skip states to its
 * _NET_WM_STATE property, keeping the states already there. Without an X11 connection it does
 * nothing.
 */
#include "platform/window_style.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace moltbell {

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    // An only_if_exists of 0 creates the atom when the server does not know it yet.
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    // A failed request gives XCB_ATOM_NONE, which SkipTaskbar then leaves out.
    if (reply == nullptr) return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

std::vector<xcb_atom_t> CurrentStates(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    std::vector<xcb_atom_t> states;
    // The length is counted in 32-bit units, so at most 1024 atoms are read.
    xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply == nullptr) return states;
    if (reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
        // The value length is in bytes, hence the division by 4 for 32-bit atoms.
        states.assign(atoms, atoms + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return states;
}

}  // namespace

void SkipTaskbar(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // On a non-X11 platform there is no native connection, so the window is left as it is.
    if (x11 == nullptr || x11->connection() == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    auto id = static_cast<xcb_window_t>(window->winId());
    xcb_atom_t property = Atom(connection, "_NET_WM_STATE");
    std::vector<xcb_atom_t> states = CurrentStates(connection, id, property);
    // Qt merges its own states into what it finds on an unmapped window.
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        xcb_atom_t atom = Atom(connection, name);
        bool present = false;
        // An atom that is already present is not added twice.
        for (xcb_atom_t state : states) present = present || state == atom;
        if (atom != XCB_ATOM_NONE && !present) states.push_back(atom);
    }
    // Replace mode writes back the whole list, old states included.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.data());
    // Sends the request now rather than whenever the connection next flushes.
    xcb_flush(connection);
}

}  // namespace moltbell
