/*
 * Converts between a text and its lines. Breaks are dropped on splitting and written back as CR LF
 * on joining.
 */
#include "mime/text_lines.h"

namespace moltbell {

TStringList SplitTextLines(std::string_view Text) {
    TStringList lines;
    size_t start = 0;
    while (start < Text.size()) {
        size_t end = Text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(Text.substr(start));
            break;
        }
        lines.emplace_back(Text.substr(start, end - start));
        start = end + 1;
        // CR LF counts as one break. "a\r\nb" gives "a","b", while "a\n\rb" gives "a","","b".
        if (Text[end] == '\r' && start < Text.size() && Text[start] == '\n') ++start;
    }
    return lines;
}

std::string JoinTextLines(const TStringList& Lines) {
    size_t size = 0;
    // Reserving the exact size, each line plus two, keeps the appends from reallocating.
    for (const std::string& line : Lines) size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& line : Lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

}  // namespace moltbell
