#include "settings/error_text.h"

#include "platform/ini_file.h"
#include "settings/language_file.h"

namespace moltbell {

TErrorTexts::TErrorTexts(const std::filesystem::path& programFolder, std::string_view languageName)
    : file_(IniFile(LanguageFilePath(programFolder, languageName)).Load()) {}

std::string TErrorTexts::Translate(std::string_view english) const {
    // An empty text has no key; a text with "=" or a line break cannot be
    // one in an INI file.
    if (english.empty() || english.find_first_of("=\r\n") != std::string_view::npos) return std::string(english);
    return file_.ReadString(kErrorsSection, english, english);
}

std::string TranslateErrorText(const std::filesystem::path& programFolder, std::string_view languageName,
                               std::string_view english) {
    return TErrorTexts(programFolder, languageName).Translate(english);
}

}  // namespace moltbell
