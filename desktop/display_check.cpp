/*
 * Decides whether Qt can start on a display by checking the platform name and the environment, and
 * by opening and at once closing a test X connection where X is chosen.
 */
#include "desktop/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace moltbell {

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool XServerAnswers(std::string_view display) {
    // With neither a display option nor $DISPLAY set, no connection is attempted.
    if (display.empty() && !IsSet("DISPLAY")) return false;
    const std::string name(display);
    xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : name.c_str(), nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

}  // namespace

bool HasDisplay(std::string_view platform, std::string_view xDisplay) {
    const char* fromEnvironment = std::getenv("QT_QPA_PLATFORM");
    // The -platform option wins over QT_QPA_PLATFORM; with neither, the name is empty.
    const std::string_view name = !platform.empty() ? platform : fromEnvironment != nullptr ? fromEnvironment : "";
    if (name.starts_with("xcb")) return XServerAnswers(xDisplay);
    if (name.starts_with("wayland")) return IsSet("WAYLAND_DISPLAY");
    if (!name.empty()) return true;
    // No platform named: either display server will do.
    return XServerAnswers(xDisplay) || IsSet("WAYLAND_DISPLAY");
}

}  // namespace moltbell
