/*
 * Finds where a window's frame sits on the screen by asking the X server directly. The window's
 * root comes from its geometry, its origin is translated into root coordinates, and the frame
 * extents the window manager published are subtracted. On Wayland there is no answer; without an
 * X11 connection Qt's own position is the fallback.
 */
#include "desktop/window_position.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>

#include "desktop/x11_util.h"

namespace moltbell {

namespace {

// The left and top widths of the frame (EWMH _NET_FRAME_EXTENTS); 0, 0
// when the window manager sets none.
QPoint FrameOffset(xcb_connection_t* connection, xcb_window_t window) {
    xcb_atom_t extents = InternAtoms(connection, {"_NET_FRAME_EXTENTS"})[0];
    if (extents == XCB_ATOM_NONE) return {};
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    QPoint offset;
    // A missing reply, a format other than 32, or fewer than 16 bytes gives 0, 0; xcb replies are
    // malloc'd, so free takes them, null included.
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 16) {
        auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        offset = QPoint(int(values[0]), int(values[2]));  // left, right, top, bottom
    }
    std::free(reply);
    return offset;
}

std::optional<QPoint> X11Position(xcb_connection_t* connection, QWidget* window) {
    auto id = static_cast<xcb_window_t>(window->winId());
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    // A failed request (the window gone, say) returns null and gives nullopt, as a failed
    // translation does below.
    if (geometry == nullptr) return std::nullopt;
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    xcb_translate_coordinates_reply_t* place =
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    if (place == nullptr) return std::nullopt;
    QPoint at(place->dst_x, place->dst_y);
    std::free(place);
    // Example: a client window at 105, 130 on the root under a frame of left 5 and top 30 gives
    // 100, 100, the corner of the frame.
    return at - FrameOffset(connection, id);
}

}  // namespace

std::optional<QPoint> ReportedWindowPosition(QWidget* window) {
    // Checked before any X11 call, since on a native Wayland display no position can be learnt.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return std::nullopt;
    if (xcb_connection_t* connection = X11Connection()) return X11Position(connection, window);
    return window->pos();
}

}  // namespace moltbell
