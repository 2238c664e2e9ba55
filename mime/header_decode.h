#pragma once

// Finding header fields in the received lines of a message or part and
// cutting their values (RFC 5322 unfolding, RFC 2045/2046 parameters). Every
// routine takes any bytes, reads none beyond the end of its input and never
// fails; missing delimiters give the results stated with each routine.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

// The header line whose upper-case form starts with `Key` ("SUBJECT:", ...),
// searched up to the first empty line, with its continuation lines (those
// starting with a blank or tab) trimmed and appended with nothing between.
// Gives false, and an empty `Value`, when the header block has no such line.
bool FindHeader(std::string_view Key, const std::vector<std::string>& Lines, std::string& Value);

// FindHeader for several keys in one pass over the header block, given as
// views of its lines: Index[k] is the line FindHeader(Keys[k], Lines, ...)
// would find, or npos. Every key is an upper-case name followed by its colon.
void IndexHeaders(std::span<const std::string_view> Lines, std::span<const std::string_view> Keys,
                  std::span<size_t> Index);

// GetHeaderValue(Key, Value) of the header FindHeader found at line `At`,
// for a key of `KeyLength` bytes, made without copying the whole header
// again.
std::string HeaderValueAt(std::span<const std::string_view> Lines, size_t At, size_t KeyLength);

// Views of `Lines`, for the routines above.
std::vector<std::string_view> LineViews(const std::vector<std::string>& Lines);

// What follows the first occurrence of `Key` in the upper-case form of
// `Text`, trimmed and cut before the first ";" (not counting the byte 0x3B
// inside the two-byte text of raw ISO-2022-JP); empty when `Key` is absent.
// For a parameter key ("NAME") the value still begins with its "=".
std::string GetHeaderValue(std::string_view Key, std::string_view Text);

// The multipart delimiter line, "--" followed by the boundary parameter of a
// Content-Type value (quoted or not); "--" alone when it is empty.
std::string GetBoundary(std::string_view Value);

// Deletes a part's header block from the start of `Lines`, then the blank
// lines after it. A list starting with a blank line loses only those.
void StripHeaderBlock(std::vector<std::string>& Lines);

// `Text` without one double or single quote at its start and one at its end.
std::string StripQuotes(std::string_view Text);

// `Text` without any `C`.
std::string RemoveChar(std::string_view Text, char C);

}  // namespace moltbell
