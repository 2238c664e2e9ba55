// Telling ISO-2022-JP, EUC-JP and Shift_JIS apart by their bytes.
//
// Detection is heuristic on purpose: EUC-JP and Shift_JIS share most of
// their byte ranges, so the scan keeps "could be either" until a byte turns
// up that only one of them allows, and stops at the first decisive byte.

#include <algorithm>

#include "mime/jconvert.h"

namespace moltbell {
namespace {

// Only the start of the text is looked at for control bytes; the last byte
// is left out so that a text ending in a stray control byte still counts.
constexpr size_t kBinaryWindow = 512;

bool IsBinaryByte(uint8_t c) {
    return c < 0x08 || c == 0xFF;
}

bool HasBinaryByte(const uint8_t* s, size_t n) {
    const size_t limit = n == 0 ? 0 : std::min(kBinaryWindow, n - 1);
    for (size_t i = 0; i < limit; ++i)
        if (IsBinaryByte(s[i])) return true;
    return false;
}

bool InRange(uint8_t c, uint8_t lo, uint8_t hi) {
    return c >= lo && c <= hi;
}

// What the second byte after 0x8E says: Shift_JIS allows 0x8E as a lead byte,
// EUC-JP uses it only before a half-width katakana 0xA1-0xDF.
int AfterSs2(uint8_t b) {
    if (InRange(b, 0x40, 0x7E) || InRange(b, 0x80, 0xA0) || InRange(b, 0xE0, 0xFC)) return CODE_SJIS;
    if (InRange(b, 0xA1, 0xDF)) return CODE_EUC_OR_SJIS;
    return CODE_ASCII;
}

// A byte 0xA1-0xDF is a Shift_JIS half-width katakana or an EUC-JP lead byte.
int AfterKanaOrEucLead(uint8_t b) {
    if (InRange(b, 0xF0, 0xFE)) return CODE_EUC;
    if (InRange(b, 0xA1, 0xEF)) return CODE_EUC_OR_SJIS;
    if (b <= 0x9F) return CODE_SJIS;
    return CODE_ASCII;  // 0xA0, 0xFF
}

// A byte 0xE0-0xEF is a lead byte in both encodings.
int AfterSharedLead(uint8_t b) {
    if (InRange(b, 0x40, 0x7E) || InRange(b, 0x80, 0xA0)) return CODE_SJIS;
    if (b == 0xFD || b == 0xFE) return CODE_EUC;
    if (InRange(b, 0xA1, 0xFC)) return CODE_EUC_OR_SJIS;
    return CODE_ASCII;
}

struct Scanner {
    const uint8_t* s;
    size_t n;
    size_t i = 0;
    int r = CODE_ASCII;

    // A byte read beyond the end counts as 0x00.
    uint8_t At(size_t p) const { return p < n ? s[p] : 0; }

    void Merge(int found) {
        if (found != CODE_ASCII) r = found;
    }

    void Escape() {
        const uint8_t b = At(i + 1);
        if (b != 0x24) {
            i += 2;
            return;
        }
        const uint8_t c = At(i + 2);
        if (c == 0x42) r = CODE_JIS;
        if (c == 0x40) r = CODE_OLDJIS;
        i += 3;
    }

    // After a half-width-or-EUC byte followed by 0xE0-0xEF, the bytes that
    // follow can still settle it; the run of bytes 0x40 and above is read
    // until one does, and the byte that ends the run is skipped as well.
    void LookAhead() {
        size_t j = i + 1;
        while (j < n && s[j] >= 0x40 && r == CODE_EUC_OR_SJIS) {
            const uint8_t c = s[j];
            if (InRange(c, 0x81, 0x8D) || InRange(c, 0x8F, 0x9C)) r = CODE_SJIS;
            if (c == 0xFD || c == 0xFE) r = CODE_EUC;
            ++j;
        }
        i = j + 1;
    }

    void Step() {
        const uint8_t c = s[i];
        if (c == 0x1B) return Escape();
        if (IsBinaryByte(c)) {
            r = CODE_BINARY;
        } else if (c <= 0x7F || c == 0x80 || c == 0xA0) {
            // plain bytes and bytes neither encoding starts a character with
        } else if (c == 0x8E) {
            Merge(AfterSs2(s[i + 1]));
            i += 2;
            return;
        } else if (InRange(c, 0xA1, 0xDF)) {
            const uint8_t b = s[i + 1];
            Merge(AfterKanaOrEucLead(b));
            if (InRange(b, 0xE0, 0xEF)) return LookAhead();
            i += 2;
            return;
        } else if (c >= 0xF0) {
            r = CODE_EUC;
        } else if (c >= 0xE0) {
            Merge(AfterSharedLead(s[i + 1]));
            i += 2;
            return;
        } else {
            r = CODE_SJIS;  // 0x81-0x8D, 0x8F-0x9F: Shift_JIS lead bytes only
        }
        i += 1;
    }

    bool Undecided() const { return r == CODE_ASCII || r == CODE_EUC_OR_SJIS; }

    // The last byte never starts a rule, so s[i + 1] is always inside the text.
    void Run() {
        while (Undecided() && i + 1 < n) {
            // Most text is 7-bit: skip it without the full classification.
            while (i + 1 < n && s[i] >= 0x08 && s[i] <= 0x7F && s[i] != 0x1B) ++i;
            if (i + 1 < n) Step();
        }
    }
};

}  // namespace

int DetectCodeSet(std::string_view Text) {
    const auto* s = reinterpret_cast<const uint8_t*>(Text.data());
    const size_t n = Text.size();
    if (HasBinaryByte(s, n)) return CODE_BINARY;
    Scanner scan{s, n};
    scan.Run();
    return scan.r;
}

}  // namespace moltbell
