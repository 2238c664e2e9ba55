// Half-width katakana (JIS X 0201) to their full-width JIS X 0208 forms.
// ISO-2022-JP as used in mail (RFC 1468) has no half-width katakana, so they
// are widened on the way to JIS, and a following sound mark is folded into
// the kana it belongs to where JIS X 0208 has the combined character.

#include "mime/jconvert.h"

namespace moltbell {
namespace {

// JIS X 0208 "geta" mark, the customary stand-in for a character that has no
// code: it shows that something was there without guessing what.
constexpr CharPair kGeta{0x22, 0x2E};

constexpr uint8_t kVoicedMark = 0xDE;
constexpr uint8_t kSemiVoicedMark = 0xDF;

// Second byte of the JIS code, indexed by the half-width byte with its top bit
// cleared (0x21-0x5F); the first byte is 0x21 for punctuation and the prolonged
// sound and sound marks, 0x25 (the katakana row) for everything else.
// clang-format off
constexpr uint8_t kHalfWidthToJis[0x60] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0x23, 0x56, 0x57, 0x22, 0x26, 0x72, 0x21, 0x23, 0x25, 0x27, 0x29, 0x63, 0x65, 0x67, 0x43,
    0x3C, 0x22, 0x24, 0x26, 0x28, 0x2A, 0x2B, 0x2D, 0x2F, 0x31, 0x33, 0x35, 0x37, 0x39, 0x3B, 0x3D,
    0x3F, 0x41, 0x44, 0x46, 0x48, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x52, 0x55, 0x58, 0x5B, 0x5E,
    0x5F, 0x60, 0x61, 0x62, 0x64, 0x66, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6F, 0x73, 0x2B, 0x2C,
};
// clang-format on

bool IsHalfWidthKana(uint8_t k) {
    return k >= 0xA1 && k <= 0xDF;
}

CharPair HalfWidthCode(uint8_t k) {
    const bool symbol = k <= 0xA5 || k == 0xB0 || k >= 0xDE;
    return CharPair{static_cast<uint8_t>(symbol ? 0x21 : 0x25), kHalfWidthToJis[k & 0x7F]};
}

// The code with `mark` folded in, or nothing when the pair has no combined form.
bool FoldMark(uint8_t k, uint8_t mark, CharPair& code) {
    const bool ka_to_to = k >= 0xB6 && k <= 0xC4;  // voiced only
    const bool ha_to_ho = k >= 0xCA && k <= 0xCE;  // voiced and semi-voiced
    if (mark == kVoicedMark && k == 0xB3) {
        code = CharPair{0x25, 0x74};  // VU
        return true;
    }
    if (mark == kVoicedMark && (ka_to_to || ha_to_ho)) {
        code.second += 1;
        return true;
    }
    if (mark == kSemiVoicedMark && ha_to_ho) {
        code.second += 2;
        return true;
    }
    return false;
}

}  // namespace

// A byte after 0x8E outside 0xA1-0xDF has no half-width katakana: it gives the
// geta mark. It is taken into the broken pair when it is 0x80 or above; a byte
// below 0x80 (a line end, an ASCII character) is left for the caller, so that
// no line end disappears. A 0x8E that is the last byte gives the geta mark too.
CharPair EucKanaToJis(std::string_view Text, size_t& Pos) {
    if (Pos >= Text.size()) return kGeta;
    const size_t n = Text.size();
    const auto at = [&](size_t p) { return static_cast<uint8_t>(Text[p]); };
    if (Pos + 1 >= n || !IsHalfWidthKana(at(Pos + 1))) {
        Pos += (Pos + 1 < n && at(Pos + 1) >= 0x80) ? 2 : 1;
        return kGeta;
    }
    const uint8_t k = at(Pos + 1);
    CharPair code = HalfWidthCode(k);
    Pos += 2;
    if (Pos + 1 < n && at(Pos) == 0x8E && FoldMark(k, at(Pos + 1), code)) Pos += 2;
    return code;
}

// Only a byte 0xA1-0xDF is a half-width katakana; any other byte at `Pos`
// gives the geta mark and is consumed.
CharPair SjisKanaToJis(std::string_view Text, size_t& Pos) {
    if (Pos >= Text.size()) return kGeta;
    const uint8_t k = static_cast<uint8_t>(Text[Pos]);
    ++Pos;
    if (!IsHalfWidthKana(k)) return kGeta;
    CharPair code = HalfWidthCode(k);
    if (Pos < Text.size() && FoldMark(k, static_cast<uint8_t>(Text[Pos]), code)) ++Pos;
    return code;
}

}  // namespace moltbell
