#pragma once

// "Start with the desktop": the freedesktop.org autostart entry
// $XDG_CONFIG_HOME/autostart/moltbell.desktop, which desktop sessions run at
// log-in.

#include <filesystem>
#include <string>

namespace moltbell {

std::filesystem::path AutostartFilePath();

// The entry's text for the program at `executable` (an absolute path).
std::string AutostartEntry(const std::string& executable);

// On: writes the entry, readable and writable by the user alone (0600), the
// folder made when missing; off: removes it when it is there. Throws IniWriteError ("Unable to write to
// <path>") when the system refuses.
void ApplyAutostart(bool on, const std::string& executable);

}  // namespace moltbell
