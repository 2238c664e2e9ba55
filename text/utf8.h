#pragma once

#include <cstddef>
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

}  // namespace moltbell
