#include "desktop/autostart.h"

#include <string_view>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "platform/xdg_folders.h"

namespace fs = std::filesystem;

namespace moltbell {

namespace {

// The Exec key's form of a program path (Desktop Entry Specification,
// "The Exec key"): quoted when it holds a reserved character, with '"', '`',
// '$' and '\' escaped inside the quotes; '%' doubled; then the string
// escapes of the file format, where '\' is written "\\".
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
        if (c == '\\')
            value += "\\\\";
        else if (c == '\n')
            value += "\\n";
        else
            value += c;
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
    if (!MakeUserFolders(file.parent_path()) ||
        !ReplaceFileAtomically(file, AutostartEntry(executable), FileAccess::Shared))
        throw IniWriteError(file);
}

}  // namespace moltbell
