#include <gtest/gtest.h>

#include <random>
#include <vector>
#include <string>

#include "mime/encoded_words.h"
#include "mime/header_decode.h"
#include "support/encoded_words_reference.h"

namespace moltbell {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

// Shift_JIS of the three katakana "テスト".
const std::string kTestSjis = "\x83\x65\x83\x58\x83\x67";

TEST(DecodeHeaderWords, WellFormedWords) {
    const Case cases[] = {
        {"plain text", "plain text"},
        {"=?ISO-8859-1?Q?caf=E9?=", "caf\xE9"},                       // no Japanese code found: as decoded
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", kTestSjis},            // ISO-2022-JP to Shift_JIS
        {"=?iso-2022-jp?q?=1B$B%F%9%H=1B(B?=", kTestSjis},            // Q form, letter in any case
        {"=?EUC-JP?B?u/o=?=", "\x8E\x9A"},                            // EUC-JP to Shift_JIS
        {"=?shift_jis?B?g2WDWINn?=", kTestSjis},                      // Shift_JIS stays
        {"=?x?Q?a?= =?x?Q?b?=", "a b"},                               // text between words stays
        {"=?x?Q?a?==?x?Q?b?=", "ab"},                                 // folded words join
        {"Re: =?x?Q?a_b?= [list]", "Re: a b [list]"},
        {"=?x?Q?a__?=b", "ab"},                                       // a word's trailing blanks go
        {"=?x?X?zz?=", ""},                                           // unknown encoding: removed
        {"a=?x?X?zz?=b", "ab"},
        {"=?x?Q?" "?=", ""},
        {"=?x?Q?a=?=", "a"},                                          // "=" cut short inside the word
        {"=?x?Q?=3D=3Fx=3FQ=3Fhi=3F=3D?=", "hi"},                     // decoded text is looked at again
        {"a==?x?Q?=3Fx=3FQ=3Fc?=?=", "ac"},                           // ... also across its start
        {"=?x?Q?=3D?=?x?Q?y?=", "y"},
        // UTF-8 is never taken for EUC-JP: an emoji survives byte for byte.
        {"Re: =?utf-8?B?8J+TpyBtYWls?=", "Re: \xF0\x9F\x93\xA7 mail"},
        {"=?UTF-8?Q?=E3=83=86=F0=9F=93=AC?=", "\xE3\x83\x86\xF0\x9F\x93\xAC"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeHeaderWords(c.input), c.expected) << c.input;
}

TEST(DecodeHeaderWords, BrokenWordsLeaveTheRestAlone) {
    const Case cases[] = {
        {"a=?x?Q?b", "a=?x?Q?b"},                                     // no closing "?="
        {"=?", "=?"},
        {"=?x", "=?x"},
        {"=?x?", "=?x?"},                                             // no encoding letter
        {"=?x?Q", "=?x?Q"},
        {"=?x?Q?", "=?x?Q?"},
        {"=?x?B?=", "=?x?B?="},                                       // the "?" after the letter is taken
        {"=?x?Q?a?= =?x?Q?b", "a =?x?Q?b"},                           // decoding stops at the broken word
        {"a =? b =?x?Q?c?=", "a "},                                   // a stray "=?" swallows the word
        {"=?ISO-2022-JP?B?GyRC?=", ""},                               // an escape alone decodes to nothing
        {"=?x?B?QUJD QUJD?=", "ABC"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeHeaderWords(c.input), c.expected) << c.input;
}

TEST(DecodeHeaderWords, RawIso2022JpPassesUnchanged) {
    const std::string raw = "\x1b$B%F%9%H\x1b(B";
    EXPECT_EQ(DecodeHeaderWords(raw), raw);
    EXPECT_EQ(HeaderTextToSjis(DecodeHeaderWords(raw)), kTestSjis);
}

TEST(DecodeHeaderWords, FoldedRawIso2022JpSubjectReachesShiftJis) {
    // "Re: 時間" in raw ISO-2022-JP, folded before the Japanese text: the ESC
    // survives the trims and 0x3B inside the kanji is no ";".
    const std::vector<std::string> lines = {"Subject: Re:", " \x1b$B;~4V\x1b(B", ""};
    std::string line;
    ASSERT_TRUE(FindHeader("SUBJECT:", lines, line));
    std::string subject = DecodeHeaderWords(GetHeaderValue("SUBJECT:", line));
    EXPECT_EQ(HeaderTextToSjis(DecodeIso2022JpWords(subject)), "Re:\x8E\x9E\x8A\xD4");
}

TEST(HeaderTextToSjis, ConvertsJapaneseButKeepsUtf8) {
    const Case cases[] = {
        {"\x1b$B%F%9%H\x1b(B", kTestSjis},
        {"\xBB\xFA", "\x8E\x9A"},                                      // EUC-JP
        {"\xF0\x9F\x93\xAC new", "\xF0\x9F\x93\xAC new"},              // UTF-8 the detector takes for EUC-JP
        {"\xF0\xA1", "\xE8\x9F"},                                      // not UTF-8, detected as EUC-JP: converted
        {kTestSjis, kTestSjis},
        {"ascii", "ascii"},
        {"a\tb\x01\x7F", "a\tb\x01\x7F"},                                  // 7-bit, detected as binary
        {"a\x1b$B%F\x1b(B", "a" "\x83\x65"},                                // ESC alone is enough for JIS
    };
    for (const Case& c : cases) EXPECT_EQ(HeaderTextToSjis(c.input), c.expected) << c.input;
}

TEST(DecodeIso2022JpWords, Table) {
    const Case cases[] = {
        {"=?iso-2022-jp?b?GyRCJUYlOSVIGyhC?=", "\x1b$B%F%9%H\x1b(B"},   // ends in ESC ( B: nothing added
        {"=?ISO-2022-JP?B?GyRCJUY=?=", "\x1b$B%F\x1b(J"},                // ESC ( J added
        {"=?ISO-2022-JP?B?GyRCJUYbKEo=?=", "\x1b$B%F\x1b(J"},            // ends in ESC ( J already
        {"Re: =?ISO-2022-JP?B?GyRCJUYbKEI=?= !", "Re: \x1b$B%F\x1b(B !"},
        {"=?ISO-2022-JP?B?GyRCJUY=?==?ISO-2022-JP?B?GyRCJUYbKEI=?=", "\x1b$B%F\x1b(J\x1b$B%F\x1b(B"},
        {"=?ISO-2022-JP?B?" "?=", "\x1b(J"},
        {"a=?ISO-2022-JP?B?GyRC", "aGyRC"},                              // no "?=": only the prefix goes
        {"=?ISO-2022-JP?Q?abc?=", "=?ISO-2022-JP?Q?abc?="},              // only B words
        {"=?x?B?QUJD?=", "=?x?B?QUJD?="},
        {"=?ISO-2022-JP?B=?ISO-2022-JP?B??x", "x"},                      // deleting a prefix can form another
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeIso2022JpWords(c.input), c.expected) << c.input;
}

// Texts built from the pieces encoded words are made of, so that words,
// broken words, words inside decoded words and joins across them all occur.
std::string RandomHeader(std::mt19937& random) {
    static const char* const pieces[] = {
        "=?", "?=", "?", "=", "=?ISO-2022-JP?B?", "=?iso-2022-jp?b?", "=?x?Q?", "=?x?B?", "=?x?q?", "Q",
        "B", "_", " ", "a", "=3D", "=3F", "=1B", "GyRCJUY=", "GyRCJUYbKEI=", "PT8=", "Pz0=", "8J+TpA==",
        "PT9JU08tMjAyMi1KUD9CPw==", "\x1b$B%F\x1b(B", "\xBB\xFA", "\r\n", "\xF0",
        "=?ISO-2022-JP?B", "=?iso-2022-", "JP?B?", "B?",
    };
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    return text;
}

TEST(EncodedWords, SameResultAsRebuildingAfterEveryWord) {
    std::mt19937 random(20261213);
    for (int i = 0; i < 20000; ++i) {
        std::string text = RandomHeader(random);
        ASSERT_EQ(DecodeHeaderWords(text), reference::DecodeHeaderWords(text)) << testing::PrintToString(text);
        ASSERT_EQ(DecodeIso2022JpWords(text), reference::DecodeIso2022JpWords(text))
            << testing::PrintToString(text);
    }
}

TEST(EncodedWords, HeadersOfManyWordsDecodeCompletely) {
    // 200 000 words: rebuilding the text after each would copy gigabytes.
    std::string many;
    for (int i = 0; i < 200000; ++i) many += "=?x?Q?a?=";
    EXPECT_EQ(DecodeHeaderWords(many), std::string(200000, 'a'));

    std::string prefixes;
    for (int i = 0; i < 100000; ++i) prefixes += "=?ISO-2022-JP?B?x";
    EXPECT_EQ(DecodeIso2022JpWords(prefixes), std::string(100000, 'x'));

    std::string jis;
    for (int i = 0; i < 100000; ++i) jis += "=?ISO-2022-JP?B?GyRCJUYbKEI=?=";
    EXPECT_EQ(DecodeIso2022JpWords(jis).size(), 100000u * 8);
}

}  // namespace
}  // namespace moltbell
