#pragma once

// A text seen as a list of lines, the way message bodies are handled: split at
// CR LF, a lone CR or a lone LF, and joined again with CR LF after every line.

#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

using TStringList = std::vector<std::string>;

// The lines of `Text`. A line break at the very end starts no further line,
// so SplitTextLines(JoinTextLines(L)) gives L back for lines without CR or LF.
// Every byte is kept, NUL included: decoded body text may hold any byte.
TStringList SplitTextLines(std::string_view Text);

// Every line followed by CR LF.
std::string JoinTextLines(const TStringList& Lines);

}  // namespace moltbell
