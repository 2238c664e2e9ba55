#pragma once

// Detection of and conversion between the three Japanese mail encodings:
// ISO-2022-JP ("JIS"), EUC-JP and Shift_JIS. Every routine takes any bytes
// and gives a defined result; none reads beyond the end of its input.
//
// Conversions to JIS switch with ESC $ B and back with ESC ( J, widen
// half-width katakana to their full-width forms, and end in one-byte mode.
// A first byte of a two-byte character that is the last byte of the text is
// dropped by every converter.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace moltbell {

enum : int {
    CODE_ASCII = 0,
    CODE_BINARY = 1,
    CODE_JIS = 2,
    CODE_OLDJIS = 3,
    CODE_EUC = 4,
    CODE_SJIS = 5,
    CODE_EUC_OR_SJIS = 6,
};

// Two bytes of one converted character.
struct CharPair {
    uint8_t first;
    uint8_t second;
};

// Which code set the bytes are in; CODE_EUC_OR_SJIS when they fit both.
int DetectCodeSet(std::string_view Text);
// `Text` converted to `Target` from its detected code set; unchanged when the
// code set is undecided, binary, already `Target`, or `Target` is no
// conversion target.
std::string ConvertCode(std::string_view Text, int Target);
// ConvertCode for a text whose code set `Kind` (DetectCodeSet(Text)) is
// already known: the text is not scanned a second time.
std::string ConvertDetectedCode(std::string_view Text, int Kind, int Target);

std::string JisToSjis(std::string_view Text);
std::string JisToEuc(std::string_view Text);
std::string EucToJis(std::string_view Text);
std::string EucToSjis(std::string_view Text);
std::string SjisToJis(std::string_view Text);
std::string SjisToEuc(std::string_view Text);

CharPair JisToSjisChar(uint8_t J1, uint8_t J2);
CharPair SjisToJisChar(uint8_t S1, uint8_t S2);

// The JIS code of the half-width katakana at `Pos` (0-based), folding in a
// following voiced or semi-voiced mark where one applies; `Pos` moves past
// every byte consumed. For EUC-JP `Pos` points at the 0x8E byte, for
// Shift_JIS at the katakana byte itself.
CharPair EucKanaToJis(std::string_view Text, size_t& Pos);
CharPair SjisKanaToJis(std::string_view Text, size_t& Pos);

}  // namespace moltbell
