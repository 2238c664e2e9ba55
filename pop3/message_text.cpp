#include "pop3/message_text.h"

#include <algorithm>
#include <cstring>

namespace moltbell {

TStringList SplitLines(std::string_view text) {
    TStringList lines;
    // Header lines run to some 40 bytes on average: room for most without
    // growing the list again and again.
    lines.reserve(text.size() / 40 + 1);
    const char* const end = text.data() + text.size();
    const char* start = text.data();
    // The next CR and the next LF, each found with memchr: a line ends at
    // whichever comes first.
    auto next = [end](const char* from, char c) {
        const void* at = from == end ? nullptr : std::memchr(from, c, static_cast<size_t>(end - from));
        return at == nullptr ? end : static_cast<const char*>(at);
    };
    const char* cr = next(start, '\r');
    const char* lf = next(start, '\n');
    while (start != end) {
        const char* stop = std::min(cr, lf);
        lines.emplace_back(start, static_cast<size_t>(stop - start));
        if (stop == end) break;
        start = stop + 1;
        if (stop == cr && start != end && *start == '\n') ++start;
        if (cr < start) cr = next(start, '\r');
        if (lf < start) lf = next(start, '\n');
    }
    return lines;
}

TStringList SplitLinesAfterFirst(std::string_view text) {
    // The first line ends at the first CR or LF, a CR LF counting as one end.
    size_t stop = text.find_first_of("\r\n");
    if (stop == std::string_view::npos) return {};
    size_t next = stop + 1;
    if (text[stop] == '\r' && next < text.size() && text[next] == '\n') ++next;
    return SplitLines(text.substr(next));
}

void HeaderBlockViews(std::string_view reply, bool complete, std::vector<std::string_view>& lines) {
    lines.clear();
    const char* const end = reply.data() + reply.size();
    // The next CR and the next LF, each found once (as in SplitLines): a line
    // ends at whichever comes first, a CR LF counting as one end.
    auto next = [end](const char* from, char c) {
        const void* at = from == end ? nullptr : std::memchr(from, c, static_cast<size_t>(end - from));
        return at == nullptr ? end : static_cast<const char*>(at);
    };
    const char* start = reply.data();
    const char* cr = next(start, '\r');
    const char* lf = next(start, '\n');
    bool status = true;  // the status line is skipped
    while (start != end) {
        const char* stop = std::min(cr, lf);
        if (!status) {
            std::string_view line(start, static_cast<size_t>(stop - start));
            if (line.empty()) return;
            if (line.size() > 1 && line[0] == '.') line.remove_prefix(1);
            lines.push_back(line);
        }
        // A status line without an end leaves nothing after it.
        if (stop == end) break;
        status = false;
        start = stop + 1;
        if (stop == cr && start != end && *start == '\n') ++start;
        if (cr < start) cr = next(start, '\r');
        if (lf < start) lf = next(start, '\n');
    }
    // The block ran to the end of the reply: its last line is the terminator.
    if (complete && !lines.empty()) lines.pop_back();
}

void UnstuffReplyAfterStatus(TStringList& lines) {
    if (!lines.empty()) lines.pop_back();
    UnstuffLines(lines);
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
