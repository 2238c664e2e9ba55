#include "desktop/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace moltbell {

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool XServerAnswers() {
    if (!IsSet("DISPLAY")) return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

}  // namespace

bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string_view name = platform != nullptr ? platform : "";
    if (name.starts_with("xcb")) return XServerAnswers();
    if (name.starts_with("wayland")) return IsSet("WAYLAND_DISPLAY");
    if (!name.empty()) return true;
    return XServerAnswers() || IsSet("WAYLAND_DISPLAY");
}

}  // namespace moltbell
