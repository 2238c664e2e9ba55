// Conversion between ISO-2022-JP (JIS), EUC-JP and Shift_JIS.
//
// All three carry JIS X 0208; they differ only in how a row/cell pair is laid
// out in bytes, so each conversion is arithmetic on byte pairs, no Unicode
// round trip. Every routine takes any bytes and never reads past the end.
//
// A first byte of a two-byte character that is the last byte of the text
// (a character cut in half, typically by a split encoded word) is dropped:
// its other half is gone, and left in place it would glue itself to whatever
// text is later put after it.

#include <cstring>

#include "mime/jconvert.h"

namespace moltbell {
namespace {

constexpr uint8_t kEsc = 0x1B;

// Written around two-byte runs. Returning with ESC ( J (JIS X 0201 Roman)
// rather than ESC ( B is what Japanese mail software has long written.
constexpr char kToTwoByte[] = "\x1B$B";
constexpr char kToOneByte[] = "\x1B(J";

const uint8_t* Bytes(std::string_view Text) {
    return reinterpret_cast<const uint8_t*>(Text.data());
}

// JIS X 0208 to Shift_JIS, the published rule (JIS X 0208:1997 annex 1). Every
// step is byte arithmetic and wraps modulo 256, which gives bytes outside
// 0x21-0x7E a defined, if meaningless, result.
constexpr CharPair JisToSjisRule(uint8_t j1, uint8_t j2) {
    const uint8_t half = static_cast<uint8_t>(static_cast<uint8_t>(j1 + 1) >> 1);
    const uint8_t s1 = static_cast<uint8_t>(half + (j1 <= 0x5E ? 0x70 : 0xB0));
    uint8_t s2;
    if ((j1 & 1) == 0)
        s2 = static_cast<uint8_t>(j2 + 0x7E);
    else
        s2 = static_cast<uint8_t>(j2 + (j2 <= 0x5F ? 0x1F : 0x20));
    return CharPair{s1, s2};
}

// The rule split into lookup tables for the bulk converters: the first byte
// depends on J1 alone, the second on J2 and the parity of J1.
struct SjisTables {
    uint8_t first[256];
    uint8_t second[2][256];
};

constexpr SjisTables MakeSjisTables() {
    SjisTables t{};
    for (int b = 0; b < 256; ++b) {
        const auto v = static_cast<uint8_t>(b);
        t.first[b] = JisToSjisRule(v, 0).first;
        t.second[0][b] = JisToSjisRule(0x22, v).second;
        t.second[1][b] = JisToSjisRule(0x21, v).second;
    }
    return t;
}

constexpr SjisTables kSjis = MakeSjisTables();

inline uint8_t* PutSjis(uint8_t* w, uint8_t j1, uint8_t j2) {
    w[0] = kSjis.first[j1];
    w[1] = kSjis.second[j1 & 1][j2];
    return w + 2;
}

// The mode an escape sequence selects from the byte after ESC: "$" opens
// two-byte text, "(" one-byte text, anything else keeps the mode.
bool ModeAfterEscape(uint8_t designator, bool twoByte) {
    if (designator == '$') return true;
    if (designator == '(') return false;
    return twoByte;
}

// Output that grows: for the conversions to JIS and EUC-JP, which can be
// longer than their input.
class Sink {
public:
    explicit Sink(size_t inputSize) { out_.reserve(inputSize + inputSize / 4 + 16); }
    void Put(uint8_t b) { out_.push_back(static_cast<char>(b)); }
    void Put(CharPair c) {
        Put(c.first);
        Put(c.second);
    }
    void Put(const char* s) { out_.append(s); }
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

// Mode bookkeeping for the conversions to JIS: escapes are written only when
// the mode really changes, and the text always ends in one-byte mode.
class JisWriter {
public:
    explicit JisWriter(size_t inputSize) : sink_(inputSize) {}
    void Single(uint8_t b) {
        if (twoByte_) sink_.Put(kToOneByte);
        twoByte_ = false;
        sink_.Put(b);
    }
    void Pair(CharPair c) {
        if (!twoByte_) sink_.Put(kToTwoByte);
        twoByte_ = true;
        sink_.Put(c);
    }
    std::string Finish() {
        if (twoByte_) sink_.Put(kToOneByte);
        return sink_.Take();
    }

private:
    Sink sink_;
    bool twoByte_ = false;
};

}  // namespace

CharPair JisToSjisChar(uint8_t J1, uint8_t J2) {
    return JisToSjisRule(J1, J2);
}

// Shift_JIS to JIS X 0208, the reverse of the rule above, in byte arithmetic.
CharPair SjisToJisChar(uint8_t S1, uint8_t S2) {
    auto j1 = static_cast<uint8_t>((S1 < 0xA0 ? S1 - 0x70 : S1 - 0xB0) * 2);
    if (S2 < 0x9F) --j1;
    uint8_t j2;
    if (S2 >= 0x9F)
        j2 = static_cast<uint8_t>(S2 - 0x7E);
    else if (S2 >= 0x80)
        j2 = static_cast<uint8_t>(S2 - 0x20);
    else
        j2 = static_cast<uint8_t>(S2 - 0x1F);
    return CharPair{j1, j2};
}

// Two-byte mode takes bytes in pairs whatever they are, line ends included,
// as long as the pair does not start with ESC. The result ends before its
// first zero byte: text in this program ends at a NUL.
std::string JisToSjis(std::string_view Text) {
    const uint8_t* p = Bytes(Text);
    const uint8_t* const end = p + Text.size();
    std::string out(Text.size(), '\0');  // never longer than the input
    auto* const base = reinterpret_cast<uint8_t*>(out.data());
    uint8_t* w = base;
    bool twoByte = false;
    while (p < end) {
        if (*p == kEsc) {
            if (end - p < 3) break;  // an escape cut off by the end ends the text
            twoByte = ModeAfterEscape(p[1], twoByte);
            p += 3;
        } else if (!twoByte) {
            const void* esc = std::memchr(p, kEsc, static_cast<size_t>(end - p));
            const uint8_t* runEnd = esc ? static_cast<const uint8_t*>(esc) : end;
            std::memcpy(w, p, static_cast<size_t>(runEnd - p));
            w += runEnd - p;
            p = runEnd;
        } else {
            while (end - p >= 2 && *p != kEsc) {
                w = PutSjis(w, p[0], p[1]);
                p += 2;
            }
            if (end - p == 1 && *p != kEsc) break;  // half a character: dropped
        }
    }
    out.resize(static_cast<size_t>(w - base));
    const size_t nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
    return out;
}

// Byte by byte: in two-byte mode each byte 0x21-0x7E gets its top bit set.
// Text that ends in two-byte mode after an odd number of bytes loses the last
// one, as in JisToSjis.
std::string JisToEuc(std::string_view Text) {
    const uint8_t* p = Bytes(Text);
    const uint8_t* const end = p + Text.size();
    Sink out(Text.size());
    bool twoByte = false;
    bool halfPair = false;
    while (p < end) {
        if (*p == kEsc) {
            if (end - p < 3) break;
            twoByte = ModeAfterEscape(p[1], twoByte);
            halfPair = false;
            p += 3;
            continue;
        }
        const uint8_t b = *p++;
        if (!twoByte) {
            out.Put(b);
            continue;
        }
        out.Put(b >= 0x21 && b <= 0x7E ? static_cast<uint8_t>(b | 0x80) : b);
        halfPair = !halfPair;
    }
    std::string result = out.Take();
    if (twoByte && halfPair) result.pop_back();
    return result;
}

std::string EucToJis(std::string_view Text) {
    const uint8_t* s = Bytes(Text);
    const size_t n = Text.size();
    JisWriter out(n);
    size_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            out.Single(b);
            ++i;
        } else if (i + 1 == n) {
            break;  // half a character: dropped
        } else if (b == 0x8E) {
            out.Pair(EucKanaToJis(Text, i));
        } else {
            out.Pair(CharPair{static_cast<uint8_t>(b & 0x7F), static_cast<uint8_t>(s[i + 1] & 0x7F)});
            i += 2;
        }
    }
    return out.Finish();
}

std::string SjisToJis(std::string_view Text) {
    const uint8_t* s = Bytes(Text);
    const size_t n = Text.size();
    JisWriter out(n);
    size_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            out.Single(b);
            ++i;
        } else if (b >= 0xA1 && b <= 0xDF) {
            out.Pair(SjisKanaToJis(Text, i));
        } else if (i + 1 == n) {
            break;  // half a character: dropped
        } else {
            out.Pair(SjisToJisChar(b, s[i + 1]));
            i += 2;
        }
    }
    return out.Finish();
}

// 0x8E marks a half-width katakana, which Shift_JIS writes as its bare byte.
std::string EucToSjis(std::string_view Text) {
    const uint8_t* p = Bytes(Text);
    const uint8_t* const end = p + Text.size();
    std::string out(Text.size(), '\0');  // never longer than the input
    auto* const base = reinterpret_cast<uint8_t*>(out.data());
    uint8_t* w = base;
    while (p < end) {
        const uint8_t b = *p;
        if (b <= 0x80 || b == 0xFF) {
            *w++ = b;
            ++p;
        } else if (end - p == 1) {
            break;  // half a character: dropped
        } else if (b == 0x8E) {
            *w++ = p[1];
            p += 2;
        } else {
            w = PutSjis(w, b & 0x7F, p[1] & 0x7F);
            p += 2;
        }
    }
    out.resize(static_cast<size_t>(w - base));
    return out;
}

std::string SjisToEuc(std::string_view Text) {
    const uint8_t* s = Bytes(Text);
    const size_t n = Text.size();
    Sink out(n);
    size_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            out.Put(b);
            ++i;
        } else if (b >= 0xA1 && b <= 0xDF) {
            out.Put(0x8E);
            out.Put(b);
            ++i;
        } else if (i + 1 == n) {
            break;  // half a character: dropped
        } else {
            const CharPair j = SjisToJisChar(b, s[i + 1]);
            out.Put(CharPair{static_cast<uint8_t>(j.first | 0x80), static_cast<uint8_t>(j.second | 0x80)});
            i += 2;
        }
    }
    return out.Take();
}

std::string ConvertCode(std::string_view Text, int Target) {
    return ConvertDetectedCode(Text, DetectCodeSet(Text), Target);
}

std::string ConvertDetectedCode(std::string_view Text, int Kind, int Target) {
    const int k = Kind;
    if (k == CODE_ASCII || k == CODE_BINARY || k == CODE_EUC_OR_SJIS || k == Target) return std::string(Text);
    const bool jis = k == CODE_JIS || k == CODE_OLDJIS;
    switch (Target) {
        case CODE_JIS:
            if (jis) return std::string(Text);
            return k == CODE_EUC ? EucToJis(Text) : SjisToJis(Text);
        case CODE_EUC:
            return jis ? JisToEuc(Text) : SjisToEuc(Text);
        case CODE_SJIS:
            return jis ? JisToSjis(Text) : EucToSjis(Text);
        default:
            return std::string(Text);
    }
}

}  // namespace moltbell
