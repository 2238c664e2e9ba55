/*
 * Tests the language-file readers: where a language's .ini lives, its [About] fields, caption
 * lookup by section and key, error-text translation, and which language name counts as built in.
 * Each test starts from an empty TempDir, so a missing file is the first case checked.
 * ReadCaptions takes one request per caption, each carrying its own default, and returns one
 * string per request in the same order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/error_text.h"
#include "settings/language_file.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

using test::TempDir;

// Each request's default is the key's built-in English text, so any key the file lacks reads back
// as that built-in text.
std::vector<CaptionRequest> BuiltInRequests(std::span<const CaptionKey> keys) {
    std::vector<CaptionRequest> requests;
    for (const CaptionKey& key : keys)
        requests.push_back({std::string(key.Section), std::string(key.Key), std::string(key.BuiltIn)});
    return requests;
}

// With no file, the [About] fields fall back to fixed placeholders. Captions fall back to the
// default carried by each request, not to the key's built-in text: changing requests[2] shows
// this.
TEST(LanguageFile, MissingFileKeepsTheCurrentCaptions) {
    TempDir dir;
    EXPECT_EQ(LanguageFilePath(dir.path(), "English"), dir / "[Language]" / "English.ini");
    LanguageAbout about = ReadLanguageAbout(dir.path(), "English");
    EXPECT_EQ(about.Language, "none");
    EXPECT_EQ(about.Translator, "none");
    EXPECT_EQ(about.Url, "");

    std::vector<CaptionRequest> requests = BuiltInRequests(MenuCaptionKeys());
    requests[2].Default = "Mailer starten";  // a caption a previous language left on the control
    std::vector<std::string> captions = ReadCaptions(dir.path(), "English", requests);
    ASSERT_EQ(captions.size(), 7u);
    EXPECT_EQ(captions[0], "Check Email");
    EXPECT_EQ(captions[2], "Mailer starten");
    EXPECT_EQ(captions[6], "Exit");
}

// Section and key names match in any letter case ([menu], M01, TRANSLATOR). CRLF line ends are
// stripped. Values keep their bytes without conversion.
TEST(LanguageFile, ReadsAboutAndOnlyTheKeysPresent) {
    TempDir dir;
    // Shift_JIS captions from a Windows translation stay byte for byte.
    dir.write("[Language]/Japanese.ini",
              "[About]\r\nlanguage=\x93\xfa\x96\x7b\x8c\xea\r\nTRANSLATOR=kep\r\nurl=http://example.jp/\r\n"
              "[menu]\r\nM01=\x83\x81\x81\x5b\x83\x8b\r\nm04=\r\n"
              "[TabC]\r\nt06=Messages menu\r\n");
    LanguageAbout about = ReadLanguageAbout(dir.path(), "Japanese");
    EXPECT_EQ(about.Language, "\x93\xfa\x96\x7b\x8c\xea");
    EXPECT_EQ(about.Translator, "kep");
    EXPECT_EQ(about.Url, "http://example.jp/");

    std::vector<std::string> menu = ReadCaptions(dir.path(), "Japanese", BuiltInRequests(MenuCaptionKeys()));
    EXPECT_EQ(menu, (std::vector<std::string>{"\x83\x81\x81\x5b\x83\x8b", "Messages", "Run MailClient...", "",
                                              "Config", "Test Mode", "Exit"}))
        << "m04 is present and empty: an empty caption";

    // The only dialog key this file's [TabC] t06 entry reaches is the one whose Control is
    // CheckMSG. Every other dialog caption stays built in.
    std::span<const CaptionKey> dialog = DialogCaptionKeys();
    std::vector<std::string> captions = ReadCaptions(dir.path(), "Japanese", BuiltInRequests(dialog));
    ASSERT_EQ(captions.size(), dialog.size());
    for (size_t i = 0; i < dialog.size(); ++i) {
        const bool translated = dialog[i].Control == "CheckMSG";
        EXPECT_EQ(captions[i], translated ? "Messages menu" : std::string(dialog[i].BuiltIn))
            << dialog[i].Control;
    }
}

// Error texts are looked up by their English text in "[Errors]"; what the
// file does not name, and texts that cannot be keys, stay as they are.
TEST(LanguageFile, ErrorTextsTranslateByTheirEnglishText) {
    TempDir dir;
    dir.write("[Language]/Japanese.ini",
              "[Errors]\nLogin Error=\xE3\x83\xAD\xE3\x82\xB0\xE3\x82\xA4\xE3\x83\xB3\nTIMED OUT=T\n"
              "[Menu]\nConnection Error=not this section\n");
    // TErrorTexts reads the file once when it is constructed, while TranslateErrorText is given
    // the folder and language on each call. The loop checks that both give the same result.
    const TErrorTexts japanese(dir.path(), "Japanese");
    struct Case {
        const char* english;
        std::string shown;
    } cases[] = {
        {"Login Error", "\xE3\x83\xAD\xE3\x82\xB0\xE3\x82\xA4\xE3\x83\xB3"},
        {"Timed out", "T"},  // keys ignore letter case, like every key
        {"Connection Error", "Connection Error"},
        {"-ERR [AUTH] Authentication failed.", "-ERR [AUTH] Authentication failed."},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(japanese.Translate(c.english), c.shown) << c.english;
        EXPECT_EQ(TranslateErrorText(dir.path(), "Japanese", c.english), c.shown) << c.english;
        EXPECT_EQ(TranslateErrorText(dir.path(), "English", c.english), c.english) << "no file: English";
    }
}

// The built-in English is a language without a file; a file of that name
// makes it an ordinary language.
TEST(LanguageFile, BuiltInEnglishIsTheNameWithoutAFile) {
    TempDir dir;
    // A language name is built in only while no file of that name exists, and only "English"
    // qualifies at all.
    EXPECT_TRUE(IsBuiltInLanguage(dir.path(), "English"));
    EXPECT_FALSE(IsBuiltInLanguage(dir.path(), "Japanese"));
    dir.write("[Language]/English.ini", "[Menu]\nm01=Check now\n");
    EXPECT_FALSE(IsBuiltInLanguage(dir.path(), "English"));
}

}  // namespace
}  // namespace moltbell
