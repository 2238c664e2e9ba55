#pragma once

// The text conventions every part of the program shares. Text is bytes;
// positions in comments count from 1 where a rule is stated that way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moltbell {

// Removes every character at or below the blank (0x20) from both ends.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII-only case mapping; bytes above 0x7F are left as they are.
std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

// The value of a hexadecimal digit of either case, or -1.
int HexDigitValue(char c);

// The integer conversion of the whole program: optional leading blanks, an
// optional sign, then decimal digits, or hexadecimal digits after "$", "x",
// "X", "0x" or "0X". Anything else anywhere, nothing to convert, or a value
// outside 32 bits fails. Hexadecimal values up to FFFFFFFF wrap into the
// signed range as a 32-bit pattern.
std::optional<int32_t> TryStrToInt(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t fallback);

}  // namespace moltbell
