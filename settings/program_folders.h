#pragma once

// Where the program finds its files. One program, two ways to run:
//  - portable: the executable's folder is writable and holds the "Default"
//    skin (a program folder such as the build's); every file is in it, the
//    settings files, the skins and "[Language]";
//  - installed (any other case): the settings in $XDG_CONFIG_HOME/moltbell/;
//    skins and "[Language]" looked up in $XDG_DATA_HOME/moltbell/, then in
//    each $XDG_DATA_DIRS entry's moltbell/, then in the executable's folder
//    and the installation's own data folder beside it. A user's skin in
//    ~/.local/share/moltbell/ therefore comes first.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

struct ProgramFolders {
    bool Portable = true;
    std::filesystem::path Program;    // the executable's folder
    std::filesystem::path Settings;   // "Account.ini" and "Moltbell.ini"
    // What the program keeps for itself between runs ("State.ini"): the
    // settings' folder when portable, else $XDG_STATE_HOME/moltbell/.
    std::filesystem::path State;
    // Skin folders and "[Language]" are looked up here, first match first.
    std::vector<std::filesystem::path> Data;
    // The user's own data folder: where the user drops skins and language
    // files, and what "App Folda..." opens.
    std::filesystem::path UserData;

    // Everything in one folder.
    static ProgramFolders PortableIn(const std::filesystem::path& programFolder);
    // The XDG folders as the environment gives them now. `installedData`, when
    // not empty, is the installation's data folder (<prefix>/share/moltbell),
    // searched last.
    static ProgramFolders InstalledFor(const std::filesystem::path& programFolder,
                                       const std::filesystem::path& installedData = {});
    // Portable when IsProgramFolder(executableFolder), else installed.
    static ProgramFolders Detect(const std::filesystem::path& executableFolder,
                                 const std::filesystem::path& installedData = {});
};

// Writable by this user and holding a "Default" folder.
bool IsProgramFolder(const std::filesystem::path& folder);

// The folder of the skin `name` (with a trailing separator): the first data
// folder holding "<name>/Skin.ini"; else, likewise, the "Default" skin; else
// "Default/" in the first data folder. A name that is not a plain folder
// name is no skin.
std::string FindSkinFolder(const ProgramFolders& folders, std::string_view name);

// The data folder whose "[Language]" holds the language file of `name`
// (the first that does), else the first data folder.
std::filesystem::path LanguageHome(const ProgramFolders& folders, std::string_view name);

// The catalogues over every data folder: each name once, sorted as the
// dialog's lists keep them. An installed program lists only the skin
// folders that hold "Skin.ini"; a portable one every folder, as ever.
std::vector<std::string> ListAllSkinNames(const ProgramFolders& folders);
std::vector<std::string> ListAllLanguageNames(const ProgramFolders& folders);

// Creates the settings folder of an installed program (0700); nothing in
// portable mode. True when the folder is there.
bool PrepareSettingsFolder(const ProgramFolders& folders);

}  // namespace moltbell
