/*
 * Holds the tables of translatable captions for the configuration dialog and the popup menu, and
 * reads a language file's "About" section and caption values. Both readers go through
 * LoadLanguage, which checks the name with IsCatalogueEntryName before loading
 * "<folder>/[Language]/<name>.ini". A rejected name and an absent file therefore both leave every
 * value at the default the caller supplied. The tables are only handed out as spans: the caller
 * turns them into CaptionRequest entries, using its controls' current captions as defaults, and
 * passes them to ReadCaptions.
 */
#include "settings/language_file.h"

#include <array>
#include <system_error>

#include "platform/ini_file.h"
#include "settings/catalogue.h"

namespace moltbell {

namespace fs = std::filesystem;

namespace {

// Key numbers restart in each section, so only the pair of Section and Key is unique. The size in
// the type must match the entries, and one entry too many does not compile.
constexpr std::array<CaptionKey, 36> kDialogCaptions{{
    {"Etc", "e01", "ButtonOK", "OK"},
    {"Etc", "e02", "ButtonCancel", "Cancel"},
    {"TabA", "t01", "TabA", "Accounts"},
    {"TabA", "t02", "LabelHost", "Host"},
    {"TabA", "t03", "LabelID", "UserID"},
    {"TabA", "t04", "LabelPass", "Password"},
    {"TabA", "t05", "LabelPort", "Port"},
    {"TabA", "t06", "LabelSecurity", "Security"},
    {"TabB", "t01", "TabB", "Option1"},
    {"TabB", "t02", "CheckAutoUpdate", "Auto Check"},
    {"TabB", "t03", "LabelMinutes", "Minutes"},
    {"TabB", "t04", "CheckPlaySound", "Play Sound"},
    {"TabB", "t05", "LabelIcon", "Change Icon :"},
    {"TabB", "t06", "LabelMails", "Mails"},
    {"TabB", "t07", "LabelMailClient", "Mail Client :"},
    {"TabB", "t08", "LabelAlpha", "Alpha Blend :"},
    {"TabC", "t01", "TabC", "Option2"},
    {"TabC", "t02", "CheckTrayIcon", "Show Tray Icon"},
    {"TabC", "t03", "CheckTopMost", "Always On Top"},
    {"TabC", "t04", "CheckLock", "Posision Lock"},
    {"TabC", "t05", "CheckTestMode", "Show TestMode Menu"},
    {"TabC", "t06", "CheckMSG", "Show Messge Menu"},
    {"TabC", "t07", "CheckKeyring", "Keep passwords in the desktop keyring"},
    {"TabC", "t08", "CheckAutostart", "Start with the desktop"},
    {"TabC", "t09", "CheckNotify", "Desktop notifications"},
    {"TabD", "t01", "TabD", "Skins"},
    {"TabD", "t02", "gbSkin", "Skin Information"},
    {"TabD", "t03", "LabelSName", "Skin Name:"},
    {"TabD", "t04", "LabelSAuthor", "Skin Author:"},
    {"TabD", "t05", "LabelSSite", "Site:"},
    {"TabE", "t01", "TabE", "Language"},
    {"TabE", "t02", "gbLang", "Language Information"},
    {"TabE", "t03", "LabelLName", "Language:"},
    {"TabE", "t04", "LabelLTrans", "Translator:"},
    {"TabE", "t05", "LabelLSite", "Site:"},
    {"TabF", "t01", "TabF", "About"},
}};

// All seven entries share the "Menu" section, so here Key alone tells them apart.
constexpr std::array<CaptionKey, 7> kMenuCaptions{{
    {"Menu", "m01", "CheckMail1", "Check Email"},
    {"Menu", "m02", "MailHead", "Messages"},
    {"Menu", "m03", "Open1", "Run MailClient..."},
    {"Menu", "m04", "AppFolda1", "App Folda..."},
    {"Menu", "m05", "Config1", "Config"},
    {"Menu", "m06", "TestMode1", "Test Mode"},
    {"Menu", "m07", "Exit1", "Exit"},
}};

// A name that would lead out of the language folder reads as no file: the
// built-in captions stay.
IniDocument LoadLanguage(const fs::path& programFolder, std::string_view languageName) {
    if (!IsCatalogueEntryName(std::string(languageName))) return IniDocument();
    // The file is read once per call, so a caller wanting many captions batches them through one
    // ReadCaptions call.
    return IniFile(LanguageFilePath(programFolder, languageName)).Load();
}

}  // namespace

fs::path LanguageFolderPath(const fs::path& programFolder) {
    return programFolder / kLanguageFolderName;
}

fs::path LanguageFilePath(const fs::path& programFolder, std::string_view languageName) {
    // For example "/opt/app" and "French" give "/opt/app/[Language]/French.ini"; the name is not
    // checked here.
    return LanguageFolderPath(programFolder) / (std::string(languageName) + ".ini");
}

bool IsBuiltInLanguage(const fs::path& programFolder, std::string_view languageName) {
    std::error_code error;
    // The error_code overload keeps a failing check from throwing; it then reports false, so
    // "English" still counts as built-in. Any other name is never built-in, even when it has no
    // file.
    return languageName == kBuiltInLanguage && !fs::exists(LanguageFilePath(programFolder, languageName), error);
}

LanguageAbout ReadLanguageAbout(const fs::path& programFolder, std::string_view languageName) {
    const IniDocument ini = LoadLanguage(programFolder, languageName);
    LanguageAbout about;
    // Each field's struct default is passed as the fallback, so a missing key keeps "none" for
    // Language and Translator and empty for Url.
    about.Language = ini.ReadString("About", "language", about.Language);
    about.Translator = ini.ReadString("About", "translator", about.Translator);
    about.Url = ini.ReadString("About", "url", about.Url);
    return about;
}

std::span<const CaptionKey> DialogCaptionKeys() {
    return kDialogCaptions;
}

std::span<const CaptionKey> MenuCaptionKeys() {
    return kMenuCaptions;
}

std::vector<std::string> ReadCaptions(const fs::path& programFolder, std::string_view languageName,
                                      std::span<const CaptionRequest> requests) {
    const IniDocument ini = LoadLanguage(programFolder, languageName);
    std::vector<std::string> captions;
    captions.reserve(requests.size());
    // Result i belongs to request i; an empty span still loads the file and returns an empty
    // vector.
    for (const CaptionRequest& request : requests)
        captions.push_back(ini.ReadString(request.Section, request.Key, request.Default));
    return captions;
}

}  // namespace moltbell
