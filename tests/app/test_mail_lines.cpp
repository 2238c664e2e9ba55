// The menu lines of a check: subject shortening and the line forms.

#include <gtest/gtest.h>

#include "app/mail_lines.h"

namespace moltbell {
namespace {

struct ShortenCase {
    const char* name;
    std::string subject;
    std::string expected;
};

std::string Repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The limit is 100 of width as the Japanese code page counts bytes: ASCII
// and half-width katakana 1, every other character 2 (so a Shift_JIS subject
// is cut where its bytes would be).
TEST(ShortenSubject, CutsAtAWidthOfOneHundredWithoutSplittingACharacter) {
    const std::string kanji = "漢";
    const std::string emoji = "😀";   // four bytes in UTF-8, width 2
    const std::string euro = "€";     // three bytes, width 2
    const std::string kana = "ｱ";     // half-width katakana, width 1
    const std::string sjisKanji = "\x8A\xBF";  // 漢 in Shift_JIS bytes
    const ShortenCase cases[] = {
        {"100 ASCII stay whole", std::string(100, 'a'), std::string(100, 'a')},
        {"101 ASCII are cut to 100", std::string(101, 'a'), std::string(100, 'a') + "..."},
        {"a kanji across the limit goes", std::string(99, 'a') + kanji + "b", std::string(99, 'a') + "..."},
        {"a kanji ending at the limit stays", std::string(98, 'a') + kanji + "bc", std::string(98, 'a') + kanji + "..."},
        {"50 kanji are 100 wide", Repeat(kanji, 50), Repeat(kanji, 50)},
        {"51 kanji", Repeat(kanji, 51), Repeat(kanji, 50) + "..."},
        {"half-width katakana are 1 wide", Repeat(kana, 101), Repeat(kana, 100) + "..."},
        {"emoji are 2 wide", Repeat(emoji, 49) + "ab", Repeat(emoji, 49) + "ab"},
        {"emoji across the limit", std::string(99, 'a') + emoji, std::string(99, 'a') + "..."},
        {"a euro sign is 2 wide", std::string(98, 'a') + euro + "d", std::string(98, 'a') + euro + "..."},
        {"Shift_JIS bytes are read first", std::string(99, 'a') + sjisKanji + "c", std::string(99, 'a') + "..."},
        {"Shift_JIS kanji come back as UTF-8", Repeat(sjisKanji, 51), Repeat(kanji, 50) + "..."},
        {"empty subject", "", ""},
    };
    for (const ShortenCase& c : cases) EXPECT_EQ(ShortenSubject(c.subject), c.expected) << c.name;
}

TEST(MailLines, LineForms) {
    EXPECT_EQ(AccountHeaderLine("pop.example.com"), "[ pop.example.com ]");
    EXPECT_EQ(MessageLine(1, "Agenda"), "001: Agenda");
    EXPECT_EQ(MessageLine(42, ""), "042: ");
    EXPECT_EQ(MessageLine(1000, "x"), "1000: x");
    EXPECT_EQ(AccountErrorLine("h", "Login Error"), "![ h ] = Login Error");
    EXPECT_EQ(AccountErrorLine("h", ""), "![ h ] = ");
}

TEST(MailLines, TestModeDisplay) {
    TMailLines lines = TestModeLines();
    ASSERT_EQ(lines.size(), 11u);
    const char* kinds = "[00-!-[000-";  // first character of each line; 0 = any digit
    for (size_t i = 0; i < lines.size(); ++i) {
        char first = lines[i][0];
        if (kinds[i] == '0')
            EXPECT_TRUE(first >= '0' && first <= '9') << i;
        else
            EXPECT_EQ(first, kinds[i]) << i;
    }
    EXPECT_EQ(lines[1], "001: Subject1");
    EXPECT_EQ(lines[2], "002: Subject2");
    EXPECT_EQ(lines[9], "003: Subject3");
    EXPECT_EQ(lines[3], "-");
    // The error line has no " = " part; the three hosts differ.
    EXPECT_EQ(lines[4].find(" = "), std::string::npos);
    EXPECT_EQ(lines[4].back(), ']');
    EXPECT_NE(lines[0], lines[6]);
    EXPECT_NE(lines[0].substr(1), lines[4].substr(2));
    EXPECT_NE(lines[6].substr(1), lines[4].substr(2));
}

}  // namespace
}  // namespace moltbell
