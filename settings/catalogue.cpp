#include "settings/catalogue.h"

#include <algorithm>
#include <system_error>

#include "text/text_util.h"

namespace fs = std::filesystem;

namespace moltbell {

namespace {

// The names of the folder's entries that `keep` accepts. Enumeration errors
// (a missing or unreadable folder, an entry that vanishes) end the listing
// quietly: a catalogue never reports anything.
template <typename Keep>
std::vector<std::string> EntryNames(const fs::path& folder, Keep keep) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (keep(*it)) names.push_back(it->path().filename().string());
    }
    return names;
}

}  // namespace

bool IsCatalogueEntryName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string CatalogueName(const std::string& fileName) {
    size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

void SortCatalogue(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string la = LowerCase(a);
        std::string lb = LowerCase(b);
        return la != lb ? la < lb : a < b;
    });
}

fs::path SkinFilePath(const fs::path& skinFolder, std::string_view name) {
    const fs::path exact = skinFolder / name;
    std::error_code ec;
    if (fs::is_regular_file(exact, ec)) return exact;
    // Windows matches file names without regard to case, and skins were made
    // there: "SKIN.INI" or "led.bmp" is the file it names.
    std::vector<std::string> matches = EntryNames(skinFolder, [&](const fs::directory_entry& entry) {
        std::error_code error;
        return SameText(entry.path().filename().string(), name) && entry.is_regular_file(error);
    });
    if (matches.empty()) return exact;
    return skinFolder / *std::min_element(matches.begin(), matches.end());
}

std::vector<std::string> ListLanguageNames(const fs::path& languageFolder) {
    std::vector<std::string> names;
    for (const std::string& entry : EntryNames(languageFolder, [](const fs::directory_entry&) { return true; })) {
        std::string name = CatalogueName(entry);
        if (!name.empty()) names.push_back(name);
    }
    SortCatalogue(names);
    return names;
}

std::vector<std::string> ListSkinNames(const fs::path& programFolder) {
    std::vector<std::string> names = EntryNames(programFolder, [](const fs::directory_entry& entry) {
        std::error_code ec;
        if (!entry.is_directory(ec)) return false;
        std::string name = entry.path().filename().string();
        return !name.empty() && name[0] != '.' && name[0] != '[';
    });
    SortCatalogue(names);
    return names;
}

}  // namespace moltbell
