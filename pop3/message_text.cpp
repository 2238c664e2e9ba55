#include "pop3/message_text.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace moltbell {

namespace {

// The first CR or LF from `from` on, or `end`: many bytes a step where the
// processor allows.
[[gnu::always_inline]] inline const char* FindLineEnd(const char* from, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    auto ends = [&](const char* at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf));
    };
    // Thirty-two bytes a step while they last, then sixteen.
    while (end - from >= 32) {
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ends(from))) |
                              (static_cast<unsigned>(_mm_movemask_epi8(ends(from + 16))) << 16);
        if (mask != 0) return from + __builtin_ctz(mask);
        from += 32;
    }
    if (end - from >= 16) {
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ends(from)));
        if (mask != 0) return from + __builtin_ctz(mask);
        from += 16;
    }
#endif
    while (from != end && *from != '\r' && *from != '\n') ++from;
    return from;
}

// Where the line after the end at `stop` begins: a CR LF counts as one end.
const char* NextLine(const char* stop, const char* end) {
    if (stop == end) return end;
    const char* next = stop + 1;
    if (*stop == '\r' && next != end && *next == '\n') ++next;
    return next;
}

}  // namespace

TStringList SplitLines(std::string_view text) {
    TStringList lines;
    // Header lines run to some 40 bytes on average: room for most without
    // growing the list again and again.
    lines.reserve(text.size() / 40 + 1);
    const char* const end = text.data() + text.size();
    for (const char* start = text.data(); start != end;) {
        const char* stop = FindLineEnd(start, end);
        lines.emplace_back(start, static_cast<size_t>(stop - start));
        start = NextLine(stop, end);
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
    // The status line is skipped; without a line end there is nothing after it.
    const char* stop = FindLineEnd(reply.data(), end);
    if (stop == end) return;
    for (const char* start = NextLine(stop, end); start != end; start = NextLine(stop, end)) {
        stop = FindLineEnd(start, end);
        std::string_view line(start, static_cast<size_t>(stop - start));
        if (line.empty()) return;
        if (line.size() > 1 && line[0] == '.') line.remove_prefix(1);
        lines.push_back(line);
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
