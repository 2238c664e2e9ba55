#pragma once

// Word-by-word transcriptions of the encoded-word rules: rebuild the whole
// text after each word and search again from its start. Slow on long
// headers, and therefore only a yardstick for the decoders in mime/, which
// must give exactly the same bytes.

#include <algorithm>
#include <string>
#include <string_view>

#include "mime/encoded_words.h"
#include "text/text_util.h"
#include "mime/transfer_decode.h"

namespace moltbell::reference {

inline std::string DecodeHeaderWords(std::string_view Text) {
    std::string t(Text);
    for (;;) {
        size_t open = t.find("=?");
        if (open == std::string::npos) return t;
        std::string before = t.substr(0, open);
        std::string rest = t.substr(open + 2);
        size_t mark = rest.find('?');
        if (mark == std::string::npos) return t;
        char letter = mark + 1 < rest.size() ? UpperCase(rest.substr(mark + 1, 1))[0] : '\0';
        rest.erase(0, std::min(mark + 3, rest.size()));
        size_t close = rest.find("?=");
        if (close == std::string::npos) return t;
        std::string encoded = rest.substr(0, close);
        std::string word;
        if (letter == 'Q') word = HeaderTextToSjis(DecodeQuotedPrintable(encoded));
        if (letter == 'B') word = HeaderTextToSjis(DecodeBase64(encoded));
        t = before + TrimRight(word) + rest.substr(close + 2);
    }
}

inline std::string DecodeIso2022JpWords(std::string_view Text) {
    const std::string prefix = "=?ISO-2022-JP?B?";
    std::string r(Text);
    std::string u = UpperCase(Text);
    for (;;) {
        size_t p = u.find(prefix);
        if (p == std::string::npos) return r;
        r.erase(p, prefix.size());
        u.erase(p, prefix.size());
        size_t close = r.find("?=", p);
        if (close == std::string::npos) continue;
        std::string decoded = DecodeBase64String(r.substr(p, close - p));
        r.erase(p, close + 2 - p);
        u.erase(p, close + 2 - p);
        std::string_view tail = std::string_view(decoded).substr(decoded.size() - std::min<size_t>(3, decoded.size()));
        if (tail != "\x1b(J" && tail != "\x1b(B") decoded += "\x1b(J";
        r.insert(p, decoded);
        u.insert(p, decoded);
    }
}

}  // namespace moltbell::reference
