#pragma once

// Mailbox names between the user and the IMAP server: the user writes UTF-8
// with "/" between the levels of a hierarchy; the server reads modified
// UTF-7 (RFC 3501, 5.1.3), or UTF-8 once it has enabled UTF8=ACCEPT
// (RFC 6855), with its own hierarchy delimiter.
//
//   EncodeMailboxUtf7("Entwürfe")       -> "Entw&APw-rfe"
//   DecodeMailboxUtf7("&ZeVnLIqe-")     -> "日本語"
//   ToServerHierarchy("Work/2026", '.') -> "Work.2026"
//   MailboxWireName("Archiv/Entwürfe", '.', false) -> "Archiv.Entw&APw-rfe"
//   ImapAstring("Sent Items")           -> "\"Sent Items\""

#include <optional>
#include <string>
#include <string_view>

namespace moltbell {

// Modified UTF-7 of a UTF-8 name: printable ASCII stays (and "&" becomes
// "&-"), every other run goes as "&" + modified BASE64 of its UTF-16 + "-".
// Nothing when `utf8` is not valid UTF-8.
std::optional<std::string> EncodeMailboxUtf7(std::string_view utf8);
// The UTF-8 of a modified UTF-7 name; nothing when it is not well formed
// (an 8-bit byte, an unterminated run or one with padding bits set, a run
// holding printable ASCII, a broken surrogate pair, two runs side by side):
// every name that decodes has this one spelling, EncodeMailboxUtf7's.
std::optional<std::string> DecodeMailboxUtf7(std::string_view utf7);

// The user's "/" as the server's hierarchy delimiter; a server without
// hierarchy (delimiter 0, NIL in LIST) keeps the name as it is. "INBOX" at
// the start of a name is written in upper case, as every server knows it
// (RFC 3501, 5.1: its case does not matter).
std::string ToServerHierarchy(std::string_view userName, char delimiter);

// The name the server is sent for what the user wrote: the hierarchy
// converted, then modified UTF-7, or left as UTF-8 when `utf8Accepted`.
// Nothing when the name is empty or not valid UTF-8.
std::optional<std::string> MailboxWireName(std::string_view userName, char delimiter, bool utf8Accepted);

// `bytes` as an IMAP astring: an atom when every byte is an atom character,
// else a quoted string (\\ and \" escaped) when it holds no CR, LF or NUL and
// no 8-bit byte unless `utf8Quoted`, else a synchronizing literal
// "{n}\r\n<bytes>" (whose sender must wait for the server's "+").
std::string ImapAstring(std::string_view bytes, bool utf8Quoted = false);
// True when ImapAstring gives a literal for these bytes.
bool NeedsLiteral(std::string_view bytes, bool utf8Quoted = false);

}  // namespace moltbell
