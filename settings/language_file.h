#pragma once

// Language files: "<program folder>/[Language]/<name>.ini". The "About"
// section describes the translation; the sections "Etc", "TabA" to "TabF"
// and "Menu" hold captions. A caption's default is whatever the control
// shows at the moment, so the caller passes those defaults in and maps the
// values read back onto its controls.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

inline constexpr std::string_view kLanguageFolderName = "[Language]";
// The language of the built-in captions, the default of "Language".
inline constexpr std::string_view kBuiltInLanguage = "English";

std::filesystem::path LanguageFolderPath(const std::filesystem::path& programFolder);
std::filesystem::path LanguageFilePath(const std::filesystem::path& programFolder,
                                       std::string_view languageName);

struct LanguageAbout {
    std::string Language = "none";
    std::string Translator = "none";
    std::string Url;
};

// The name is the built-in English and no language file of that name
// exists: the captions are the built-in ones, whatever was shown before.
bool IsBuiltInLanguage(const std::filesystem::path& programFolder, std::string_view languageName);

LanguageAbout ReadLanguageAbout(const std::filesystem::path& programFolder, std::string_view languageName);

// One translatable caption: where it is in the file, the control it belongs
// to (its object name) and its built-in English caption.
struct CaptionKey {
    std::string_view Section;
    std::string_view Key;
    std::string_view Control;
    std::string_view BuiltIn;
};

// The configuration dialog's captions ("Etc", then "TabA" to "TabF") and the
// popup menu's ("Menu"), each in the order in which they are applied.
std::span<const CaptionKey> DialogCaptionKeys();
std::span<const CaptionKey> MenuCaptionKeys();

struct CaptionRequest {
    std::string Section;
    std::string Key;
    std::string Default;
};

// Reads the language file once and gives, for each request in order, the
// key's value, or its default when the file or the key is missing. A key
// present with an empty value gives an empty caption.
std::vector<std::string> ReadCaptions(const std::filesystem::path& programFolder,
                                      std::string_view languageName,
                                      std::span<const CaptionRequest> requests);

}  // namespace moltbell
