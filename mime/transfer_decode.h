#pragma once

// The MIME transfer decodings (RFC 2045 base64 and quoted-printable, and the
// Q form of RFC 2047). None of them fails: every byte sequence decodes to a
// defined result, and none reads beyond the end of its input.

#include <string>
#include <string_view>

namespace moltbell {

// Base64 in groups of four characters. A CR or LF where a group would begin
// is skipped; "=" in the third or fourth place ends the group early. A last
// group of two or three characters gives one or two bytes, a single last
// character nothing. A character outside the alphabet (a CR or LF inside a
// group included) counts as the value 0, as "A" would.
std::string DecodeBase64String(std::string_view Text);

// Base64 decoded over its own buffer (the result is never longer than the
// input), so hand it a buffer you no longer need, with std::move where you
// can. Leading blanks are skipped and CR and LF ignored wherever they stand;
// decoding stops at a blank where a group would begin and drops a last group
// of fewer than four characters. A character outside the alphabet, bytes of
// 0x80 and above included, acts as the value 63; "=" acts as 0 and ends the
// group early. Zero bytes are kept.
std::string DecodeBase64(std::string Buffer);

// Quoted-printable, decoded over its own buffer. "_" gives a blank (the Q
// form of RFC 2047; bodies are decoded alike); "=XY" gives the byte 0xXY, or
// "@" when XY is not hexadecimal; "=" before a line end is a soft line break
// (CR LF, or a lone CR or LF); an "=" with fewer than two characters after it
// ends the decoding. The result ends before its first zero byte.
std::string DecodeQuotedPrintable(std::string Buffer);

// Quoted-printable of a body or an attachment (RFC 2045, 6.7), decoded over
// its own buffer: as DecodeQuotedPrintable, except that "_" stands for
// itself (the blank is the rule of header words only) and "=00" gives a zero
// byte, after which decoding goes on.
std::string DecodeQuotedPrintableBody(std::string Buffer);

}  // namespace moltbell
