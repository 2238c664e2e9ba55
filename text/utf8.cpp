#include "text/utf8.h"

namespace moltbell {

namespace {

// Length of the well-formed sequence starting at `i`, or 0 when there is none.
size_t SequenceLength(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        size_t len = SequenceLength(bytes, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

bool IsNonAsciiUtf8(std::string_view bytes) {
    bool high = false;
    for (unsigned char c : bytes)
        if (c >= 0x80) high = true;
    return high && IsValidUtf8(bytes);
}

size_t Utf8PrefixLength(std::string_view bytes, size_t limit) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t len = SequenceLength(bytes, i);
        if (len == 0) len = 1;
        if (i + len > limit) break;
        i += len;
    }
    return i;
}

}  // namespace moltbell
