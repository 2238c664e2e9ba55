/*
 * Converts bytes to base64 text and back. Both encoders share one routine that differs only in its
 * alphabet and in whether it pads. The decoder reads only the standard alphabet and accepts
 * nothing but the one exact encoding of each byte string.
 */
#include "auth/base64.h"

#include <cstdint>

namespace moltbell {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three bytes become four characters of six bits each, and a tail of one or two bytes becomes two
// or three characters. For example, "M" (0x4D) gives group 0x4D0000 and indices 19 and 16, so
// "TQ", plus "==" when padded.
std::string Encode(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                         static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                         static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    if (rest == 2) out += alphabet[group >> 6 & 63];
    // rest is 1 or 2 here, so two or one "=" follow, filling the group to four characters.
    if (pad) out.append(3 - rest, '=');
    return out;
}

int StandardValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    return Encode(bytes, kStandard, true);
}

std::string Base64UrlEncode(std::string_view bytes) {
    return Encode(bytes, kUrlSafe, false);
}

std::optional<std::string> Base64Decode(std::string_view text) {
    // The length check comes first so that the padding look-up below stays within the text, which
    // is then empty or at least four characters long.
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    size_t data = text.size() - padding;
    for (size_t i = 0; i < data; ++i) {
        // An "=" left in the data part returns -1 here, which is how misplaced padding such as
        // "====" or "A=BC" is rejected.
        int value = StandardValue(text[i]);
        if (value < 0) return std::nullopt;
        group = group << 6 | static_cast<uint32_t>(value);
        if (i % 4 == 3) {
            out += static_cast<char>(group >> 16 & 0xFF);
            out += static_cast<char>(group >> 8 & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
        }
    }
    // The last group: two characters carry one byte (4 bits left over), three
    // carry two (2 bits left over).
    if (padding == 2) {
        // For example, in "TQ==" the group is 19<<6|16 = 0x4D0. Its low four bits are zero, so the
        // byte is 0x4D. "TR==" would leave a 1 bit there and is refused.
        if ((group & 0xF) != 0) return std::nullopt;
        out += static_cast<char>(group >> 4 & 0xFF);
    } else if (padding == 1) {
        if ((group & 0x3) != 0) return std::nullopt;
        out += static_cast<char>(group >> 10 & 0xFF);
        out += static_cast<char>(group >> 2 & 0xFF);
    }
    return out;
}

}  // namespace moltbell
