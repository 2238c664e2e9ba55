// What the skin and language lists offer, and the opacity mapping the dialog
// restores on close.

#include <gtest/gtest.h>

#include <filesystem>

#include "settings/catalogue.h"
#include "settings/widget_alpha.h"
#include "support/temp_dir.h"

namespace moltbell::test {
namespace {

using Names = std::vector<std::string>;

TEST(Catalogue, LanguagesAreEveryEntryUnderItsNameWithoutExtension) {
    TempDir dir;
    // Every entry counts, whatever its extension, type or leading dot. The name drops all from the
    // last dot, so "English.ini" and "English.txt" both give English, and ".ini" gives an empty
    // name that is left out.
    for (const char* file : {"Japanese.ini", "English.ini", "English.txt", "README", "deutsch.lang.ini", ".hidden.ini",
                             ".ini"})
        dir.write(file, "[About]\n");
    std::filesystem::create_directory(dir / "Sub.d");
    EXPECT_EQ(ListLanguageNames(dir.path()),
              (Names{".hidden", "deutsch.lang", "English", "English", "Japanese", "README", "Sub"}));
}

TEST(Catalogue, AMissingLanguageFolderGivesNoEntries) {
    TempDir dir;
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ListLanguageNames(dir / "[Language]").empty());
}

TEST(Catalogue, SkinsAreTheVisibleFoldersNotStartingWithABracket) {
    TempDir dir;
    // Only directories are listed, a symbolic link to one included. Hidden ones and those starting
    // with '[' are skipped, and plain files never appear.
    for (const char* folder : {"Default", "[Language]", "[Old]", ".hidden", "zeta", "Alpha", "empty skin"})
        std::filesystem::create_directory(dir / folder);
    dir.write("Moltbell.ini", "");
    dir.write("moltbell", "");
    std::filesystem::create_directory_symlink(dir / "zeta", dir / "Linked");
    EXPECT_EQ(ListSkinNames(dir.path()), (Names{"Alpha", "Default", "empty skin", "Linked", "zeta"}));
}

TEST(Catalogue, SortIgnoresLetterCaseAndIsStable) {
    Names names{"beta", "Alpha", "alpha", "Beta", "_x", "10", "9"};
    // Names are compared as lower case, so '_' sorts before letters and "10" before "9" character
    // by character. In the expected list, names equal apart from case come upper case first.
    SortCatalogue(names);
    EXPECT_EQ(names, (Names{"10", "9", "_x", "Alpha", "alpha", "Beta", "beta"}));
}

// Skins made on Windows spell their file names in any case.
TEST(Catalogue, SkinFilesAreFoundWithoutRegardToLetterCase) {
    TempDir dir;
    // The variants differ only in ASCII letter case; "Full.bmp.bak" and the names with a 2 check
    // that only whole names match.
    for (const char* file : {"Skin.ini", "SKIN.INI", "LED.BMP", "led.bmp", "empty.bmp", "Full2.BMP", "FULL2.bmp",
                             "Full.bmp.bak", "\xC3\x89rror.bmp"})
        dir.write(std::string("S/") + file, "x");
    std::filesystem::create_directories(dir / "S" / "Full.bmp");  // a folder is no file
    dir.write("S/FULL.BMP", "x");
    const std::pair<const char*, const char*> cases[] = {
        {"Skin.ini", "Skin.ini"},    // the exact name first
        {"Led.bmp", "LED.BMP"},      // of two variants, the first in byte order
        {"Empty.bmp", "empty.bmp"},
        {"Full2.bmp", "FULL2.bmp"},
        {"Full.bmp", "FULL.BMP"},    // the exact name is a folder
        {"Error.bmp", "Error.bmp"},  // only ASCII letters are folded: no match
        {"Full.bm", "Full.bm"},      // no prefix matches
    };
    // The exact name is returned when it is a file; otherwise the first case-insensitive match in
    // byte order; otherwise the exact path unchanged.
    for (auto [name, found] : cases) EXPECT_EQ(SkinFilePath(dir / "S", name), dir / "S" / found) << name;
    // A missing folder still gives the exact path.
    EXPECT_EQ(SkinFilePath(dir / "Missing", "Skin.ini"), dir / "Missing" / "Skin.ini");
}

TEST(Catalogue, NameDropsEverythingFromTheLastDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"Japanese.ini", "Japanese"}, {"a.b.c", "a.b"}, {"plain", "plain"}, {"trailing.", "trailing"}, {".ini", ""}};
    // "trailing." shows the dot itself goes, and ".ini" leaves an empty name.
    for (auto [file, name] : cases) EXPECT_EQ(CatalogueName(file), name) << file;
}

TEST(WidgetAlpha, StoredPercentShowsAsTheMainFormShowsIt) {
    // Percents from 20 to 100 give percent*255/100 rounded down, so 99 gives 252 and 50 gives 127.
    // Anything outside that range, including 0, negatives and the int32 extremes, shows fully
    // opaque as 255.
    const std::pair<int32_t, int> cases[] = {{100, 255}, {99, 252}, {60, 153}, {50, 127}, {20, 51}, {19, 255},
                                             {0, 255},   {-1, 255}, {101, 255}, {150, 255}, {INT32_MAX, 255},
                                             {INT32_MIN, 255}};
    for (auto [percent, alpha] : cases) EXPECT_EQ(AlphaFromStoredPercent(percent), alpha) << percent;
    // Slider positions 20, 50 and 100 give the same alpha as those stored percents.
    EXPECT_EQ(AlphaFromSliderPosition(20), 51);
    EXPECT_EQ(AlphaFromSliderPosition(50), 127);
    EXPECT_EQ(AlphaFromSliderPosition(100), 255);
}

}  // namespace
}  // namespace moltbell::test
