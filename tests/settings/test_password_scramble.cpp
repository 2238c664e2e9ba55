#include <gtest/gtest.h>

#include <set>
#include <string>

#include "settings/password_scramble.h"
#include "text/text_util.h"

namespace moltbell {
namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

TEST(PasswordScramble, AlphabetFollowsTheRule) {
    ASSERT_EQ(ScrambleAlphabet.size(), 16u);
    std::set<char> distinct(ScrambleAlphabet.begin(), ScrambleAlphabet.end());
    EXPECT_EQ(distinct.size(), 16u);
    for (char c : ScrambleAlphabet) {
        EXPECT_TRUE(c > ' ' && c < 0x7F) << c;
        EXPECT_FALSE(IsHexDigit(c)) << c;
        EXPECT_FALSE(c >= 'a' && c <= 'f') << c << " would read as a hexadecimal digit";
    }
}

TEST(PasswordScramble, PaddingTable) {
    struct Case {
        std::string plain, filled, unpadded;
    } cases[] = {
        {"", "0", ""},
        {"abc", "2abc??", "abc"},
        {"abcde", "0abcde", "abcde"},
        {"abcdef", "4abcdef????", "abcdef"},
        {"ab?", "2ab???", "ab?"},  // a "?" of the password itself survives
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PadScrambled(c.plain), c.filled);
        EXPECT_EQ(UnpadScrambled(c.filled), c.unpadded) << c.filled;
    }
    EXPECT_EQ(UnpadScrambled(""), "");
    EXPECT_EQ(UnpadScrambled("xabc"), "") << "no count digit";
    EXPECT_EQ(UnpadScrambled("9abc"), "") << "more fill than text";
    EXPECT_EQ(UnpadScrambled("3abc"), "");
}

// Built by hand from the format: masks 0 to 5 over "3pw???"; an odd mask
// substitutes the high digit, an even one the low digit.
TEST(PasswordScramble, ReadsAStoredFormMadeByHand) {
    EXPECT_EQ(UnscramblePassword("03J1N127L3JC43S5JA"), "3pw???");
    EXPECT_EQ(UnscramblePassword("03J1N127L3Jc43S5Ja"), "3pw???") << "lower-case hex digits";
    EXPECT_EQ(LoadPassword("03J1N127L3JC43S5JA"), "pw");
}

TEST(PasswordScramble, EachGroupHasOneSubstituteOnTheSideOfItsMask) {
    const std::string filled = PadScrambled("Secret?\x80\xff");
    const std::string stored = ScramblePassword(filled);
    ASSERT_EQ(stored.size(), filled.size() * 3);
    for (size_t i = 0; i < stored.size(); i += 3) {
        const char mask = stored[i];
        ASSERT_TRUE(IsHexDigit(mask));
        const bool odd = (mask >= 'A' ? mask - 'A' + 10 : mask - '0') % 2 == 1;
        EXPECT_EQ(ScrambleAlphabet.find(stored[i + 1]) != std::string_view::npos, odd) << stored;
        EXPECT_EQ(ScrambleAlphabet.find(stored[i + 2]) != std::string_view::npos, !odd) << stored;
        EXPECT_TRUE(IsHexDigit(odd ? stored[i + 2] : stored[i + 1]));
    }
    EXPECT_EQ(UnscramblePassword(stored), filled);
}

// Every length from 1 to 40 with every byte value 1 to 255 at every position,
// so "?" at the end, blanks and control bytes inside and bytes above 127 all
// occur.
TEST(PasswordScramble, EveryPasswordReadsBackAfterStoring) {
    std::set<std::string> forms;
    for (size_t length = 1; length <= 40; ++length) {
        for (int start = 0; start < 255; ++start) {
            std::string plain(length, ' ');
            for (size_t i = 0; i < length; ++i) plain[i] = static_cast<char>(1 + (start + i * 37) % 255);
            const std::string expected = Trim(plain);  // storing cuts blanks and control bytes at both ends
            const std::string stored = StorePassword(plain);
            if (expected.empty()) {
                ASSERT_EQ(stored, "");
                continue;
            }
            ASSERT_EQ(stored.size(), 3 * (1 + 5 * ((expected.size() + 4) / 5))) << expected.size();
            ASSERT_EQ(LoadPassword(stored), expected) << "length " << length << " start " << start;
            if (length == 20) forms.insert(stored);
        }
    }
    EXPECT_EQ(forms.size(), 255u);
    EXPECT_EQ(LoadPassword(std::string(1, '?')), "") << "a lone fill character is no stored form";
}

TEST(PasswordScramble, StoringTheSamePasswordTwiceUsesNewMasks) {
    const std::string a = StorePassword("the same password twice");
    const std::string b = StorePassword("the same password twice");
    EXPECT_NE(a, b);
    EXPECT_EQ(LoadPassword(a), LoadPassword(b));
}

TEST(PasswordScramble, TrimmingAndFormsThatDoNotDecode) {
    EXPECT_EQ(StorePassword(" \t "), "");
    EXPECT_EQ(StorePassword("abc").size(), 18u);
    EXPECT_EQ(StorePassword("abcde").size(), 18u);
    EXPECT_EQ(StorePassword("abcdef").size(), 33u);
    EXPECT_EQ(LoadPassword(StorePassword("  pw  ")), "pw");
    EXPECT_EQ(LoadPassword(""), "");
    EXPECT_EQ(LoadPassword("  "), "  ") << "a blank value stays as read";

    const char* broken[] = {
        "hunter2",             // typed into the file in plain text
        "03J1N127L3JC43S5J",   // not a whole number of groups
        "03J1N127L3JC43S5J!",  // a character that is neither digit nor substitute
        "X3J1N127L3JC43S5JA",  // a mask that is no digit
        "0GG1N127L3JC43S5JA",  // decodes, but to a first character that is no digit
    };
    for (const char* stored : broken) EXPECT_EQ(LoadPassword(stored), "") << stored;
}

}  // namespace
}  // namespace moltbell
