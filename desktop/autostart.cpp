#include "desktop/autostart.h"

#include <string_view>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "platform/xdg_folders.h"

namespace fs = std::filesystem;

namespace moltbell {

namespace {

// The Exec key's form of a program path (the freedesktop.org desktop entry format,
// "The Exec key"): quoted when it holds a reserved character, with '"', '`',
// '$' and '\' escaped inside the quotes; '%' doubled; then the escapes of a
// string value ("Possible value types"): '\' is written "\\", and a newline,
// a tab and a carriage return, which a value cannot hold as they are, "\n",
// "\t" and "\r".
std::string ExecValue(std::string_view path) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = path.find_first_of(reserved) != std::string_view::npos;
    std::string argument;
    for (char c : path) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
        if (c == '%') argument += '%';
        argument += c;
    }
    if (quote) argument = '"' + argument + '"';
    std::string value;
    for (char c : argument) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

}  // namespace

fs::path AutostartFilePath() {
    return XdgConfigHome() / "autostart" / "moltbell.desktop";
}

std::string AutostartEntry(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Moltbell\n"
           "Comment=Desktop mail watcher for POP3 mailboxes\n"
           "Exec=" +
           ExecValue(executable) +
           "\n"
           "Icon=moltbell\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void ApplyAutostart(bool on, const std::string& executable) {
    const fs::path file = AutostartFilePath();
    std::error_code ec;
    if (!on) {
        if (fs::symlink_status(file, ec).type() != fs::file_type::not_found && !fs::remove(file, ec))
            throw IniWriteError(file);
        if (ec) throw IniWriteError(file);
        return;
    }
    // Whatever the umask, and whatever mode an earlier entry had: a session
    // runs what this file names at log-in, so nobody else may change it.
    // Only the user's own session reads it.
    if (!MakeUserFolders(file.parent_path()) ||
        !ReplaceFileAtomically(file, AutostartEntry(executable), FileAccess::Private))
        throw IniWriteError(file);
}

}  // namespace moltbell
