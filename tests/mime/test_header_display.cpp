// Header text as the user reads it: unfolding, encoded words by their
// declared charsets, the fallback to the Japanese detection, and the
// charset conversions underneath.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/charset.h"
#include "mime/header_display.h"
#include "support/hex_bytes.h"
#include "text/utf8.h"

namespace moltbell {
namespace {

using test::H;
using test::Hex;

// One display case: a label printed on failure, the raw header value, and the expected UTF-8 text.
struct DisplayCase {
    const char* name;
    std::string value;
    std::string expected;
};

// Encoded words decode by their declared charset, with Shift_JIS labels read as CP932 and
// ISO-8859-1 as Windows-1252. Blanks between two adjacent words are dropped, even across charsets,
// but blanks beside plain text stay. Malformed words stay as text. C0 and C1 controls become
// blanks. An unknown charset, bytes invalid in the declared charset, and raw non-ASCII bytes all
// go to the Japanese detection.
TEST(DisplayHeaderText, EncodedWordsAndTheBlanksBetweenThem) {
    const DisplayCase cases[] = {
        {"empty", "", ""},
        {"plain text", "Agenda", "Agenda"},
        {"B word", "=?UTF-8?B?w6k=?=", "é"},
        {"B word without padding, lower case", "=?utf-8?b?w6k?=", "é"},
        {"Q word: underscore and escapes", "=?UTF-8?Q?a_b=3Dc?=", "a b=c"},
        {"blanks around a word and text stay", "a =?UTF-8?Q?x?= b", "a x b"},
        {"blanks between two words go", "=?UTF-8?Q?a?=  =?UTF-8?Q?b?=", "ab"},
        {"also between words of two charsets", "=?UTF-8?Q?a?=\t =?ISO-8859-1?Q?b?=", "ab"},
        {"blanks inside a word stay", "=?UTF-8?Q?a_?= =?UTF-8?Q?_b?=", "a  b"},
        {"a character split across two words", "=?UTF-8?B?4oI=?= =?UTF-8?B?rA==?=", "€"},
        {"word next to text without blanks", "x=?UTF-8?Q?y?=z", "xyz"},
        {"language tag", "=?UTF-8*ja?B?w6k=?=", "é"},
        {"unknown encoding letter stays", "=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"no closing ?= stays", "=?UTF-8?Q?open", "=?UTF-8?Q?open"},
        {"empty charset stays", "=?*ja?Q?x?=", "=?*ja?Q?x?="},
        {"a stray =? swallows nothing", "=? =?UTF-8?Q?x?=", "=? x"},
        {"semicolon is no cut", "Meeting; =?UTF-8?Q?agenda?=", "Meeting; agenda"},
        {"controls become blanks", "=?UTF-8?Q?a=0Ab=09c=00d?=", "a b c d"},
        {"C1 control becomes a blank", "=?UTF-8?Q?a=C2=85b?=", "a b"},
        {"emoji word then ISO-2022-JP word", "=?UTF-8?B?8J+OiQ==?= =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "🎉テスト"},
        {"Shift_JIS label is CP932: 5C stays a byte of a kanji", "=?Shift_JIS?B?g1yDdINniOqXl5Vc?=", "ソフト一覧表"},
        {"Shift_JIS label is CP932: a backslash is no yen sign", "=?SJIS?B?Qzpcg1w=?=", "C:\\ソ"},
        {"CP932 extension in ISO-2022-JP falls back to detection", "=?ISO-2022-JP?B?GyRCLSEycTVEGyhC?=", "①会議"},
        {"ISO-8859-1 read as Windows-1252", "=?ISO-8859-1?Q?=80_=93x=94?=", "€ “x”"},
        {"undefined in Windows-1252, a C1 control in ISO-8859-1", "=?ISO-8859-1?Q?a=81b?=", "a b"},
        {"unknown charset: detection finds ISO-2022-JP", "=?x-none?B?GyRCJUYlOSVIGyhC?=", "テスト"},
        {"invalid UTF-8: detection finds Shift_JIS", "=?UTF-8?B?g1yDdINn?=", "ソフト"},
        {"a label iconv must not parse", "=?UTF-8//TRANSLIT?Q?=E9?=", "\xEF\xBF\xBD"},
        {"raw ISO-2022-JP", H("'Re: ' 1B 24 42 25 46 25 39 25 48 1B 28 42"), "Re: テスト"},
        {"raw half-width katakana after ESC ( I", H("1B 28 49 31 32 1B 28 42 'x'"), "ｱｲx"},
        {"raw Shift_JIS", H("83 5C 83 74 83 67"), "ソフト"},
        // Undecided between EUC-JP and Shift_JIS: valid EUC-JP is read so.
        {"raw EUC-JP the detector cannot tell", H("A4 A2 A4 EA A4 AC A4 C8 A4 A6"), "ありがとう"},
        {"raw half-width katakana, no EUC-JP", H("BB DD CC DF D9"), "ｻﾝﾌﾟﾙ"},
        {"raw UTF-8 and raw ISO-2022-JP", H("F0 9F 8E 89 20 1B 24 42 25 46 25 39 25 48 1B 28 42"), "🎉 テスト"},
        {"raw ISO-2022-JP cut short", H("1B 24 42 25 46 25"), "テ%"},
    };
    // Whatever the input, the displayed text must be valid UTF-8.
    for (const DisplayCase& c : cases) {
        std::string shown = DisplayHeaderText(c.value);
        // Hex shows the bytes of a mismatch, which may look identical when printed.
        EXPECT_EQ(shown, c.expected) << c.name << "\n  got " << Hex(shown);
        EXPECT_TRUE(IsValidUtf8(shown)) << c.name;
    }
}

// Plain values take a shorter way; it must show what the full decoding
// shows, and values it cannot take must be left to the full decoding.
TEST(DisplayHeaderText, PlainValuesShowAsTheFullDecodingShowsThem) {
    // Plain values are printable ASCII with blanks and tabs. The plain path trims blanks and tabs
    // at both ends and shows each inner tab as a blank. All four entry points must agree on these
    // values.
    const DisplayCase plain[] = {
        {"empty", "", ""},
        {"text", "Weekly report", "Weekly report"},
        {"blanks and tabs around go", " \t Weekly\treport \t", "Weekly report"},
        {"tab inside shows as a blank", "a\t\tb", "a  b"},
        {"every printable character", "!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~", "!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~"},
        {"lone = and ? apart", "a = b ? c ?= d", "a = b ? c ?= d"},
    };
    for (const DisplayCase& c : plain) {
        EXPECT_TRUE(IsPlainDisplayText(c.value)) << c.name;
        EXPECT_EQ(PlainDisplayText(c.value), c.expected) << c.name;
        EXPECT_EQ(DisplayHeaderTextInFull(c.value), c.expected) << c.name;
        EXPECT_EQ(DisplayHeaderText(c.value), c.expected) << c.name;
    }
    // A value is not plain when it contains "=?", NUL, a line feed, DEL, any non-ASCII byte or
    // ESC. The NUL string is built with an explicit length so the NUL is kept. "a = b ? c ?= d" is
    // plain because "=?" never occurs in it.
    const std::string notPlain[] = {"a =?UTF-8?Q?x?=", "a=?", std::string("a\0b", 3), "a\nb", "a\x7F", "caf\xC3\xA9",
                                    "\x1b$B%F\x1b(B"};
    for (const std::string& value : notPlain) EXPECT_FALSE(IsPlainDisplayText(value)) << Hex(value);
}

// Values whose encoded words are all UTF-8 or US-ASCII are decoded in one
// pass; it must show what the full decoding shows, and leave every other
// value to it.
TEST(DisplayHeaderText, Utf8WordsShowAsTheFullDecodingShowsThem) {
    // Utf8DisplayText gives a value only when every encoded word is labelled UTF-8, UTF8, US-ASCII
    // or ascii and its bytes are valid in that charset. A character split across words is joined
    // when only blanks lie between them. Raw bytes outside encoded words are accepted only as
    // valid UTF-8. A malformed word is treated as text.
    const DisplayCase taken[] = {
        {"two words and text", "=?UTF-8?B?5pys5pel?= number 7 =?utf-8?Q?caf=C3=A9_meeting?=", "本日 number 7 café meeting"},
        {"a character split across two words", "=?UTF-8?Q?=E6=9C?= \t=?UTF-8?Q?=AC?=", "本"},
        {"UTF8 and UTF-8 are checked apart", "=?UTF8?Q?a?= =?UTF-8?Q?b?=", "ab"},
        {"language tag", "=?UTF-8*ja?B?5pel?=", "日"},
        {"ASCII words", "=?US-ASCII?Q?plain_text?= and =?ascii?B?YWJj?=", "plain text and abc"},
        {"raw UTF-8 around a word", "\xF0\x9F\x8E\x89 =?UTF-8?Q?x?= caf\xC3\xA9", "\xF0\x9F\x8E\x89 x caf\xC3\xA9"},
        {"a control character in a word", "=?UTF-8?Q?a=0Ab=C2=85c?=", "a b c"},
        {"a broken word is text", "=?UTF-8?X?no?= =?UTF-8?Q?yes?=", "=?UTF-8?X?no?= yes"},
    };
    for (const DisplayCase& c : taken) {
        std::optional<std::string> shown = Utf8DisplayText(c.value);
        ASSERT_TRUE(shown.has_value()) << c.name;
        EXPECT_EQ(*shown, c.expected) << c.name << "\n  got " << Hex(*shown);
        // The one-pass result must equal the full decoding, so using the shorter path never
        // changes what is shown.
        EXPECT_EQ(DisplayHeaderTextInFull(c.value), c.expected) << c.name;
    }
    // For each of these the one-pass path returns nullopt, leaving the value to the full decoding.
    const std::string leftToTheFullWay[] = {
        "=?ISO-8859-1?Q?caf=E9?=",              // another charset
        "=?UTF-8?Q?caf=E9?=",                   // not UTF-8 after all
        "=?US-ASCII?Q?caf=C3=A9?=",             // not ASCII after all
        "=?UTF-8?Q?=E6=9C?= x =?UTF-8?Q?=AC?=",  // a split character with text between
        "=?UTF-8?Q?a?= \x1b$B%F\x1b(B",          // raw ISO-2022-JP
        "=?UTF-8?Q?a?= \xA4\xA2",                 // raw EUC-JP
    };
    for (const std::string& value : leftToTheFullWay) EXPECT_FALSE(Utf8DisplayText(value).has_value()) << Hex(value);
}

// UnfoldedHeaderValue keeps each fold's leading blank or tab ("lazy if\tand"), unlike FindHeader,
// which strips it. DisplayHeader then decodes the words and shows the tab as a blank.
TEST(DisplayHeader, UnfoldsLikeRfc5322) {
    const std::vector<std::string> lines = {"From: a@example.org", "Subject: lazy", " if", "\tand =?UTF-8?Q?b?=",
                                            "X-Other: no", "", "Subject: body"};
    EXPECT_EQ(UnfoldedHeaderValue("SUBJECT:", lines), "lazy if\tand =?UTF-8?Q?b?=");
    EXPECT_EQ(DisplayHeader("SUBJECT:", lines), "lazy if and b");
    EXPECT_EQ(DisplayHeader("FROM:", lines), "a@example.org");
    // The header block ends at the first empty line; X-Subject is no Subject.
    EXPECT_EQ(DisplayHeader("SUBJECT:", {"X-Subject: x", "", "Subject: y"}), "");
    // Encoded words folded onto separate lines: the fold's blank goes with them.
    EXPECT_EQ(DisplayHeader("SUBJECT:", {"Subject: =?UTF-8?Q?a?=", " =?UTF-8?Q?b?="}), "ab");
}

// One decoder is reused across calls and charsets. Unknown labels, labels with "//" suffixes, an
// empty label, invalid bytes and a cut-short ISO-2022-JP sequence all give nullopt rather than a
// partial result.
TEST(CharsetDecoder, ConvertsWhatIconvKnowsAndRefusesTheRest) {
    CharsetDecoder decoder;
    EXPECT_EQ(decoder.ToUtf8(H("E9"), "iso-8859-1"), "é");
    EXPECT_EQ(decoder.ToUtf8(H("A4 A2"), "EUC-JP"), "あ");
    EXPECT_EQ(decoder.ToUtf8(H("87 40"), "shift_jis"), "①");
    EXPECT_EQ(decoder.ToUtf8(H("1B 24 42 24 22 1B 28 42"), "ISO-2022-JP"), "あ");
    // Again, after a failure in the same charset: the state starts fresh.
    EXPECT_EQ(decoder.ToUtf8(H("1B 24 42 24"), "ISO-2022-JP"), std::nullopt);
    EXPECT_EQ(decoder.ToUtf8(H("1B 24 42 24 22 1B 28 42"), "ISO-2022-JP"), "あ");
    EXPECT_EQ(decoder.ToUtf8(H("C0 AF"), "UTF-8"), std::nullopt);
    EXPECT_EQ(decoder.ToUtf8(H("80"), "US-ASCII"), std::nullopt);
    EXPECT_EQ(decoder.ToUtf8("x", "no-such-charset"), std::nullopt);
    EXPECT_EQ(decoder.ToUtf8("x", "UTF-8//IGNORE"), std::nullopt);
    EXPECT_EQ(decoder.ToUtf8("x", ""), std::nullopt);
}

// Valid UTF-8 passes unchanged, and anything else is read as CP932, where 0x5C stays a backslash.
TEST(DisplayBytesToUtf8, Utf8StaysAnythingElseIsCp932) {
    EXPECT_EQ(DisplayBytesToUtf8("é"), "é");
    EXPECT_EQ(DisplayBytesToUtf8(H("82 A0 5C")), "あ\\");
    // A lead byte with no trail byte becomes U+FFFD.
    EXPECT_EQ(DisplayBytesToUtf8(H("'a' 82")), "a\xEF\xBF\xBD");
    // 0xA0 has no CP932 meaning and becomes U+FFFD. The "b" sits in its own literal because
    // "\xBDb" would be read as one longer hex escape.
    EXPECT_EQ(DisplayBytesToUtf8(H("'a' A0 'b'")), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace moltbell
