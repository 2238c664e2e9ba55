// The converters checked against glibc's iconv, which knows ISO-2022-JP,
// EUC-JP and Shift_JIS independently of our byte arithmetic. The expected
// output is made by iconv while the test runs.
//
// Two differences are ours on purpose: two-byte runs end with ESC ( J where
// iconv writes ESC ( B, and half-width katakana, which ISO-2022-JP (RFC 1468)
// cannot carry, are widened in JIS output; so the JIS comparisons map ESC ( B
// to ESC ( J and leave half-width katakana out.

#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mime/jconvert.h"
#include "support/hex_bytes.h"

namespace moltbell {
namespace {

using test::Hex;

// The whole of `bytes` converted by iconv, or nothing if iconv rejects any of it.
// One descriptor per direction for the whole run, each use from its initial state.
class Converter {
public:
    Converter(const char* from, const char* to) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) ADD_FAILURE() << "iconv_open " << from << " to " << to;
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() const {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return cd_;
    }

private:
    iconv_t cd_;
};

iconv_t Descriptor(const std::string& from, const std::string& to) {
    static std::map<std::string, std::unique_ptr<Converter>> open;
    std::unique_ptr<Converter>& c = open[from + ">" + to];
    if (!c) c = std::make_unique<Converter>(from.c_str(), to.c_str());
    return c->get();
}

std::optional<std::string> Iconv(const char* from, const char* to, const std::string& bytes) {
    iconv_t cd = Descriptor(from, to);
    std::string out(bytes.size() * 4 + 16, '\0');
    std::string in = bytes;
    char* inp = in.data();
    size_t inleft = in.size();
    char* outp = out.data();
    size_t outleft = out.size();
    bool ok = iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<size_t>(-1);
    // Flushing writes the return to one-byte mode of a stateful encoding.
    ok = ok && iconv(cd, nullptr, nullptr, &outp, &outleft) != static_cast<size_t>(-1);
    if (!ok) return std::nullopt;
    out.resize(out.size() - outleft);
    return out;
}

// iconv's ISO-2022-JP with our return escape.
std::string WithRomanReturn(std::string jis) {
    for (size_t i = 0; (i = jis.find("\x1B(B", i)) != std::string::npos; i += 3) jis[i + 2] = 'J';
    return jis;
}

const char kJis[] = "ISO-2022-JP";
const char kEuc[] = "EUC-JP";
const char kSjis[] = "SHIFT_JIS";

// One text in the three encodings, as iconv writes them.
struct Triple {
    std::string jis, euc, sjis;
};

// Every pair of encodings in both directions: ours must equal iconv's.
void ExpectAllSixAgree(const Triple& t, const std::string& what) {
    const std::string jis = WithRomanReturn(t.jis);
    EXPECT_EQ(Hex(JisToSjis(t.jis)), Hex(t.sjis)) << "JisToSjis, " << what;
    EXPECT_EQ(Hex(JisToEuc(t.jis)), Hex(t.euc)) << "JisToEuc, " << what;
    EXPECT_EQ(Hex(EucToSjis(t.euc)), Hex(t.sjis)) << "EucToSjis, " << what;
    EXPECT_EQ(Hex(SjisToEuc(t.sjis)), Hex(t.euc)) << "SjisToEuc, " << what;
    EXPECT_EQ(Hex(EucToJis(t.euc)), Hex(jis)) << "EucToJis, " << what;
    EXPECT_EQ(Hex(SjisToJis(t.sjis)), Hex(jis)) << "SjisToJis, " << what;
}

// The JIS X 0208 characters iconv accepts in all three encodings.
struct Char {
    uint8_t row, cell;
};

std::vector<Char> CharsIconvKnows() {
    std::vector<Char> chars;
    for (int row = 0x21; row <= 0x7E; ++row) {
        for (int cell = 0x21; cell <= 0x7E; ++cell) {
            const std::string jis = std::string("\x1B$B") + char(row) + char(cell) + "\x1B(B";
            if (Iconv(kJis, kEuc, jis) && Iconv(kJis, kSjis, jis))
                chars.push_back(Char{uint8_t(row), uint8_t(cell)});
        }
    }
    return chars;
}

const std::vector<Char>& Chars() {
    static const std::vector<Char> chars = CharsIconvKnows();
    return chars;
}

TEST(IconvOracle, EveryJisX0208Character) {
    // JIS X 0208 has 6879 characters; iconv knowing far fewer means a broken setup.
    ASSERT_GE(Chars().size(), 6800u);
    for (const Char& c : Chars()) {
        Triple t;
        t.jis = std::string("\x1B$B") + char(c.row) + char(c.cell) + "\x1B(B";
        t.euc = *Iconv(kJis, kEuc, t.jis);
        t.sjis = *Iconv(kJis, kSjis, t.jis);
        // Each encoding read back by iconv must give the same character.
        ASSERT_EQ(Iconv(kSjis, kJis, t.sjis), t.jis) << Hex(t.jis);
        ASSERT_EQ(Iconv(kEuc, kJis, t.euc), t.jis) << Hex(t.jis);
        ExpectAllSixAgree(t, "character " + Hex(t.jis.substr(3, 2)));
        if (HasFailure()) return;  // one report is enough; the rest would repeat it
    }
}

// Mail-like lines: ASCII words, kanji, hiragana, katakana, punctuation and
// both line ends, mixed at random but the same on every run.
class MixedText {
public:
    explicit MixedText(bool halfWidthKana) : halfWidth_(halfWidthKana) {
        for (const Char& c : Chars()) {
            if (c.row == 0x24) hiragana_.push_back(c);
            if (c.row == 0x25) katakana_.push_back(c);
            if (c.row >= 0x30) kanji_.push_back(c);
            if (c.row == 0x21) symbols_.push_back(c);
        }
    }

    // EUC-JP bytes, built straight from row and cell.
    std::string Euc(int lines) {
        std::string text;
        for (int line = 0; line < lines; ++line) {
            const int units = Pick(12);
            for (int u = 0; u < units; ++u) AppendUnit(text);
            text += Pick(2) ? "\r\n" : "\n";
        }
        return text;
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    void AppendChars(std::string& text, const std::vector<Char>& from, int count) {
        for (int i = 0; i < count; ++i) {
            const Char& c = from[size_t(Pick(int(from.size())))];
            text += char(c.row | 0x80);
            text += char(c.cell | 0x80);
        }
    }

    void AppendUnit(std::string& text) {
        // No backslash and no tilde: glibc's Shift_JIS reads 0x5C and 0x7E as
        // yen sign and overline, which is beside the point here.
        static const char* words[] = {"Re: ", "FW: ", "meeting ",  "2024/04/01 ",    "(",
                                      ")",    "OK",   "[ml:0123]", "abc@example.jp", " ",
                                      "!?",   "#",    "100%"};
        switch (Pick(halfWidth_ ? 7 : 6)) {
            case 0:
                text += words[Pick(int(std::size(words)))];
                break;
            case 1:
                AppendChars(text, kanji_, 1 + Pick(4));
                break;
            case 2:
                AppendChars(text, hiragana_, 1 + Pick(6));
                break;
            case 3:
                AppendChars(text, katakana_, 1 + Pick(5));
                break;
            case 4:
                AppendChars(text, symbols_, 1);
                break;
            case 5:
                text += Pick(2) ? "\r\n" : "\n";
                break;
            default:
                for (int i = 1 + Pick(5); i > 0; --i) {
                    text += '\x8E';
                    text += char(0xA1 + Pick(0xDF - 0xA1 + 1));
                }
        }
    }

    bool halfWidth_;
    std::mt19937 rng_{20240401};
    std::vector<Char> hiragana_, katakana_, kanji_, symbols_;
};

TEST(IconvOracle, MixedLines) {
    MixedText gen(false);
    for (int round = 0; round < 50; ++round) {
        Triple t;
        t.euc = gen.Euc(8);
        t.sjis = Iconv(kEuc, kSjis, t.euc).value();
        t.jis = Iconv(kEuc, kJis, t.euc).value();
        ExpectAllSixAgree(t, "text " + Hex(t.euc));
        EXPECT_EQ(DetectCodeSet(t.jis), CODE_JIS);
        EXPECT_EQ(Hex(ConvertCode(t.jis, CODE_SJIS)), Hex(t.sjis));
        if (DetectCodeSet(t.euc) == CODE_EUC) {
            EXPECT_EQ(Hex(ConvertCode(t.euc, CODE_SJIS)), Hex(t.sjis));
        }
        if (HasFailure()) return;
    }
}

TEST(IconvOracle, HalfWidthKanaBetweenEucAndShiftJis) {
    MixedText gen(true);
    for (int round = 0; round < 50; ++round) {
        const std::string euc = gen.Euc(8);
        const std::string sjis = Iconv(kEuc, kSjis, euc).value();
        EXPECT_EQ(Hex(EucToSjis(euc)), Hex(sjis));
        EXPECT_EQ(Hex(SjisToEuc(sjis)), Hex(euc));
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace moltbell
