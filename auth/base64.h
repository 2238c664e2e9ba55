#pragma once

// Base64 (RFC 4648 section 4) for the SASL exchanges of the sign-in, and its
// URL-safe alphabet without padding (section 5) for PKCE. The decoder is the
// strict one the SASL profiles ask for (RFC 4422 section 3.1 leaves no room
// for line breaks or stray characters), unlike the forgiving MIME decoder
// that message bodies need.

#include <optional>
#include <string>
#include <string_view>

namespace moltbell {

// Standard alphabet, padded with "=" to a multiple of four characters.
std::string Base64Encode(std::string_view bytes);

// URL-safe alphabet ("-" and "_"), no padding.
std::string Base64UrlEncode(std::string_view bytes);

// The bytes of standard base64 text, or nothing when the text is not exactly
// that: a character outside the alphabet (blanks and line breaks included), a
// length that is not a multiple of four, misplaced padding, or leftover bits
// that are not zero (so that every byte string has one encoding only).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace moltbell
