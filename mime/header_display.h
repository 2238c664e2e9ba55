#pragma once

// Header text as a standards-following mail reader shows it, in UTF-8: the
// header unfolded (RFC 5322, 2.2.3), its encoded words (RFC 2047) decoded by
// their declared charsets, never cut at ";". This is what the user reads;
// the message fields keep the Shift_JIS bytes the parser makes.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

// The value of the first header whose name matches `Key` ("SUBJECT:", upper
// case with its colon) in the header block `Lines`, unfolded: each line
// break goes and the blanks around it stay. Leading and trailing blanks of
// the value go. Empty when there is no such header.
std::string UnfoldedHeaderValue(std::string_view Key, const std::vector<std::string>& Lines);
// The same for the header that starts at line `At` with a key of
// `KeyLength` bytes (IndexHeaders finds it).
std::string UnfoldedHeaderValueAt(std::span<const std::string_view> Lines, size_t At, size_t KeyLength);
// The same into `Value`, whose room is used again.
void UnfoldHeaderValueAt(std::span<const std::string_view> Lines, size_t At, size_t KeyLength, std::string& Value);

// An unfolded header value as display text, always valid UTF-8:
// - encoded words "=?charset?B|Q?text?=" (any case, with an RFC 2231 language
//   tag "charset*lang" allowed) decoded through iconv by their charset;
//   adjacent words of one charset are decoded together, and the blanks
//   between two encoded words go (RFC 2047, 6.2);
// - a word whose charset iconv does not know, or whose bytes are invalid in
//   it, and raw 8-bit text are read by the Japanese detection: raw
//   ISO-2022-JP runs, then valid UTF-8 as it is, then ISO-2022-JP and EUC-JP
//   converted to Shift_JIS and shown as CP932;
// - control characters show as blanks, so that a line stays one line.
std::string DisplayHeaderText(std::string_view Value);

// The three ways DisplayHeaderText takes, which give the same text where
// they apply: a value of printable ASCII and tabs without "=?" is shown as it
// is, trimmed, its tabs as blanks; a value whose encoded words are all UTF-8
// or US-ASCII, and whose other text is UTF-8 without ESC, is decoded in one
// pass (nullopt for any other value); any value can go the whole way through
// the decoding.
bool IsPlainDisplayText(std::string_view Value);
std::string PlainDisplayText(std::string_view Value);
std::optional<std::string> Utf8DisplayText(std::string_view Value);
std::string DisplayHeaderTextInFull(std::string_view Value);

// DisplayHeaderText of the header `Key` in `Lines`.
std::string DisplayHeader(std::string_view Key, const std::vector<std::string>& Lines);

}  // namespace moltbell
