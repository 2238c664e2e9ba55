/*
 * Reads the environment and the file system to tell whether the D-Bus buses are announced. It can
 * also mark an absent session bus as disabled in the environment, and a file-scope flag records
 * that change so later code can undo it for child processes.
 */
#include "desktop/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace moltbell {

namespace {

constexpr const char* kDisabledAddress = "disabled:";
constexpr const char* kSystemBusSocket = "/run/dbus/system_bus_socket";

bool disabledHere = false;

bool IsSocket(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool SessionBusAnnounced() {
    // A set address settles it: only exactly "disabled:" counts as no bus, and the runtime socket
    // is then not looked at.
    if (Set("DBUS_SESSION_BUS_ADDRESS")) return std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")) != kDisabledAddress;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime == '/' && IsSocket(std::string(runtime) + "/bus");
}

bool SystemBusAnnounced() { return Set("DBUS_SYSTEM_BUS_ADDRESS") || IsSocket(kSystemBusSocket); }

void DisableAbsentSessionBus() {
    // An address already set, even "disabled:", is never overwritten, so the flag stays false in
    // that case.
    if (SessionBusAnnounced() || Set("DBUS_SESSION_BUS_ADDRESS")) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", kDisabledAddress, 1);
    disabledHere = true;
}

bool SessionBusDisabledHere() { return disabledHere; }

}  // namespace moltbell
