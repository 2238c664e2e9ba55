#pragma once

// Address forms of Sender and Cc headers (RFC 5322, 3.4): a display name,
// in quotes or as a comment, and a mailbox in angle brackets. Every routine
// takes any bytes and never fails.

#include <string>
#include <string_view>

namespace moltbell {

// The list rewritten as items of a display name in double quotes, a blank
// and an address in angle brackets, joined by ", ". Quoted strings are
// dropped first (with any commas in them); names are decoded from encoded
// words.
std::string NormalizeAddressList(std::string_view Text);

// The mailbox of one address: comments removed, trimmed, and the part between
// the first "<" and the first ">" when there are both. `Wrap` encloses it in
// angle brackets.
std::string ExtractAddress(std::string_view Text, bool Wrap);

// The name of one address: without its first "<...>" (kept when the ">"
// comes first), the first comment's
// content when there is a comment, without quotes, trimmed. `Wrap` encloses
// it in double quotes.
std::string ExtractDisplayName(std::string_view Text, bool Wrap);

}  // namespace moltbell
