#pragma once

// The entries the configuration dialog offers as skins and as languages.
// Both lists are plain names, sorted the way the dialog's list boxes keep
// them: letter case ignored.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

// Every entry of the language folder (files, folders, hidden entries alike),
// each under its name without the extension: everything from the last "." on
// is dropped. Names that differ only in the extension appear once per entry.
// An entry whose name is all extension (".ini", ".directory") is left out:
// it would be an empty line in the list. A missing folder gives no entries.
std::vector<std::string> ListLanguageNames(const std::filesystem::path& languageFolder);

// Every folder directly inside the program folder that is neither hidden
// (name starting with ".") nor named with a leading "[", which keeps the
// language folder out. Whether a folder holds skin files is not examined.
std::vector<std::string> ListSkinNames(const std::filesystem::path& programFolder);

// The list boxes' order: ASCII letters compared without regard to case, other
// bytes by value; names equal that way keep a stable, case-sensitive order.
void SortCatalogue(std::vector<std::string>& names);

// A stored skin or language name names an entry directly inside its folder:
// not empty, no "/" (so no absolute path), not "." or "..", no NUL byte. Any
// other name is no skin and no language.
bool IsCatalogueEntryName(const std::string& name);

// The file `name` inside a skin folder as a skin made on Windows may spell
// it: the file of exactly that name, else one whose name differs only in
// ASCII letter case (of several, the first in byte order, so "LED.BMP"
// before "led.bmp"), else `skinFolder / name`, which is no file.
std::filesystem::path SkinFilePath(const std::filesystem::path& skinFolder, std::string_view name);

// The name an entry is listed under: the file name without its extension.
std::string CatalogueName(const std::string& fileName);

}  // namespace moltbell
