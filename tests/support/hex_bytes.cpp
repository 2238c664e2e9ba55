/*
 * Converts between raw bytes and the compact hex notation of byte tables: H parses hex pairs,
 * blanks and quoted literal runs, and Hex prints bytes back as pairs.
 */
#include "support/hex_bytes.h"

namespace moltbell::test {

std::string H(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            const size_t close = text.find('\'', i + 1);
            out.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            // Every other token is read as exactly two hex digits, so H("'ab' 82 A0") gives 'a',
            // 'b', 0x82, 0xA0.
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        // A blank goes only between pairs, for example bytes 0x82 0xA0 become "82 A0".
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace moltbell::test
