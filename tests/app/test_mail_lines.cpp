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

TEST(ShortenSubject, CutsAtOneHundredBytesWithoutSplittingACharacter) {
    const std::string kanji = "\x8A\xBF";      // a Shift_JIS double-byte character
    const std::string yen = "\xE2\x82\xAC";    // U+20AC in UTF-8, three bytes
    const ShortenCase cases[] = {
        {"100 bytes stay whole", std::string(100, 'a'), std::string(100, 'a')},
        {"101 bytes are cut to 100", std::string(101, 'a'), std::string(100, 'a') + "..."},
        {"lead byte at byte 100", std::string(99, 'a') + kanji + "b", std::string(99, 'a') + "..."},
        {"character ending at byte 100", std::string(98, 'a') + kanji + "bc", std::string(98, 'a') + kanji + "..."},
        // 0x8A 0x8A 0x8A ...: byte 100 has a lead byte's value but is the
        // trail byte of the 50th character, so nothing is dropped.
        {"trail byte with a lead byte's value", Repeat("\x8A\x8A", 51), Repeat("\x8A\x8A", 50) + "..."},
        {"half-width katakana are single bytes", std::string(101, '\xB1'), std::string(100, '\xB1') + "..."},
        {"UTF-8 cut before a split character", std::string(98, 'a') + yen + "z", std::string(98, 'a') + "..."},
        {"UTF-8 character ending at byte 100", std::string(97, 'a') + yen + "z", std::string(97, 'a') + yen + "..."},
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
