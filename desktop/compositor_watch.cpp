/*
 * Tracks whether a compositor draws the windows of the display Qt uses. The constructor settles
 * the simple cases at once: a Wayland platform counts as composited, an X server with the XWAYLAND
 * extension is marked always composited, and otherwise the _NET_WM_CM_S<screen> atom is interned
 * and its owner is asked for. Watch then subscribes to XFixes selection events on that screen's
 * root window and installs the object as a native event filter. Watch and nativeEventFilter both
 * ask the server for the owner again and call OnChange only when the answer differs from present_.
 * With no X11 connection, or when the atom cannot be interned, present_ stays false and Watch
 * returns at once.
 */
#include "desktop/compositor_watch.h"

#include <xcb/xfixes.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop/x11_util.h"

namespace moltbell {

namespace {

// The screen Qt opened: the one $DISPLAY names (Qt's own choice).
int ScreenNumber() {
    int display = 0;
    int screen = 0;
    char* host = nullptr;
    // With a null name the display comes from $DISPLAY, so ":0.1" gives screen 1; a failed parse
    // returns 0, and the screen is then 0. The call allocates host, which is freed on every path.
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
    std::free(host);
    return screen;
}

// Walks the setup's screens up to the index. An index past the last screen falls back to the first
// screen's root, and a setup with no screens gives XCB_WINDOW_NONE.
xcb_window_t RootOf(xcb_connection_t* connection, int screen) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
        if (i == screen) return it.data->root;
    it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return it.rem > 0 ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

bool HasExtension(xcb_connection_t* connection, const char* name) {
    // Waits for the reply. A failed request yields a null reply, which counts as absent.
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, uint16_t(std::strlen(name)), name), nullptr);
    bool present = reply != nullptr && reply->present;
    std::free(reply);
    return present;
}

}  // namespace

TCompositorWatch::TCompositorWatch() {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) {
        present_ = true;
        return;
    }
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return;
    // Under XWayland there is no selection to follow; Watch and nativeEventFilter both return
    // early on alwaysComposited_.
    if (HasExtension(connection, "XWAYLAND")) {
        alwaysComposited_ = true;
        present_ = true;
        return;
    }
    screen_ = ScreenNumber();
    // For screen 0 the name is "_NET_WM_CM_S0".
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen_);
    selection_ = InternAtoms(connection, {name.c_str()})[0];
    if (selection_ == XCB_ATOM_NONE) return;
    present_ = OwnerPresent();
}

void TCompositorWatch::Watch() {
    // watching_ is set before the connection and XFixes checks, so a call that fails those checks
    // is not retried by a later call.
    if (watching_ || alwaysComposited_ || selection_ == XCB_ATOM_NONE) return;
    watching_ = true;
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes == nullptr || !xfixes->present) return;
    // The version must be agreed before any other XFixes request.
    std::free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
    // The event code is the extension's first event number plus the SelectionNotify offset;
    // nativeEventFilter compares incoming events against it.
    selectionNotify_ = uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    // The three masks cover a new owner, the owner's window being destroyed and the owner's client
    // closing, so a compositor starting and one ending are both reported.
    xcb_xfixes_select_selection_input(connection, RootOf(connection, screen_), selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    QCoreApplication::instance()->installNativeEventFilter(this);
    // A compositor that came or went between the first question and now.
    const bool present = OwnerPresent();
    if (present != present_) {
        present_ = present;
        if (OnChange) OnChange(present_);
    }
}

TCompositorWatch::~TCompositorWatch() {
    // The application may already be destroyed when the watch is, and then there is no filter list
    // left to remove it from.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TCompositorWatch::OwnerPresent() const {
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr || selection_ == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection_), nullptr);
    bool owned = reply != nullptr && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

bool TCompositorWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // selectionNotify_ stays 0 until Watch has subscribed, so every event before that is passed on
    // untouched.
    if (selectionNotify_ == 0 || alwaysComposited_ || eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // Masking with 0x7F clears the bit that marks an event sent by another client, so such events
    // match as well.
    if ((event->response_type & 0x7F) != selectionNotify_) return false;
    auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != selection_) return false;
    // Ask the server rather than trust the event's subtype: a new owner may
    // already have replaced the one that went.
    const bool present = OwnerPresent();
    if (present != present_) {
        present_ = present;
        if (OnChange) OnChange(present_);
    }
    return false;  // Qt follows the same selection for its own use
}

}  // namespace moltbell
