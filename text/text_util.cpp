/*
 * Byte-level text helpers: trimming, ASCII case mapping and comparison, and the program's one
 * integer parser. The trim functions cut bytes at or below 0x20 from the ends and return copies.
 * TryStrToInt builds its value in 64 bits against a 32-bit limit that depends on sign and base,
 * and StrToIntDef puts a fallback in place of a failure.
 */
#include "text/text_util.h"

namespace moltbell {

namespace {

// The unsigned cast keeps bytes 0x80 and up, which are negative as a signed char, from counting as
// blanks.
bool IsBlankOrBelow(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string TrimLeft(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && IsBlankOrBelow(text[start])) ++start;
    return std::string(text.substr(start));
}

std::string TrimRight(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && IsBlankOrBelow(text[end - 1])) --end;
    return std::string(text.substr(0, end));
}

std::string Trim(std::string_view text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && IsBlankOrBelow(text[start])) ++start;
    while (end > start && IsBlankOrBelow(text[end - 1])) --end;
    return std::string(text.substr(start, end - start));
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::optional<int32_t> TryStrToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Text that is only blanks, a sign or a prefix, like "$" or "-", has no digits and fails.
    if (i >= text.size()) return std::nullopt;

    uint64_t value = 0;
    // Negative decimal allows one more than positive, so "-2147483648" reaches the lowest int32.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < text.size(); ++i) {
        int digit = hex ? HexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Checking after every digit keeps value at most 0xFFFFFFFF before the next multiply, so
        // the 64-bit arithmetic cannot overflow.
        if (value > limit) return std::nullopt;
    }
    uint32_t bits = static_cast<uint32_t>(value);
    // Negation works on the 32-bit pattern: "$FFFFFFFF" and "-$1" both give -1.
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
    return TryStrToInt(text).value_or(fallback);
}

}  // namespace moltbell
