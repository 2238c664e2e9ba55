#pragma once

// Splitting a MIME multipart body into its leaf parts (RFC 2046, 5.1).

#include <string_view>
#include <vector>

#include "mime/text_lines.h"

namespace moltbell {

// Appends to `Parts` the leaf parts of `Text`: a text whose own header says
// multipart is cut at its delimiter lines and every piece is split again the
// same way; any other text is one part. Each part is its header lines, the
// empty line and its body. Preamble and epilogue are dropped; a multipart
// text without any delimiter line gives one empty part.
void SplitMultipart(std::vector<TStringList>& Parts, std::string_view Text);

// The same on a text already split into lines.
void SplitMultipart(std::vector<TStringList>& Parts, TStringList Lines);

}  // namespace moltbell
