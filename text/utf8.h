#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace moltbell {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF). Plain ASCII is valid UTF-8.
bool IsValidUtf8(std::string_view bytes);

// True when the bytes are valid UTF-8 and at least one is above 0x7F.
bool IsNonAsciiUtf8(std::string_view bytes);

// The length of the longest prefix of at most `limit` bytes that ends on a
// character boundary of valid UTF-8 text.
size_t Utf8PrefixLength(std::string_view bytes, size_t limit);

// The width of valid UTF-8 text as the Japanese code page counts it: 1 for
// ASCII and half-width katakana (U+FF61 to U+FF9F), 2 for every other
// character.
size_t Cp932Width(std::string_view utf8);

// The length in bytes of the longest prefix of valid UTF-8 text whose
// Cp932Width is at most `limit`; it never ends inside a character.
size_t Utf8PrefixByWidth(std::string_view utf8, size_t limit);

// Which characters BlankControls replaces.
enum class ControlSet {
    // C0 controls, DEL and the C1 controls U+0080 to U+009F: a line of
    // display text stays one line.
    Line,
    // The same, and the bidirectional formatting controls U+202A to U+202E
    // and U+2066 to U+2069, which reorder what a terminal shows; in text that
    // is not valid UTF-8, every byte 0x80 to 0x9F (a C1 control to a terminal
    // reading 8-bit text, and the second byte of every C1 and bidi control in
    // UTF-8) instead of the two-byte C1 sequences.
    Terminal,
};

// The length in bytes of the control character of `set` (as it is in valid
// UTF-8) that starts at byte `i` of `text`, or 0 when none starts there.
size_t ControlLengthAt(std::string_view text, size_t i, ControlSet set);

// Each control character of `set` becomes one blank. The text is rewritten
// where it stands: a control of several bytes becomes one blank, so the
// writing never overtakes the reading.
void BlankControls(std::string& text, ControlSet set = ControlSet::Line);

}  // namespace moltbell
