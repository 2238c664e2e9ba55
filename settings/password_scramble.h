#pragma once

// The stored form of a password in "Account.ini". It is an obfuscation that
// keeps passwords from being read at a glance, not encryption: the file's
// owner-only mode is what protects them. The form must stay exactly as it is,
// because it is the file format.

#include <string>
#include <string_view>

namespace moltbell {

// Stands in for one hexadecimal digit value 0 to 15 in a stored password:
// 16 distinct printable characters, none a blank, a decimal digit or a
// hexadecimal letter of either case.
inline constexpr std::string_view ScrambleAlphabet = "GHIJKLMNPQRSTUVW";

// The count digit k, the password, then k "?" so that the part after the
// digit is a multiple of five characters long.
std::string PadScrambled(std::string_view plain);

// Three characters per character: a random mask n, then the two hexadecimal
// digits of c XOR n, one of them replaced by its ScrambleAlphabet substitute.
std::string ScramblePassword(std::string_view filled);

// The inverse of ScramblePassword; empty when the text does not decode (a
// character that is no digit and no substitute, or a length that is not a
// whole number of groups).
std::string UnscramblePassword(std::string_view stored);

// The inverse of PadScrambled; empty when the first character is no digit.
std::string UnpadScrambled(std::string_view filled);

// What "Pass" holds for a password: blanks and control characters are cut
// from both ends, and what is left, when anything is, is filled and scrambled.
std::string StorePassword(std::string_view plain);

// The password a "Pass" value stands for: a blank value as it is, anything
// else unscrambled and unfilled (empty when it does not decode).
std::string LoadPassword(std::string_view stored);

}  // namespace moltbell
