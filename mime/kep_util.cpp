/*
 * Reads integers out of server replies and checks dotted-quad addresses, both built on the Trim
 * and integer parsers of text_util.
 */
#include "mime/kep_util.h"

#include "text/text_util.h"

namespace moltbell {

int32_t NthWordToInt(std::string_view Text, uint16_t N, int32_t Default) {
    std::string text = Trim(Text);
    // Each pass drops one word by cutting at its blank and trimming the rest. For example, "+OK 3
    // 120" with N = 3 passes twice and leaves "120".
    for (int word = 1; word < N; ++word) {
        size_t blank = text.find(' ');
        if (blank == std::string::npos) return Default;
        text = Trim(std::string_view(text).substr(blank));
    }
    size_t blank = text.find(' ');
    if (blank != std::string::npos) text.resize(blank);
    return StrToIntDef(text, Default);
}

bool IsIPAddress(std::string_view Text) {
    int parts = 0;
    size_t start = 0;
    while (true) {
        // The first three parts must end at a dot. The fourth takes the rest of the text, so
        // whatever follows it must itself parse as a number from 0 to 255.
        size_t dot = parts < 3 ? Text.find('.', start) : std::string_view::npos;
        if (parts < 3 && dot == std::string_view::npos) return false;
        std::string_view part = Text.substr(start, dot == std::string_view::npos ? Text.npos : dot - start);
        std::optional<int32_t> value = TryStrToInt(part);
        if (!value || *value < 0 || *value > 255) return false;
        if (++parts == 4) return true;
        start = dot + 1;
    }
}

}  // namespace moltbell
