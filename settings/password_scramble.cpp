/*
 * Converts a password to and from the text kept under "Pass". It first pads with a count digit and
 * "?" fill. It then writes three characters per byte: a random mask digit and the hex digits of
 * the masked byte, with one of them swapped for its ScrambleAlphabet letter. StorePassword pads
 * then scrambles, and LoadPassword undoes the two steps in the opposite order.
 */
#include "settings/password_scramble.h"

#include <chrono>
#include <random>

#include "text/text_util.h"

namespace moltbell {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string PadScrambled(std::string_view plain) {
    const size_t k = (5 - plain.size() % 5) % 5;
    std::string filled(1, static_cast<char>('0' + k));
    filled += plain;
    filled.append(k, '?');
    return filled;
}

std::string ScramblePassword(std::string_view filled) {
    // Fresh masks for every save; their quality does not matter, only that
    // each lies in 0 to 15.
    std::random_device device;
    std::seed_seq seed{device(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> mask(0, 15);

    std::string stored;
    stored.reserve(filled.size() * 3);
    for (char ch : filled) {
        const int n = mask(random);
        const int x = static_cast<unsigned char>(ch) ^ n;
        char high = kHexDigits[x >> 4];
        char low = kHexDigits[x & 0x0F];
        // An odd mask swaps the high digit, an even one the low: 'A' (0x41) with mask 3 gives x =
        // 0x42 and the group "3K2".
        if (n % 2 == 1) {
            high = ScrambleAlphabet[static_cast<size_t>(x >> 4)];
        } else {
            low = ScrambleAlphabet[static_cast<size_t>(x & 0x0F)];
        }
        // The mask digit is never swapped, so decoding can read it as plain hex.
        stored += kHexDigits[n];
        stored += high;
        stored += low;
    }
    return stored;
}

std::string UnscramblePassword(std::string_view stored) {
    // Only whole groups have a reading; a text the program never writes reads
    // as no password rather than as a guess.
    if (stored.size() % 3 != 0) return {};
    std::string digits(stored);
    for (char& c : digits) {
        size_t v = ScrambleAlphabet.find(c);
        // Swaps are undone before grouping, whichever position they took.
        if (v != std::string_view::npos) c = kHexDigits[v];
    }
    std::string filled;
    filled.reserve(digits.size() / 3);
    for (size_t i = 0; i < digits.size(); i += 3) {
        const int n = HexDigitValue(digits[i]);
        const int high = HexDigitValue(digits[i + 1]);
        const int low = HexDigitValue(digits[i + 2]);
        if (n < 0 || high < 0 || low < 0) return {};
        filled += static_cast<char>(((high << 4) | low) ^ n);
    }
    return filled;
}

std::string UnpadScrambled(std::string_view filled) {
    if (filled.empty() || filled[0] < '0' || filled[0] > '9') return {};
    const size_t k = static_cast<size_t>(filled[0] - '0');
    // A value with nothing left after dropping the fill reads as no password, for example "0"
    // alone.
    if (filled.size() <= 1 + k) return {};
    return std::string(filled.substr(1, filled.size() - 1 - k));
}

std::string StorePassword(std::string_view plain) {
    std::string trimmed = Trim(plain);
    if (trimmed.empty()) return {};
    return ScramblePassword(PadScrambled(trimmed));
}

std::string LoadPassword(std::string_view stored) {
    if (Trim(stored).empty()) return std::string(stored);
    return UnpadScrambled(UnscramblePassword(stored));
}

}  // namespace moltbell
