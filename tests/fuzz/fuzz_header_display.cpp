// The display path of header text on arbitrary bytes: what the "Messages"
// menu shows must always be valid UTF-8 without control characters, and its
// shortening must cut between characters within the width.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/charset.h"
#include "mime/header_display.h"
#include "text/utf8.h"

namespace {

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1)
        lines.emplace_back(text.substr(start, lf - start));
    lines.emplace_back(text.substr(start));
    return lines;
}

void CheckShown(const std::string& shown) {
    using namespace moltbell;
    if (!IsValidUtf8(shown)) std::abort();
    for (unsigned char c : shown)
        if (c < 0x20 || c == 0x7F) std::abort();
    for (size_t limit : {0, 1, 2, 99, 100}) {
        size_t cut = Utf8PrefixByWidth(shown, limit);
        std::string_view prefix = std::string_view(shown).substr(0, cut);
        if (cut > shown.size() || !IsValidUtf8(prefix) || Cp932Width(prefix) > limit) std::abort();
        if (cut == shown.size()) continue;
        std::string_view rest = std::string_view(shown).substr(cut);
        size_t next = 1;
        while (Utf8PrefixLength(rest, next) < next) ++next;
        if (Cp932Width(shown.substr(0, cut + next)) <= limit) std::abort();  // the next character would have fitted
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace moltbell;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    CheckShown(DisplayHeaderText(text));
    // The shorter way for plain values shows what the full decoding shows.
    if (IsPlainDisplayText(text) && PlainDisplayText(text) != DisplayHeaderTextInFull(text)) std::abort();
    std::optional<std::string> utf8 = Utf8DisplayText(text);
    if (utf8 && *utf8 != DisplayHeaderTextInFull(text)) std::abort();
    CheckShown(DisplayHeader("SUBJECT:", SplitLines(text)));
    if (!IsValidUtf8(DisplayBytesToUtf8(text))) std::abort();

    // The first line names a charset, the rest is text in it.
    size_t lf = text.find('\n');
    if (lf != std::string_view::npos) {
        CharsetDecoder decoder;
        std::optional<std::string> converted = decoder.ToUtf8(text.substr(lf + 1), text.substr(0, lf));
        if (converted && !IsValidUtf8(*converted)) std::abort();
    }
    return 0;
}
