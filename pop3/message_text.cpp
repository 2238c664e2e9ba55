#include "pop3/message_text.h"

namespace moltbell {

TStringList SplitLines(std::string_view text) {
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    TStringList lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

void UnstuffReply(TStringList& lines) {
    if (!lines.empty()) lines.erase(lines.begin());
    if (!lines.empty()) lines.pop_back();
    UnstuffLines(lines);
}

void UnstuffLines(TStringList& lines) {
    for (std::string& line : lines) {
        if (line.size() > 1 && line[0] == '.') line.erase(0, 1);
    }
}

}  // namespace moltbell
