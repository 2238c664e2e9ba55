#include "mime/multipart.h"

#include <utility>

#include "mime/header_decode.h"
#include "text/text_util.h"

namespace moltbell {

namespace {

// Nested multiparts deeper than this are kept as one part: a message built to
// nest without end must not exhaust the stack.
constexpr int kMaxNesting = 64;

// Delimiter lines are compared case-sensitively, since the boundary is an
// exact string; blanks after them are transport padding (RFC 2046, 5.1.1).
bool IsDelimiter(const std::string& Line, const std::string& Delimiter) {
    if (Line.compare(0, Delimiter.size(), Delimiter) != 0) return false;
    for (size_t i = Delimiter.size(); i < Line.size(); ++i)
        if (Line[i] != ' ' && Line[i] != '\t') return false;
    return true;
}

void SplitLevel(std::vector<TStringList>& Parts, TStringList L, int Depth) {
    std::string contentType;
    if (Depth >= kMaxNesting || !FindHeader("CONTENT-TYPE:", L, contentType) ||
        UpperCase(contentType).find("MULTIPART") == std::string::npos) {
        Parts.push_back(std::move(L));
        return;
    }
    StripHeaderBlock(L);
    const std::string delimiter = GetBoundary(contentType);
    const std::string closing = delimiter + "--";

    size_t i = 0;
    while (i < L.size() && !IsDelimiter(L[i], delimiter)) ++i;  // the preamble
    ++i;
    TStringList current;
    for (; i < L.size() && !IsDelimiter(L[i], closing); ++i) {
        if (IsDelimiter(L[i], delimiter)) {
            SplitLevel(Parts, std::move(current), Depth + 1);
            current = TStringList();
        } else {
            current.push_back(std::move(L[i]));
        }
    }
    SplitLevel(Parts, std::move(current), Depth + 1);
}

}  // namespace

void SplitMultipart(std::vector<TStringList>& Parts, std::string_view Text) {
    SplitLevel(Parts, SplitTextLines(Text), 0);
}

void SplitMultipart(std::vector<TStringList>& Parts, TStringList Lines) {
    SplitLevel(Parts, std::move(Lines), 0);
}

}  // namespace moltbell
