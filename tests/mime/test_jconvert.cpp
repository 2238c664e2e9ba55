/*
 * Tests the Japanese code handling. DetectCodeSet sorts bytes into one of the CODE_ constants, and
 * ConvertCode uses that result together with a target code to choose a converter. The pairwise
 * converters between JIS (ISO-2022-JP), EUC-JP and Shift_JIS rest on the JisToSjisChar and
 * SjisToJisChar pair arithmetic and on half-width kana folding into full-width JIS. Table tests
 * pin each rule. Exhaustive loops check that every JIS X 0208 code and every Shift_JIS pair
 * round-trip, and that any cut of a text converts like its last whole character.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mime/jconvert.h"
#include "support/hex_bytes.h"

namespace moltbell {
namespace {

using test::H;
using test::Hex;

// Names the codes 0 to 6 in table order so that failures print words, and any other value prints
// "?".
const char* CodeName(int code) {
    static const char* names[] = {"ASCII", "BINARY", "JIS", "OLDJIS", "EUC", "SJIS", "EUC_OR_SJIS"};
    return code >= 0 && code <= 6 ? names[code] : "?";
}

// Texts under two bytes are ASCII. A binary test for control bytes and 0xFF over an early window
// runs before the code scan, and the last byte is never checked. The scan stops at the first
// decision, and EUC_OR_SJIS is kept only when nothing later decides. An escape cut off at the end
// reads its missing byte as 0x00.
TEST(DetectCodeSet, Table) {
    const std::string esc_jis = H("1B 24 42");
    std::string binary_early = esc_jis + std::string(17, 'a');
    binary_early[9] = '\x07';  // position 10 of 20: inside the binary window
    std::string binary_late = esc_jis + std::string(697, 'a');
    binary_late[599] = '\x07';  // position 600 of 700: after the escape decides
    // Both texts decide Shift_JIS on their first two bytes. The control byte sits at offset 602 in
    // the first text, outside the window, so Shift_JIS stands. In the second it sits at offset
    // 402, inside the window, so BINARY wins even though Shift_JIS was already decided.
    std::string sjis_then_control = H("82 A0") + std::string(600, 'a') + H("01 61");
    std::string control_in_window = H("82 A0") + std::string(400, 'a') + H("01 61");

    struct Case {
        std::string text;
        int expected;
        const char* why;
    } cases[] = {
        {"", CODE_ASCII, "empty"},
        {H("07"), CODE_ASCII, "one byte is never looked at"},
        {H("82"), CODE_ASCII, "one byte is never looked at"},
        {H("07 'ab'"), CODE_BINARY, "control byte at position 1"},
        {H("'ab' 07"), CODE_ASCII, "control byte as last byte"},
        {H("'a' FF 'a'"), CODE_BINARY, "0xFF"},
        {binary_early, CODE_BINARY, "binary test comes before the scan"},
        {binary_late, CODE_JIS, "scan stops at the escape"},
        {sjis_then_control, CODE_SJIS, "control byte outside the window and after a decision"},
        {control_in_window, CODE_BINARY, "control byte inside the window"},
        {H("'Re: ' 1B 24 42 24 22 1B 28 42"), CODE_JIS, "ESC $ B"},
        {H("1B 24 40 24 22"), CODE_OLDJIS, "ESC $ @"},
        {H("1B 28 42 'abc'"), CODE_ASCII, "ESC ( B alone"},
        {H("'ab' 1B 24"), CODE_ASCII, "escape cut off: the missing byte counts as 0x00"},
        {H("1B 24 42"), CODE_JIS, "escape as the whole text"},
        {H("82 A0"), CODE_SJIS, "Shift_JIS hiragana"},
        {H("A4 A2"), CODE_EUC_OR_SJIS, "EUC-JP hiragana fits both"},
        {H("A4 A2 F1 A1"), CODE_EUC, "0xF1 is an EUC-only lead byte"},
        {H("A4 A2 82 A0"), CODE_SJIS, "undecided, then decided"},
        {H("82 A0 1B 24 42"), CODE_SJIS, "the first decision stands"},
        {H("1B 24 42 F1 A1"), CODE_JIS, "the first decision stands"},
        {H("8F A1"), CODE_SJIS, "0x8F counts as a Shift_JIS lead byte"},
        {H("8E B1"), CODE_EUC_OR_SJIS, "EUC-JP half-width kana"},
        {H("8E 41"), CODE_SJIS, "0x8E as a Shift_JIS lead byte"},
        {H("8E E0"), CODE_SJIS, "0x8E as a Shift_JIS lead byte"},
        {H("8E FD"), CODE_ASCII, "0x8E before a byte that fits nothing"},
        {H("A4 F0"), CODE_EUC, "second byte only EUC-JP has"},
        {H("B1 41"), CODE_SJIS, "half-width kana then ASCII"},
        {H("A4 A0"), CODE_ASCII, "nothing"},
        {H("A4 A4 F0"), CODE_EUC_OR_SJIS, "the pair consumes its second byte; the last byte is not a rule"},
        {H("A4 A4 A4 F0"), CODE_EUC, "pairs stay aligned"},
        {H("F0"), CODE_ASCII, "the last byte never starts a rule"},
        {H("F0 'a'"), CODE_EUC, "EUC-only lead byte"},
        {H("E0 40"), CODE_SJIS, "shared lead, Shift_JIS trail"},
        {H("E0 FD"), CODE_EUC, "shared lead, EUC-only trail"},
        {H("E0 A1"), CODE_EUC_OR_SJIS, "shared lead, shared trail"},
        {H("E0 FF"), CODE_ASCII, "a last 0xFF is not looked at"},
        {H("80 'a' A0 'a'"), CODE_ASCII, "0x80 and 0xA0 start nothing"},
        {H("A4 E0 41"), CODE_EUC_OR_SJIS, "look-ahead finds nothing"},
        {H("A4 E0 41 81"), CODE_SJIS, "look-ahead finds a Shift_JIS-only byte"},
        {H("A4 E0 41 FE"), CODE_EUC, "look-ahead finds an EUC-only byte"},
        {H("A4 E0 1B 24 42"), CODE_EUC_OR_SJIS, "the byte that ends the look-ahead is consumed"},
        {H("A4 E0 20 81 40"), CODE_SJIS, "after the look-ahead the scan goes on"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(CodeName(DetectCodeSet(c.text)), CodeName(c.expected)) << Hex(c.text) << ": " << c.why;
}

// The source code is detected from the text. Undecided, binary or ASCII input, the targets
// CODE_ASCII and 99, and a JIS source with a JIS or OLDJIS target all return the text unchanged.
// JIS output closes each two-byte run with ESC ( J.
TEST(ConvertCode, DispatchTable) {
    // The JIS text holds one character, so the expected Shift_JIS output is the first two bytes of
    // sjis.
    const std::string jis = H("1B 24 42 24 22 1B 28 42");
    const std::string euc = H("A4 A2 A4 F3");  // 0xF3 makes it EUC-JP for sure
    const std::string sjis = H("82 A0 82 F1");
    struct Case {
        std::string text;
        int target;
        std::string expected;
    } cases[] = {
        {jis, CODE_SJIS, sjis.substr(0, 2)},
        {euc, CODE_SJIS, sjis},
        {sjis, CODE_SJIS, sjis},
        {sjis, CODE_EUC, euc},
        {jis, CODE_EUC, H("A4 A2")},
        {euc, CODE_EUC, euc},
        {sjis, CODE_JIS, H("1B 24 42 24 22 24 73 1B 28 4A")},
        {euc, CODE_JIS, H("1B 24 42 24 22 24 73 1B 28 4A")},
        {jis, CODE_JIS, jis},
        {jis, CODE_OLDJIS, jis},
        {sjis, CODE_ASCII, sjis},
        {sjis, 99, sjis},
        {H("A4 A2"), CODE_SJIS, H("A4 A2")},       // undecided: left alone
        {H("01 82 A0"), CODE_EUC, H("01 82 A0")},  // binary: left alone
        {"plain text", CODE_JIS, "plain text"},
        {H("1B 24 40 30 21 1B 28 4A"), CODE_SJIS, H("88 9F")},  // ESC $ @ converts the same way
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(ConvertCode(c.text, c.target)), Hex(c.expected))
            << Hex(c.text) << " to " << CodeName(c.target);
}

// Each pair must map both ways. The cases sit where the arithmetic turns: odd rows whose Shift_JIS
// trail skips 0x7F, and the lead-byte jump from 0x9F to 0xE0.
TEST(CharRules, KnownPairs) {
    struct Case {
        uint8_t j1, j2, s1, s2;
    } cases[] = {
        {0x24, 0x22, 0x82, 0xA0},  // hiragana A
        {0x21, 0x21, 0x81, 0x40},  // ideographic space
        {0x23, 0x5F, 0x82, 0x7E},  // odd row, last cell below 0x7F
        {0x23, 0x60, 0x82, 0x80},  // odd row skips 0x7F
        {0x30, 0x21, 0x88, 0x9F},  // first kanji
        {0x5E, 0x7E, 0x9F, 0xFC},  // last row below the 0xE0 lead bytes
        {0x5F, 0x21, 0xE0, 0x40}, {0x7E, 0x7E, 0xEF, 0xFC},
    };
    for (const Case& c : cases) {
        const CharPair s = JisToSjisChar(c.j1, c.j2);
        EXPECT_EQ(s.first, c.s1);
        EXPECT_EQ(s.second, c.s2);
        const CharPair j = SjisToJisChar(c.s1, c.s2);
        EXPECT_EQ(j.first, c.j1);
        EXPECT_EQ(j.second, c.j2);
    }
}

// Lead bytes 0xA0 to 0xDF are skipped because they are single-byte half-width kana in Shift_JIS.
// Every other pair must land in 0x21 to 0x7E and come back unchanged.
TEST(CharRules, EveryShiftJisPairRoundTrips) {
    for (int s1 = 0x81; s1 <= 0xEF; ++s1) {
        if (s1 >= 0xA0 && s1 <= 0xDF) continue;
        for (int s2 = 0x40; s2 <= 0xFC; ++s2) {
            if (s2 == 0x7F) continue;
            const CharPair j = SjisToJisChar(uint8_t(s1), uint8_t(s2));
            ASSERT_TRUE(j.first >= 0x21 && j.first <= 0x7E && j.second >= 0x21 && j.second <= 0x7E)
                << std::hex << s1 << ' ' << s2;
            const CharPair back = JisToSjisChar(j.first, j.second);
            ASSERT_EQ(back.first, s1);
            ASSERT_EQ(back.second, s2);
        }
    }
}

// Bytes outside the valid ranges are not rejected, because the arithmetic simply wraps in uint8_t.
TEST(CharRules, BytesOutsideJisWrapAsBytes) {
    // Each step wraps modulo 256: (0xFF + 1) >> 1 is 0, so the lead is 0xB0.
    EXPECT_EQ(JisToSjisChar(0xFF, 0x21).first, 0xB0);
    EXPECT_EQ(JisToSjisChar(0x9F, 0x21).first, 0x00);
    EXPECT_EQ(JisToSjisChar(0x22, 0x82).second, 0x00);
    EXPECT_EQ(SjisToJisChar(0x00, 0x00).first, 0x1F);  // (0 - 0x70) * 2 - 1
    EXPECT_EQ(SjisToJisChar(0x00, 0x00).second, 0xE1);
}

using Converter = std::string (*)(std::string_view);

// The function pointer prints nothing useful, so the name labels a failing case.
struct ConverterCase {
    const char* name;
    Converter fn;
    std::string input;
    std::string expected;
};

// Hex strings are compared so that a failure shows the exact bytes.
void RunConverterCases(const std::vector<ConverterCase>& cases) {
    for (const ConverterCase& c : cases)
        EXPECT_EQ(Hex(c.fn(c.input)), Hex(c.expected)) << c.name << " of " << Hex(c.input);
}

TEST(JisInput, EscapesAndModes) {
    RunConverterCases({
        {"JisToSjis", JisToSjis, H("1B 24 42 24 22 1B 28 42"), H("82 A0")},
        {"JisToSjis", JisToSjis, H("1B 24 42 24 22 1B 28 42 1B 24 42 24 24 1B 28 42"), H("82 A0 82 A2")},
        {"JisToSjis", JisToSjis, H("'a' 1B 24 42 1B 28 4A 1B 24 40 24 22 1B 28 49 'b'"), H("'a' 82 A0 'b'")},
        {"JisToSjis", JisToSjis, H("1B 28 49 B1 31"), H("B1 31")},  // ESC ( I: bytes copied
        {"JisToSjis", JisToSjis, H("1B 24 42 24 22 1B 2E 41 24 22"),
         H("82 A0 82 A0")},                               // other escape: mode kept
        {"JisToSjis", JisToSjis, H("'ab' 1B 24"), "ab"},  // escape cut off ends the text
        {"JisToSjis", JisToSjis, H("'ab' 1B"), "ab"},
        {"JisToSjis", JisToSjis, H("1B 24 42 24 22 0D 0A"), H("82 A0 77 29")},  // pairs whatever they are
        {"JisToSjis", JisToSjis, H("1B 24 42 24 1B 28 42"), H("82 99 84 C0")},  // ESC as a second byte
        {"JisToSjis", JisToSjis, H("1B 24 42 24 22 24"), H("82 A0")},           // half a character dropped
        {"JisToSjis", JisToSjis, H("'ab' 00 'cd'"), "ab"},                      // text ends at NUL
        {"JisToSjis", JisToSjis, H("'x' 1B 24 42 9F 21 24 22"), "x"},           // a computed zero, too
        {"JisToEuc", JisToEuc, H("1B 24 42 30 21 1B 28 42"), H("B0 A1")},
        {"JisToEuc", JisToEuc, H("'a' 1B 24 42 30 21 1B 28 4A 'b'"), H("'a' B0 A1 'b'")},
        {"JisToEuc", JisToEuc, H("1B 24 42 30 21 0D 0A 1B 28 42"), H("B0 A1 0D 0A")},  // controls unchanged
        {"JisToEuc", JisToEuc, H("1B 24 42 30 21 30"), H("B0 A1")},  // half a character dropped
        {"JisToEuc", JisToEuc, H("'ab' 1B 24"), "ab"},
        {"JisToEuc", JisToEuc, H("1B 28 49 B1 00 31"), H("B1 00 31")},  // one-byte mode copies everything
    });
}

// Half-width katakana become full-width, and a following voiced or semi-voiced mark is folded in
// when a combined character exists; otherwise the mark is written as its own character. Each
// two-byte run is wrapped in ESC $ B ... ESC ( J and closed before CR LF or ASCII. A trailing lead
// byte is dropped, and no escape is written for it.
TEST(ToJis, EscapesLineEndsAndKana) {
    // The Shift_JIS and EUC-JP forms of the same kana and mark share this expected output.
    const std::string voiced_ga = H("1B 24 42 25 2C 1B 28 4A");
    RunConverterCases({
        {"SjisToJis", SjisToJis, H("B6 DE"), voiced_ga},
        {"SjisToJis", SjisToJis, H("B3 DE"), H("1B 24 42 25 74 1B 28 4A")},
        {"SjisToJis", SjisToJis, H("CA DF"), H("1B 24 42 25 51 1B 28 4A")},
        {"SjisToJis", SjisToJis, H("B1 DE"), H("1B 24 42 25 22 21 2B 1B 28 4A")},
        {"SjisToJis", SjisToJis, H("82 A0 0D 0A 82 A0"),
         H("1B 24 42 24 22 1B 28 4A 0D 0A 1B 24 42 24 22 1B 28 4A")},
        {"SjisToJis", SjisToJis, H("'a' 82 A0 'b'"), H("'a' 1B 24 42 24 22 1B 28 4A 'b'")},
        {"SjisToJis", SjisToJis, H("B3 DF C5 DE DF"), H("1B 24 42 25 26 21 2C 25 4A 21 2B 21 2C 1B 28 4A")},
        {"SjisToJis", SjisToJis, H("'a' 82"), "a"},  // half a character dropped, no escape written
        {"SjisToJis", SjisToJis, H("82 A0 82"), H("1B 24 42 24 22 1B 28 4A")},
        {"EucToJis", EucToJis, H("8E B6 8E DE"), voiced_ga},
        {"EucToJis", EucToJis, H("8E CE 8E DF 8E CE 8E DE"), H("1B 24 42 25 5D 25 5C 1B 28 4A")},
        {"EucToJis", EucToJis, H("8E B1 8E DE"), H("1B 24 42 25 22 21 2B 1B 28 4A")},
        {"EucToJis", EucToJis, H("A4 A2 0D 0A A4 A2"),
         H("1B 24 42 24 22 1B 28 4A 0D 0A 1B 24 42 24 22 1B 28 4A")},
        {"EucToJis", EucToJis, H("8E 0A"), H("1B 24 42 22 2E 1B 28 4A 0A")},  // no kana: geta, line end kept
        {"EucToJis", EucToJis, H("8E E0 'a'"), H("1B 24 42 22 2E 1B 28 4A 'a'")},  // the broken pair goes
        {"EucToJis", EucToJis, H("'a' 8E"), "a"},
        {"EucToJis", EucToJis, H("'a' A4"), "a"},
        {"EucToJis", EucToJis, H("A4 A2 A4"), H("1B 24 42 24 22 1B 28 4A")},
        {"EucToJis", EucToJis, "", ""},
    });
}

// EucToSjis turns 8E plus kana into the single kana byte and copies 0x80 and 0xFF. A lone 8E
// before a non-kana byte is dropped while the byte is kept. SjisToEuc prefixes single-byte kana
// with 8E. Both converters drop a trailing lead byte, and SjisToEuc also drops a trailing 0xFF.
TEST(EucSjis, PairsKanaAndTruncation) {
    RunConverterCases({
        {"EucToSjis", EucToSjis, H("8E B1"), H("B1")},
        {"EucToSjis", EucToSjis, H("A4 A2 'a' B0 A1 0D 0A"), H("82 A0 'a' 88 9F 0D 0A")},
        {"EucToSjis", EucToSjis, H("80 FF 'a'"), H("80 FF 'a'")},
        {"EucToSjis", EucToSjis, H("8E 0A"), H("0A")},
        {"EucToSjis", EucToSjis, H("'a' A4"), "a"},
        {"EucToSjis", EucToSjis, H("'a' 8E"), "a"},
        {"SjisToEuc", SjisToEuc, H("B1"), H("8E B1")},
        {"SjisToEuc", SjisToEuc, H("82 A0 'a' 88 9F 0D 0A"), H("A4 A2 'a' B0 A1 0D 0A")},
        {"SjisToEuc", SjisToEuc, H("'a' 82"), "a"},
        {"SjisToEuc", SjisToEuc, H("'a' FF"), "a"},
    });
}

// A reader takes one half-width kana at pos, returns its JIS pair and moves pos past the kana and
// any mark folded into it. On a non-kana byte it returns the pair 22 2E. In Shift_JIS it then
// moves one byte, or none at the end of the text. In EUC-JP it takes the 8E and also a following
// byte that is 0x80 or above, but it leaves a line end in place.
TEST(Kana, PositionsAndFolding) {
    struct Case {
        bool euc;
        std::string text;
        size_t pos;
        uint8_t first, second;
        size_t pos_after;
    } cases[] = {
        {false, H("B1"), 0, 0x25, 0x22, 1},
        {false, H("'x' B6 DE 'y'"), 1, 0x25, 0x2C, 3},
        {false, H("CA DF"), 0, 0x25, 0x51, 2},
        {false, H("CA DE"), 0, 0x25, 0x50, 2},
        {false, H("B3 DE"), 0, 0x25, 0x74, 2},
        {false, H("B3 DF"), 0, 0x25, 0x26, 1},  // no semi-voiced U: the mark stays
        {false, H("C4 DE"), 0, 0x25, 0x49, 2},
        {false, H("C5 DE"), 0, 0x25, 0x4A, 1},
        {false, H("DE"), 0, 0x21, 0x2B, 1},
        {false, H("DF"), 0, 0x21, 0x2C, 1},
        {false, H("A1"), 0, 0x21, 0x23, 1},
        {false, H("B0"), 0, 0x21, 0x3C, 1},
        {false, H("DD"), 0, 0x25, 0x73, 1},
        {false, H("41"), 0, 0x22, 0x2E, 1},  // not a half-width kana
        {false, H("B1"), 1, 0x22, 0x2E, 1},  // nothing left: nothing consumed
        {true, H("8E B1"), 0, 0x25, 0x22, 2},
        {true, H("'x' 8E B6 8E DE 'y'"), 1, 0x25, 0x2C, 5},
        {true, H("8E CE 8E DF"), 0, 0x25, 0x5D, 4},
        {true, H("8E B1 8E DE"), 0, 0x25, 0x22, 2},
        {true, H("8E B6 DE"), 0, 0x25, 0x2B, 2},  // the mark needs its own 0x8E
        {true, H("8E B6 8E"), 0, 0x25, 0x2B, 2},
        {true, H("8E 0A"), 0, 0x22, 0x2E, 1},
        {true, H("8E FE"), 0, 0x22, 0x2E, 2},
        {true, H("8E"), 0, 0x22, 0x2E, 1},
    };
    for (const Case& c : cases) {
        // pos is copied so that the case's start offset stays available for the messages.
        size_t pos = c.pos;
        const CharPair j = c.euc ? EucKanaToJis(c.text, pos) : SjisKanaToJis(c.text, pos);
        EXPECT_EQ(j.first, c.first) << Hex(c.text) << " at " << c.pos;
        EXPECT_EQ(j.second, c.second) << Hex(c.text) << " at " << c.pos;
        EXPECT_EQ(pos, c.pos_after) << Hex(c.text) << " at " << c.pos;
    }
}

// For each half-width kana, alone or with either mark, the Shift_JIS path and the EUC-JP path via
// SjisToEuc must give the same JIS. Converting that JIS back must give only full-width pairs with
// lead 0x81 or 0x83, so no half-width byte survives.
TEST(Kana, EucAndShiftJisAgreeForEveryKanaAndMark) {
    for (int k = 0xA1; k <= 0xDF; ++k) {
        for (int mark : {0, 0xDE, 0xDF}) {
            std::string sjis(1, char(k));
            if (mark) sjis.push_back(char(mark));
            const std::string jis = SjisToJis(sjis);
            EXPECT_EQ(Hex(EucToJis(SjisToEuc(sjis))), Hex(jis)) << Hex(sjis);
            // Every result is full-width JIS X 0208 that comes back as Shift_JIS pairs.
            const std::string back = JisToSjis(jis);
            ASSERT_EQ(back.size() % 2, 0u) << Hex(sjis);
            for (size_t i = 0; i < back.size(); i += 2) {
                const auto lead = static_cast<uint8_t>(back[i]);
                EXPECT_TRUE(lead == 0x81 || lead == 0x83) << Hex(sjis) << " gives " << Hex(back);
            }
        }
    }
}

// Whole characters of the three encodings, so a text can be cut at any byte.
std::vector<std::string> SampleUnits(int code) {
    // "a", CR LF, hiragana A, kanji, katakana, a half-width kana (not in JIS).
    switch (code) {
        // The EUC-JP units are ASCII, CR, LF, three two-byte characters and a half-width kana in
        // its two-byte 8E form.
        case CODE_EUC:
            return {"a", "\r", "\n", H("A4 A2"), H("B0 A1"), H("A5 AB"), H("8E B1"), "b"};
        case CODE_SJIS:
            return {"a", "\r", "\n", H("82 A0"), H("88 9F"), H("83 4A"), H("B1"), "b"};
        // For JIS, escapes are units of their own, so a cut can fall inside an escape or right
        // after one, before any text it opens.
        default:
            return {"a",           H("1B 24 42"), H("24 22"),    H("30 21"), H("1B 28 42"), "\r", "\n",
                    H("1B 24 42"), H("25 2B"),    H("1B 28 4A"), "b"};
    }
}

// Copies into an allocation of exactly the text's size, so that a read past
// the end is caught by AddressSanitizer.
std::string ConvertExact(Converter fn, const std::string& text) {
    // The buffer has no terminator and may have size zero, so the converter must rely only on the
    // string_view length.
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::copy(text.begin(), text.end(), exact.get());
    return fn(std::string_view(exact.get(), text.size()));
}

// For every converter, the output of each prefix must equal the output of that prefix cut back to
// the last unit boundary. A partial character, escape or lead byte therefore adds nothing. For the
// Shift_JIS sample, a cut at 4 falls inside the pair 82 A0 at offsets 3 and 4, so it must match
// the cut at 3.
TEST(Truncation, EveryCutEqualsTheLastWholeCharacter) {
    struct Target {
        const char* name;
        Converter fn;
        int from;
    } targets[] = {
        {"JisToSjis", JisToSjis, CODE_JIS},  {"JisToEuc", JisToEuc, CODE_JIS},
        {"EucToJis", EucToJis, CODE_EUC},    {"EucToSjis", EucToSjis, CODE_EUC},
        {"SjisToJis", SjisToJis, CODE_SJIS}, {"SjisToEuc", SjisToEuc, CODE_SJIS},
    };
    for (const Target& t : targets) {
        std::string text;
        std::vector<size_t> boundaries{0};
        for (const std::string& unit : SampleUnits(t.from)) {
            text += unit;
            boundaries.push_back(text.size());
        }
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            // whole ends up as the largest boundary not beyond the cut, and boundary 0 covers cuts
            // inside the first unit.
            size_t whole = 0;
            for (size_t b : boundaries)
                if (b <= cut) whole = b;
            EXPECT_EQ(Hex(ConvertExact(t.fn, text.substr(0, cut))), Hex(t.fn(text.substr(0, whole))))
                << t.name << " cut at " << cut << " of " << Hex(text);
        }
    }
}

// All 94 by 94 codes are checked. EUC-JP must be each JIS byte with the high bit set, conversions
// to JIS must reproduce the input exactly, and the direct EUC-JP and Shift_JIS conversions must
// agree with going through JIS.
TEST(RoundTrip, EveryJisX0208CodeThroughAllThree) {
    for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
        for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
            // The input closes with ESC ( J because that is what SjisToJis and EucToJis write, so
            // their output can be compared byte for byte.
            const std::string jis = H("1B 24 42") + char(j1) + char(j2) + H("1B 28 4A");
            const std::string sjis = JisToSjis(jis);
            const std::string euc = JisToEuc(jis);
            ASSERT_EQ(Hex(euc), Hex(std::string{char(j1 | 0x80), char(j2 | 0x80)}));
            ASSERT_EQ(Hex(SjisToJis(sjis)), Hex(jis));
            ASSERT_EQ(Hex(EucToJis(euc)), Hex(jis));
            ASSERT_EQ(Hex(EucToSjis(euc)), Hex(sjis));
            ASSERT_EQ(Hex(SjisToEuc(sjis)), Hex(euc));
        }
    }
}

}  // namespace
}  // namespace moltbell
