#include "mime/transfer_decode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "text/text_util.h"

namespace moltbell {

namespace {

constexpr uint8_t kPad = 0x40;
constexpr uint8_t kInvalid = 0xFF;

// Character code to base64 value (RFC 2045, table 1), kPad for "=", kInvalid
// for everything else, bytes of 0x80 and above included.
constexpr std::array<uint8_t, 256> MakeBase64Table() {
    std::array<uint8_t, 256> table{};
    for (uint8_t& v : table) v = kInvalid;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    table['='] = kPad;
    return table;
}

constexpr std::array<uint8_t, 256> kBase64 = MakeBase64Table();

uint8_t Base64Value(char c) { return kBase64[static_cast<unsigned char>(c)]; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// One group of DecodeBase64String: `count` characters (2 to 4) that were
// there; missing places count as pad characters.
void AppendStringGroup(std::string& out, const char* group, size_t count) {
    uint8_t v[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < count; ++i) {
        uint8_t x = Base64Value(group[i]);
        v[i] = x == kInvalid ? 0 : x;
    }
    bool thirdIsPad = count < 3 || group[2] == '=';
    bool fourthIsPad = count < 4 || group[3] == '=';
    out.push_back(static_cast<char>(((v[0] << 2) | (v[1] >> 4)) & 0xFF));
    if (thirdIsPad) return;
    out.push_back(static_cast<char>(((v[1] << 4) | (v[2] >> 2)) & 0xFF));
    if (fourthIsPad) return;
    out.push_back(static_cast<char>(((v[2] << 6) | v[3]) & 0xFF));
}

}  // namespace

std::string DecodeBase64String(std::string_view Text) {
    std::string out;
    out.reserve(Text.size() / 4 * 3 + 2);
    size_t i = 0;
    while (i < Text.size()) {
        if (IsLineEnd(Text[i])) {
            ++i;
            continue;
        }
        size_t count = std::min<size_t>(4, Text.size() - i);
        if (count >= 2) AppendStringGroup(out, Text.data() + i, count);
        i += count;
    }
    return out;
}

std::string DecodeBase64(std::string Buffer) {
    const size_t n = Buffer.size();
    size_t in = 0;
    size_t out = 0;
    while (in < n && Buffer[in] == ' ') ++in;
    for (;;) {
        // The next four characters, passing over line ends wherever they stand.
        uint8_t v[4];
        char first = 0;
        size_t count = 0;
        size_t next = in;
        while (count < 4 && next < n) {
            char c = Buffer[next++];
            if (IsLineEnd(c)) continue;
            if (count == 0) first = c;
            v[count++] = Base64Value(c);
        }
        if (count < 4 || first == ' ') break;
        in = next;
        // Masking makes an invalid character act as 63 and the pad as 0.
        Buffer[out++] = static_cast<char>(((v[0] & 0x3F) << 2) + ((v[1] & 0x30) >> 4));
        if (v[2] == kPad) continue;
        Buffer[out++] = static_cast<char>(((v[1] & 0x0F) << 4) + ((v[2] & 0x3C) >> 2));
        if (v[3] == kPad) continue;
        Buffer[out++] = static_cast<char>(((v[2] & 0x03) << 6) + (v[3] & 0x3F));
    }
    Buffer.resize(out);
    return Buffer;
}

namespace {

// The one decoder of both forms. `header` is the Q form of RFC 2047 words,
// where "_" is a blank and the text ends at a zero byte.
std::string DecodeQuotedPrintableAs(std::string Buffer, bool header) {
    const size_t n = Buffer.size();
    size_t in = 0;
    size_t out = 0;
    while (in < n) {
        char c = Buffer[in];
        if (c == '=') {
            if (in + 1 >= n) break;
            if (IsLineEnd(Buffer[in + 1])) {
                // Soft line break (RFC 2045, 6.7 rule 5). Only its own line end
                // is dropped, so a bare LF does not swallow the next character.
                bool crlf = Buffer[in + 1] == '\r' && in + 2 < n && Buffer[in + 2] == '\n';
                in += crlf ? 3 : 2;
                continue;
            }
            if (in + 2 >= n) break;
            int hi = HexDigitValue(Buffer[in + 1]);
            int lo = HexDigitValue(Buffer[in + 2]);
            c = hi < 0 || lo < 0 ? '@' : static_cast<char>(hi * 16 + lo);
            in += 3;
        } else {
            if (c == '_' && header) c = ' ';
            ++in;
        }
        if (c == '\0' && header) break;  // a header word ends at its first zero byte
        Buffer[out++] = c;
    }
    Buffer.resize(out);
    return Buffer;
}

}  // namespace

std::string DecodeQuotedPrintable(std::string Buffer) { return DecodeQuotedPrintableAs(std::move(Buffer), true); }

std::string DecodeQuotedPrintableBody(std::string Buffer) {
    return DecodeQuotedPrintableAs(std::move(Buffer), false);
}

}  // namespace moltbell
