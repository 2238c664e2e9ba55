#pragma once

// What a MIME part's own header says about it.

#include <string>

#include "mime/text_lines.h"

namespace moltbell {

struct PartInfo {
    std::string ContentType;  // upper case, "TEXT/PLAIN" without a Content-Type line
    std::string FileName;     // display form (Shift_JIS), empty when the part names none
    std::string Encoding;     // upper case, "7BIT" without a Content-Transfer-Encoding line
};

// Reads the header block at the top of `Lines`. The name comes from the
// Content-Type "name" parameter, else from the Content-Disposition "filename"
// parameter, and may be given as RFC 2047 encoded words.
PartInfo GetPartInfo(const TStringList& Lines);

}  // namespace moltbell
