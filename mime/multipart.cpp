#include "mime/multipart.h"

#include <utility>

#include "mime/header_decode.h"
#include "mime/text_util.h"

namespace moltbell {

namespace {

// Nested multiparts deeper than this are kept as one part: a message built to
// nest without end must not exhaust the stack.
constexpr int kMaxNesting = 64;

void SplitLevel(std::vector<TStringList>& Parts, TStringList L, int Depth) {
    std::string contentType;
    if (Depth >= kMaxNesting || !FindHeader("CONTENT-TYPE:", L, contentType) ||
        UpperCase(contentType).find("MULTIPART") == std::string::npos) {
        Parts.push_back(std::move(L));
        return;
    }
    StripHeaderBlock(L);
    // Delimiter lines are compared whole and case-sensitively: the boundary
    // is an exact string (RFC 2046, 5.1.1).
    const std::string delimiter = GetBoundary(contentType);
    const std::string closing = delimiter + "--";

    size_t i = 0;
    while (i < L.size() && L[i] != delimiter) ++i;  // the preamble
    ++i;
    TStringList current;
    for (; i < L.size() && L[i] != closing; ++i) {
        if (L[i] == delimiter) {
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
