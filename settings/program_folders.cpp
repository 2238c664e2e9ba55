/*
 * Decides where settings, state and data are kept: either inside the executable's folder
 * (portable) or spread over the XDG folders. It then searches the resulting ordered list of data
 * folders for skins and language files. Lookups take the first data folder that holds the file.
 * The listings merge every folder's catalogue, with earlier folders hiding later names that are
 * the same. Detect picks the layout once, from the executable's folder.
 */
#include "settings/program_folders.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/runtime_dir.h"
#include "platform/xdg_folders.h"
#include "settings/catalogue.h"
#include "settings/language_file.h"

namespace fs = std::filesystem;

namespace moltbell {

namespace {

constexpr const char* kFolderName = "moltbell";

bool IsFile(const fs::path& path) {
    std::error_code ec;
    // The error_code overload turns an unreadable path into false instead of an exception.
    return fs::is_regular_file(path, ec);
}

void AddOnce(std::vector<fs::path>& folders, const fs::path& folder) {
    // Comparing normalized paths lets "a/./b" and "a/b" count once, and the first position is the
    // one kept, which preserves the search order.
    fs::path normal = folder.lexically_normal();
    if (std::find(folders.begin(), folders.end(), normal) == folders.end()) folders.push_back(normal);
}

std::string WithSeparator(const fs::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

// The names that `list` gives for each folder; a name an earlier folder gave
// already is hidden by it (the lookup finds that one), while one folder's
// own entries stay as its catalogue lists them.
template <typename List>
std::vector<std::string> Union(const std::vector<fs::path>& folders, List list) {
    std::vector<std::string> names;
    for (const fs::path& folder : folders) {
        // Only names from earlier folders are compared. If A lists X and Y and B lists Y and Z,
        // the result holds X, Y, Z, while a name repeated within one folder's own list stays
        // repeated.
        const size_t earlier = names.size();
        for (std::string& name : list(folder))
            if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(earlier), name) ==
                names.begin() + static_cast<std::ptrdiff_t>(earlier))
                names.push_back(std::move(name));
    }
    SortCatalogue(names);
    return names;
}

}  // namespace

ProgramFolders ProgramFolders::PortableIn(const fs::path& programFolder) {
    ProgramFolders folders;
    folders.Portable = true;
    folders.Program = programFolder;
    folders.Settings = programFolder;
    folders.State = programFolder;
    folders.Data = {programFolder};
    folders.UserData = programFolder;
    return folders;
}

ProgramFolders ProgramFolders::InstalledFor(const fs::path& programFolder, const fs::path& installedData) {
    ProgramFolders folders;
    folders.Portable = false;
    folders.Program = programFolder;
    folders.Settings = XdgConfigHome() / kFolderName;
    folders.State = XdgStateHome() / kFolderName;
    folders.UserData = XdgDataHome() / kFolderName;
    // Search order: the user's data folder, then each XDG data dir, then the executable's folder,
    // then installedData; AddOnce drops any repeat.
    AddOnce(folders.Data, folders.UserData);
    for (const fs::path& dir : XdgDataDirs()) AddOnce(folders.Data, dir / kFolderName);
    AddOnce(folders.Data, programFolder);
    if (!installedData.empty()) AddOnce(folders.Data, installedData);
    return folders;
}

ProgramFolders ProgramFolders::Detect(const fs::path& executableFolder, const fs::path& installedData) {
    return IsProgramFolder(executableFolder) ? PortableIn(executableFolder)
                                             : InstalledFor(executableFolder, installedData);
}

bool IsProgramFolder(const fs::path& folder) {
    std::error_code ec;
    // access checks write permission for the real user; the error_code overload makes an
    // unreadable "Default" count as absent.
    return ::access(folder.c_str(), W_OK) == 0 && fs::is_directory(folder / "Default", ec);
}

std::string FindSkinFolder(const ProgramFolders& folders, std::string_view name) {
    for (std::string_view wanted : {name, std::string_view("Default")}) {
        // A rejected name is skipped, so "Default" is still tried.
        if (!IsCatalogueEntryName(std::string(wanted))) continue;
        for (const fs::path& data : folders.Data)
            if (IsFile(SkinFilePath(data / wanted, "Skin.ini"))) return WithSeparator(data / wanted);
    }
    // Returned even when that folder does not exist; Data is empty only for a ProgramFolders not
    // built by PortableIn or InstalledFor.
    return WithSeparator(folders.Data.empty() ? fs::path("Default") : folders.Data.front() / "Default");
}

fs::path LanguageHome(const ProgramFolders& folders, std::string_view name) {
    for (const fs::path& data : folders.Data)
        if (IsFile(LanguageFilePath(data, name))) return data;
    // Same fallback as FindSkinFolder, except that Program takes the place of a relative path when
    // Data is empty.
    return folders.Data.empty() ? folders.Program : folders.Data.front();
}

std::vector<std::string> ListAllSkinNames(const ProgramFolders& folders) {
    if (folders.Portable) return Union(folders.Data, [](const fs::path& folder) { return ListSkinNames(folder); });
    // Installed, the data folders include shared ones and the executable's
    // (/usr/bin, whose "X11" is no skin): only a folder that a skin can be
    // loaded from, one holding "Skin.ini", is offered.
    return Union(folders.Data, [](const fs::path& folder) {
        std::vector<std::string> names = ListSkinNames(folder);
        std::erase_if(names,
                      [&](const std::string& name) { return !IsFile(SkinFilePath(folder / name, "Skin.ini")); });
        return names;
    });
}

std::vector<std::string> ListAllLanguageNames(const ProgramFolders& folders) {
    return Union(folders.Data, [](const fs::path& folder) { return ListLanguageNames(LanguageFolderPath(folder)); });
}

bool PrepareSettingsFolder(const ProgramFolders& folders) {
    if (folders.Portable) return true;
    // EnsurePrivateFolder runs only after MakeUserFolders succeeds.
    return MakeUserFolders(folders.Settings) && EnsurePrivateFolder(folders.Settings.string());
}

}  // namespace moltbell
