#include <gtest/gtest.h>

#include <string>

#include "mime/transfer_decode.h"

namespace moltbell {
namespace {

using namespace std::string_literals;

struct Case {
    std::string input;
    std::string expected;
};

TEST(DecodeBase64String, Table) {
    const Case cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QUJD\r\nREVG", "ABCDEF"},
        {"\r\n\nQUJD\r\n", "ABC"},
        {"QUJDRA", "ABCD"},           // last group of two: one byte
        {"QUJDREU", "ABCDE"},         // last group of three: two bytes
        {"QUJDR", "ABC"},             // a single last character gives nothing
        {"QQ=", "A"},                 // short last group with a pad in third place
        {"", ""},
        {"AAAA", "\0\0\0"s},          // zero bytes are kept
        {"////", "\xFF\xFF\xFF"},
        {"Q!JD", "@\x02\x43"},        // "!" counts as 0, like "A"
        {"QU\r\nJD", "A@\0$"s},       // inside a group a line end is a character, worth 0
        {"GyRCJUY=", "\x1b$B%F"},
        {"\xC3\xA9\xC3\xA9", "\0\0\0"s},  // 8-bit characters count as 0
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeBase64String(c.input), c.expected) << '"' << c.input << '"';
}

TEST(DecodeBase64, Table) {
    const Case cases[] = {
        {"QUJD", "ABC"},
        {"  QUJD", "ABC"},
        {"QUJD QUJD", "ABC"},         // stops at a blank where a group would begin
        {"QUJDR", "ABC"},             // fewer than four characters left: dropped
        {"QUJD\r\nREVG", "ABCDEF"},
        {"QU\r\nJD", "ABC"},          // line ends are skipped inside a group too
        {"AEE=", "\x00\x41"s},        // zero bytes are kept
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QQ=x", "A"},                // a pad in third place ends the group
        {"QQ==QUJD", "AABC"},         // and decoding goes on after it
        {"", ""},
        {"   ", ""},
        {"\r\n", ""},
        {"Q!JD", "\x43\xF2\x43"},     // "!" acts as 63
        {"Q\x80JD", "\x43\xF2\x43"},  // so does a byte above 0x7F
        {"QU D", "A\x4F\xC3"},        // a blank inside a group is just an invalid character
        {"=UJD", "\x01\x42\x43"},     // a leading pad acts as 0
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeBase64(c.input), c.expected) << '"' << c.input << '"';
}

TEST(DecodeQuotedPrintable, Table) {
    const Case cases[] = {
        {"a=3Db", "a=b"},
        {"caf=E9_au_lait", "caf\xE9 au lait"},
        {"caf=e9", "caf\xE9"},        // either case
        {"a=\r\nb", "ab"},            // soft line break
        {"a=\nbc", "abc"},            // a bare LF ends a soft break too; nothing else is lost
        {"a=\rbc", "abc"},
        {"a=\r", "a"},
        {"a=ZZb", "a@b"},
        {"a=4Gb", "a@b"},             // both characters must be hexadecimal
        {"ab=", "ab"},
        {"ab=4", "ab"},
        {"x=00y", "x"},               // the result ends at its first zero byte
        {"x\0y"s, "x"},
        {"", ""},
        {"_", " "},
        {"line one\r\nline two", "line one\r\nline two"},
        {"=3D=3D", "=="},
        {"=FF=80", "\xFF\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeQuotedPrintable(c.input), c.expected) << '"' << c.input << '"';
}

// Bodies and attachments: "_" is an ordinary character (the Shift_JIS kanji
// 点 is 93 5F), and "=00" is a zero byte after which decoding goes on.
TEST(DecodeQuotedPrintableBody, Table) {
    const Case cases[] = {
        {"caf=E9_au_lait", "caf\xE9_au_lait"},
        {"=93_", "\x93_"},
        {"x=00y", "x\0y"s},
        {"=00=00", "\0\0"s},
        {"x\0y"s, "x\0y"s},
        {"a=\r\nb", "ab"},
        {"a=ZZb", "a@b"},
        {"ab=4", "ab"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeQuotedPrintableBody(c.input), c.expected) << '"' << c.input << '"';
}

TEST(TransferDecode, DecodesOverItsOwnBuffer) {
    // The in-place decoders hand back the caller's buffer, shortened.
    std::string buffer(4000, 'Q');
    const char* storage = buffer.data();
    std::string decoded = DecodeBase64(std::move(buffer));
    EXPECT_EQ(decoded.size(), 3000u);
    EXPECT_EQ(decoded.data(), storage);

    std::string qp;
    for (int i = 0; i < 1000; ++i) qp += "=41";
    storage = qp.data();
    decoded = DecodeQuotedPrintable(std::move(qp));
    EXPECT_EQ(decoded, std::string(1000, 'A'));
    EXPECT_EQ(decoded.data(), storage);
}

}  // namespace
}  // namespace moltbell
