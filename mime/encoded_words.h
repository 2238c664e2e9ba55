#pragma once

// MIME encoded words in header text (RFC 2047) turned into Shift_JIS display
// text. Both routines take any bytes and never fail: a word that is cut short
// ends the decoding and the rest of the text stays as it was.

#include <string>
#include <string_view>

namespace moltbell {

// Every encoded word "=?charset?X?text?=" replaced by its decoded bytes: Q and
// B words are decoded and converted to Shift_JIS from ISO-2022-JP or EUC-JP
// where the bytes are detected as such (the charset label is not looked at),
// trailing blanks dropped; words of any other encoding are removed. Text
// between words stays, and decoded text is looked at again. A stray "=?" can
// swallow the word after it.
std::string DecodeHeaderWords(std::string_view Text);

// Every "=?ISO-2022-JP?B?...?=" word (the prefix in any case) replaced by its
// raw ISO-2022-JP bytes, ending with ESC ( J unless they end with ESC ( J or
// ESC ( B already. A prefix without a closing "?=" is dropped.
std::string DecodeIso2022JpWords(std::string_view Text);

// ConvertCode(Text, CODE_SJIS) for decoded header text, except that valid
// UTF-8 with bytes above 0x7F is never taken for EUC-JP: the detector reads
// the lead byte of a four-byte sequence (an emoji) as EUC-JP, and converting
// would corrupt the whole text. Such text stays byte for byte.
std::string HeaderTextToSjis(std::string_view Text);

// True when `Text` holds neither ESC nor a byte above 0x7F: no Japanese
// conversion ever changes such text.
bool IsSevenBitWithoutEscape(std::string_view Text);

}  // namespace moltbell
