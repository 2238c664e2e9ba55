/*
 * Checks the text helpers by direct calls on fixed inputs: trimming, integer parsing with a
 * fallback value, picking a number by word position, dotted IPv4 checks, and UTF-8 validation and
 * prefix cutting. Each test stands alone and shares no state.
 */
#include <gtest/gtest.h>

#include "mime/kep_util.h"
#include "text/text_util.h"
#include "text/utf8.h"

namespace moltbell {
namespace {

TEST(TextUtil, TrimRemovesEverythingAtOrBelowBlank) {
    // The explicit length 9 keeps every byte of the literal; both ends lose their control bytes,
    // spaces and line breaks, while the inner space stays.
    EXPECT_EQ(Trim(std::string("\x01\t a b \r\n\x1b", 9)), "a b");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    // DEL (0x7f) lies above blank, so TrimRight stops at it and the string comes back unchanged.
    EXPECT_EQ(TrimRight("  a \x7f"), "  a \x7f");
}

TEST(TextUtil, IntegerConversionTable) {
    struct Case {
        const char* text;
        int32_t expected;  // -999 stands for "fails"
    } cases[] = {
        {"0", 0},         {"42", 42},         {"  7", 7},       {"-12", -12},
        {"+5", 5},        {"$6E", 110},       {"0x6E", 110},    {"0X6e", 110},
        {"x10", 16},      {"-$10", -16},      {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},            {"2147483648", -999},
        {"$FFFFFFFF", -1}, {"$100000000", -999}, {"", -999},   {" ", -999},
        {"-", -999},      {"$", -999},        {"0x", -999},     {"12 ", -999},
        {"1a", -999},     {"yes", -999},      {"\t5", -999},    {"1.5", -999},
    };
    // Hex takes the prefix $, 0x, 0X or x, so $6E is 6*16+14 = 110. Hex wraps at 32 bits
    // ($FFFFFFFF gives -1), while decimal past INT32_MAX fails. Leading spaces pass, but a tab or
    // a trailing space fails.
    for (const Case& c : cases) EXPECT_EQ(StrToIntDef(c.text, -999), c.expected) << '"' << c.text << '"';
}

// Words are split on runs of spaces and counted from 1. A missing or non-numeric word gives the
// default, and 70000 shows there is no 16-bit cap.
TEST(KepUtil, NthWordToInt) {
    EXPECT_EQ(NthWordToInt("3 1200", 2, 100), 1200);
    EXPECT_EQ(NthWordToInt("3", 2, 100), 100);
    EXPECT_EQ(NthWordToInt("x 12", 1, 0), 0);
    EXPECT_EQ(NthWordToInt("  17   octets", 1, 0), 17);
    EXPECT_EQ(NthWordToInt("17 octets", 0, -1), 17);  // N = 0 acts like N = 1
    EXPECT_EQ(NthWordToInt("1   2   3", 3, 0), 3);
    EXPECT_EQ(NthWordToInt("", 1, 9), 9);
    EXPECT_EQ(NthWordToInt("70000 123456", 1, 0), 70000);
}

TEST(KepUtil, IsIPAddress) {
    EXPECT_TRUE(IsIPAddress("192.168.0.1"));
    EXPECT_TRUE(IsIPAddress("127.0.0.1"));
    EXPECT_TRUE(IsIPAddress("0.0.0.0"));
    // Each rejected text breaks one rule: there must be exactly four dot-separated parts, each a
    // plain number up to 255, with no empty part or sign.
    for (const char* text : {"192.168.0", "256.1.1.1", "1.2.3.4.5", "mailhost", "", "1..2.3", "1.2.3.",
                             ".1.2.3", "1.2.3.-1", "a.b.c.d"})
        EXPECT_FALSE(IsIPAddress(text)) << text;
}

TEST(Utf8, ValidityAndBoundaries) {
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("caf\xC3\xA9 \xF0\x9F\x93\xAC"));
    EXPECT_FALSE(IsValidUtf8("\x82\xA0"));          // Shift_JIS
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(IsValidUtf8("\xF0\x9F\x93"));      // cut short
    // A sequence anywhere in a long ASCII run, where the run is taken eight
    // bytes at a time, counts as much as one at the start.
    for (size_t at = 0; at <= 20; ++at) {
        std::string text(24, 'a');
        EXPECT_FALSE(IsValidUtf8(text.substr(0, at) + "\x82" + text)) << at;
        // With no text after it, the cut sequence falls in the tail left after the last full
        // block.
        EXPECT_FALSE(IsValidUtf8(text.substr(0, at) + "\xE3\x81")) << at;
        EXPECT_TRUE(IsValidUtf8(text.substr(0, at) + "\xC3\xA9" + text)) << at;
    }
    EXPECT_FALSE(IsNonAsciiUtf8("ascii"));
    EXPECT_TRUE(IsNonAsciiUtf8("\xE3\x81\x82"));
    // A limit of 4 would split the three-byte sequence that starts at offset 2, so the prefix
    // backs off to 2; a limit of 5 takes it whole.
    EXPECT_EQ(Utf8PrefixLength("ab\xE3\x81\x82", 4), 2u);
    EXPECT_EQ(Utf8PrefixLength("ab\xE3\x81\x82", 5), 5u);
    EXPECT_EQ(Utf8PrefixLength("abc", 10), 3u);
}

}  // namespace
}  // namespace moltbell
