#pragma once

// Turning the raw text of a multi-line reply into message lines.

#include <string_view>
#include <vector>

#include "mime/kep_msg.h"

namespace moltbell {

// Lines ending at CR LF, a lone CR or a lone LF; a line end at the very end
// adds no empty line. A NUL byte is kept like any other: it must not cut off
// the rest of the header block.
TStringList SplitLines(std::string_view text);

// SplitLines without its first line (a reply's status line), which is
// never made: dropping it from the list would move every other line.
TStringList SplitLinesAfterFirst(std::string_view text);

// The header block of a reply to TOP held in `reply` (its status line
// first), as views into it, in `lines`: what SplitLinesAfterFirst, then
// UnstuffReplyAfterStatus (`complete`: the reply runs to its terminator
// line) or UnstuffLines, would give, up to the first empty line. No line is
// copied.
void HeaderBlockViews(std::string_view reply, bool complete, std::vector<std::string_view>& lines);

// UnstuffReply of a list whose status line is gone already.
void UnstuffReplyAfterStatus(TStringList& lines);

// Drops the status line and the terminator line of a multi-line reply and
// undoes the byte-stuffing of RFC 1939, section 3: a line that begins with
// "." and is longer than one character loses its first character.
void UnstuffReply(TStringList& lines);

// The byte-stuffing undone on every line, the first and last included.
void UnstuffLines(TStringList& lines);

}  // namespace moltbell
