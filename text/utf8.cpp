#include "text/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace moltbell {

namespace {

// Length of the well-formed sequence starting at `i`, or 0 when there is none.
[[gnu::always_inline]] inline size_t SequenceLength(std::string_view s, size_t i) {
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

// The code point of the well-formed sequence of `len` bytes at `i`.
char32_t CodePoint(std::string_view s, size_t i, size_t len) {
    auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    if (len == 1) return byte(0);
    char32_t cp = byte(0) & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
    return cp;
}

size_t CharacterWidth(char32_t cp) { return cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F) ? 1 : 2; }

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        // ASCII eight bytes at a time, then byte by byte.
        if (i + 8 <= bytes.size()) {
            uint64_t eight;
            std::memcpy(&eight, bytes.data() + i, 8);
            if ((eight & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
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

size_t Cp932Width(std::string_view utf8) {
    size_t width = 0;
    for (size_t i = 0; i < utf8.size();) {
        size_t len = SequenceLength(utf8, i);
        if (len == 0) len = 1;
        width += CharacterWidth(CodePoint(utf8, i, len));
        i += len;
    }
    return width;
}

size_t Utf8PrefixByWidth(std::string_view utf8, size_t limit) {
    size_t width = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t len = SequenceLength(utf8, i);
        if (len == 0) len = 1;
        width += CharacterWidth(CodePoint(utf8, i, len));
        if (width > limit) break;
        i += len;
    }
    return i;
}

size_t ControlLengthAt(std::string_view text, size_t i, ControlSet set) {
    auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
    const unsigned char c = at(i);
    if (c < 0x20 || c == 0x7F) return i < text.size() ? 1 : 0;
    if (c == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;  // U+0080 to U+009F
    if (set == ControlSet::Terminal && c == 0xE2 &&
        ((at(i + 1) == 0x80 && at(i + 2) >= 0xAA && at(i + 2) <= 0xAE) ||  // U+202A to U+202E
         (at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9)))   // U+2066 to U+2069
        return 3;
    return 0;
}

void BlankControls(std::string& text, ControlSet set) {
    const bool terminal = set == ControlSet::Terminal;
    if (terminal && !IsValidUtf8(text)) {
        // No character can be told from the bytes here: every byte a
        // terminal could take for a control goes, and the multi-byte
        // controls go with their second byte.
        for (char& c : text) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) c = ' ';
        }
        return;
    }
    // The lead bytes of the multi-byte controls: 0xC2 for C1, 0xE2 for the
    // bidirectional controls.
    const unsigned char lead2 = terminal ? 0xE2 : 0xC2;
    // Most text holds none: nothing is rewritten before the first, which is
    // looked for sixteen bytes a step where the processor allows.
    size_t put = 0;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2));
    const __m128i e2 = _mm_set1_epi8(static_cast<char>(lead2));
    for (; put + 16 <= text.size(); put += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + put));
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, below), below);  // 0x00 to 0x1F
        const __m128i lead = _mm_or_si128(_mm_cmpeq_epi8(x, c2), _mm_cmpeq_epi8(x, e2));
        const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(x, del), lead);
        if (_mm_movemask_epi8(_mm_or_si128(control, other)) != 0) break;
    }
#endif
    while (put < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[put]);
        if (c < 0x20 || c == 0x7F || c == 0xC2 || c == lead2) break;
        ++put;
    }
    for (size_t i = put; i < text.size(); ++i) {
        const size_t length = ControlLengthAt(text, i, set);
        if (length == 0) {
            text[put++] = text[i];
            continue;
        }
        text[put++] = ' ';
        i += length - 1;
    }
    text.resize(put);
}

}  // namespace moltbell
