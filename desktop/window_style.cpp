/*
 * Sets X11 hints that Qt does not expose, over Qt's own xcb connection. For the taskbar hint, the
 * window's _NET_WM_STATE list is read, the skip states are added where missing, and the whole list
 * is written back. For clicks, the SHAPE extension's input shape is set from a QRegion. Each
 * public function returns early, with no effect, when there is no X11 connection. Every request is
 * flushed, so the server gets it without waiting for Qt's next flush.
 */
#include "desktop/window_style.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QRegion>
#include <QWidget>
#include <cstdlib>
#include <vector>

#include "desktop/x11_util.h"

namespace moltbell {

namespace {

std::vector<xcb_atom_t> CurrentStates(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    std::vector<xcb_atom_t> states;
    // Up to 1024 32-bit values are read; a missing property, or one of another type or format,
    // gives an empty list.
    xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply == nullptr) return states;
    if (reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
        // The value length counts bytes, so a quarter of it is the number of atoms.
        states.assign(atoms, atoms + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return states;
}

}  // namespace

void SkipTaskbar(QWidget* window) {
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return;
    // winId creates the native window when there is none yet, so the property goes on a real X
    // window.
    auto id = static_cast<xcb_window_t>(window->winId());
    std::vector<xcb_atom_t> atoms =
        InternAtoms(connection, {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    xcb_atom_t property = atoms[0];
    // Without _NET_WM_STATE nothing can be set; a skip atom that cannot be had is only left out of
    // the merge below.
    if (property == XCB_ATOM_NONE) return;
    std::vector<xcb_atom_t> states = CurrentStates(connection, id, property);
    // Qt merges its own states into what it finds on an unmapped window.
    for (size_t i = 1; i < atoms.size(); ++i) {
        bool present = false;
        // Existing states are kept and duplicates avoided, so a call before every show never makes
        // the list grow.
        for (xcb_atom_t state : states) present = present || state == atoms[i];
        if (atoms[i] != XCB_ATOM_NONE && !present) states.push_back(atoms[i]);
    }
    // REPLACE writes the merged list whole, keeping Qt's states alongside the two added.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.data());
    xcb_flush(connection);
}

bool CanSetInputRegion() {
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return false;
    // Cached extension data from the connection; present is false on a server without SHAPE.
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (shape == nullptr || !shape->present) return false;
    xcb_shape_query_version_reply_t* version =
        xcb_shape_query_version_reply(connection, xcb_shape_query_version(connection), nullptr);
    // The input shape came with SHAPE 1.1.
    const bool hasInput = version != nullptr && (version->major_version > 1 ||
                                                 (version->major_version == 1 && version->minor_version >= 1));
    // A failed version query leaves version null, which counts as no input shape; free of null
    // does nothing.
    std::free(version);
    return hasInput;
}

bool SetInputRegion(QWidget* window, const QRegion& region) {
    // The check asks the server for the SHAPE version on each call, one round trip before the
    // shape is set.
    if (!CanSetInputRegion()) return false;
    xcb_connection_t* connection = X11Connection();
    auto id = static_cast<xcb_window_t>(window->winId());
    // Setting the input mask to no pixmap removes the input shape, so the whole window takes
    // clicks again; an empty rectangle list would take none.
    if (region.isEmpty()) {
        xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_PIXMAP_NONE);
    } else {
        std::vector<xcb_rectangle_t> rectangles;
        // Each rectangle of the region becomes one X rectangle; UNSORTED makes no claim to the
        // server about their order.
        for (const QRect& r : region)
            rectangles.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
        xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                             uint32_t(rectangles.size()), rectangles.data());
    }
    xcb_flush(connection);
    return true;
}

}  // namespace moltbell
