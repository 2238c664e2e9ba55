#include "mime/header_display.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "mime/charset.h"
#include "mime/encoded_words.h"
#include "mime/header_decode.h"
#include "mime/jconvert.h"
#include "text/text_util.h"
#include "text/utf8.h"

namespace moltbell {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr char kEsc = '\x1b';
// RFC 2047 keeps a whole encoded word within 75 characters; a charset name
// longer than this is no charset.
constexpr size_t kMaxCharset = 64;

bool IsWsp(char c) { return c == ' ' || c == '\t'; }

bool IsBlankOnly(std::string_view text) {
    for (char c : text)
        if (!IsWsp(c)) return false;
    return true;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithKey(std::string_view line, std::string_view key) {
    if (line.size() < key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (AsciiUpper(line[i]) != key[i]) return false;
    return true;
}

std::string_view TrimWsp(std::string_view text) {
    while (!text.empty() && IsWsp(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsWsp(text.back())) text.remove_suffix(1);
    return text;
}

// A run of raw text, or the bytes of one or more encoded words of one charset.
struct Piece {
    bool word = false;
    std::string bytes;
    std::string charset;  // upper case, without a language tag
};

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The B encoding, leniently, appended to `out`: characters outside the
// alphabet are passed over, "=" ends the data, missing padding is no fault.
void AppendDecodedB(std::string& out, std::string_view text) {
    // The value of each byte in the alphabet, -1 outside it.
    static const auto kValues = [] {
        std::array<int8_t, 256> values;
        for (int c = 0; c < 256; ++c) values[static_cast<size_t>(c)] = static_cast<int8_t>(Base64Value(static_cast<char>(c)));
        return values;
    }();
    // Room for the most it can give, written in place and cut after.
    const size_t start = out.size();
    out.resize(start + text.size() / 4 * 3 + 3);
    char* put = out.data() + start;
    // Whole groups of four characters of the alphabet first, three bytes each.
    size_t i = 0;
    auto value = [&](size_t k) { return kValues[static_cast<unsigned char>(text[k])]; };
    for (; i + 4 <= text.size(); i += 4) {
        const int a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        if ((a | b | c | d) < 0) break;
        *put++ = static_cast<char>((a << 2) | (b >> 4));
        *put++ = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
        *put++ = static_cast<char>(((c & 0x03) << 6) | d);
    }
    uint32_t bits = 0;
    int count = 0;
    for (char c : text.substr(i)) {
        if (c == '=') break;
        int v = kValues[static_cast<unsigned char>(c)];
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            *put++ = static_cast<char>((bits >> count) & 0xFF);
        }
    }
    out.resize(static_cast<size_t>(put - out.data()));
}

std::string DecodeB(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    AppendDecodedB(out, text);
    return out;
}

// The Q encoding (RFC 2047, 4.2), appended to `out`: "_" is a blank, "=XY"
// a byte; anything else, a stray "=" included, stands for itself.
void AppendDecodedQ(std::string& out, std::string_view text) {
    // Room for the most it can give, written in place and cut after.
    const size_t start = out.size();
    out.resize(start + text.size());
    char* put = out.data() + start;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        int high, low;
        if (c == '_') {
            *put++ = ' ';
        } else if (c == '=' && i + 2 < text.size() && (high = HexDigitValue(text[i + 1])) >= 0 &&
                   (low = HexDigitValue(text[i + 2])) >= 0) {
            *put++ = static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            *put++ = c;
        }
    }
    out.resize(static_cast<size_t>(put - out.data()));
}

std::string DecodeQ(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendDecodedQ(out, text);
    return out;
}

// The parts of an encoded word, as views of the value.
struct WordView {
    std::string_view charset;  // without a language tag, as written
    char letter = 'B';         // B or Q, upper case
    std::string_view text;
};

// The encoded word at `at` (where "=?" stands): its decoded bytes and
// charset in `piece`, and the index after its "?="; npos when it is none.
size_t ParseWordView(std::string_view v, size_t at, WordView& word) {
    size_t mark = v.find('?', at + 2);
    if (mark == npos || mark == at + 2 || mark - at - 2 > kMaxCharset) return npos;
    if (mark + 2 >= v.size() || v[mark + 2] != '?') return npos;
    char letter = AsciiUpper(v[mark + 1]);
    if (letter != 'B' && letter != 'Q') return npos;
    // The text holds no "?", so the first "?" after it must begin the "?=".
    // Looking no further keeps a header of many broken words linear.
    size_t textStart = mark + 3;
    size_t close = v.find('?', textStart);
    if (close == npos || close + 1 >= v.size() || v[close + 1] != '=') return npos;
    std::string_view charset = v.substr(at + 2, mark - at - 2);
    charset = charset.substr(0, charset.find('*'));  // RFC 2231, 5: charset*language
    if (charset.empty()) return npos;
    for (char c : charset)
        if (static_cast<unsigned char>(c) <= 0x20) return npos;
    word.charset = charset;
    word.letter = letter;
    word.text = v.substr(textStart, close - textStart);
    return close + 2;
}

size_t ParseWord(std::string_view v, size_t at, Piece& piece) {
    WordView word;
    size_t end = ParseWordView(v, at, word);
    if (end == npos) return npos;
    piece.word = true;
    piece.charset = UpperCase(word.charset);
    piece.bytes = word.letter == 'B' ? DecodeB(word.text) : DecodeQ(word.text);
    return end;
}

std::vector<Piece> SplitPieces(std::string_view v) {
    std::vector<Piece> pieces;
    // Room for every "=?" as a word with text before it, and the text after.
    size_t opens = 0;
    for (size_t at = v.find("=?"); at != npos; at = v.find("=?", at + 2)) ++opens;
    pieces.reserve(2 * opens + 1);
    size_t textStart = 0;
    size_t i = v.find("=?");
    while (i != npos) {
        Piece word;
        size_t end = ParseWord(v, i, word);
        if (end == npos) {
            i = v.find("=?", i + 1);
            continue;
        }
        if (i > textStart) pieces.push_back({false, std::string(v.substr(textStart, i - textStart)), {}});
        pieces.push_back(std::move(word));
        textStart = end;
        i = v.find("=?", end);
    }
    if (textStart < v.size()) pieces.push_back({false, std::string(v.substr(textStart)), {}});
    return pieces;
}

// Blanks between two encoded words go (RFC 2047, 6.2), and adjacent words of
// one charset become one piece: a mailer may split a character across two
// words, and the bytes are converted only once.
std::vector<Piece> JoinWords(std::vector<Piece> pieces) {
    std::vector<Piece> joined;
    joined.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        Piece& p = pieces[i];
        bool between = !p.word && i > 0 && i + 1 < pieces.size() && pieces[i - 1].word && pieces[i + 1].word;
        if (between && IsBlankOnly(p.bytes)) continue;
        if (p.word && !joined.empty() && joined.back().word && joined.back().charset == p.charset) {
            joined.back().bytes += p.bytes;
            continue;
        }
        joined.push_back(std::move(p));
    }
    return joined;
}

// Undeclared 8-bit text: valid UTF-8 as it is, anything else by the
// Japanese detection (ISO-2022-JP and EUC-JP to Shift_JIS) shown as CP932.
// Where the detection cannot tell EUC-JP from Shift_JIS, bytes that are
// valid EUC-JP are read as EUC-JP: its kana and kanji are all byte pairs of
// A1 to FE, which as Shift_JIS would be half-width katakana and rare kanji
// (all of "ありがとう" in EUC-JP is undecided, and garbage as CP932).
std::string PlainToUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    if (DetectCodeSet(bytes) == CODE_EUC_OR_SJIS) {
        if (std::optional<std::string> euc = CharsetDecoder::ForThisThread().ToUtf8(bytes, "EUC-JP")) return *euc;
    }
    return DisplayBytesToUtf8(HeaderTextToSjis(bytes));
}

enum Mode { kAscii, kTwoByte, kKana };

// The mode an ISO-2022-JP escape sequence ESC a b switches to.
std::optional<Mode> EscapeMode(char a, char b) {
    if (a == '$' && (b == 'B' || b == '@')) return kTwoByte;
    if (a == '(' && b == 'I') return kKana;
    if (a == '(' && (b == 'B' || b == 'J')) return kAscii;
    return std::nullopt;
}

// Raw header bytes as old Japanese mailers send them: ISO-2022-JP runs (by
// their escape sequences, half-width katakana after ESC ( I included) read
// as Shift_JIS, and the text between them by PlainToUtf8, so that a subject
// mixing raw UTF-8 with raw ISO-2022-JP shows both.
std::string RawToUtf8(std::string_view raw) {
    // Without an ESC every byte is plain text.
    if (raw.find(kEsc) == npos) return PlainToUtf8(raw);
    Mode mode = kAscii;
    std::string out, plain, sjis;
    auto flushPlain = [&] {
        out += PlainToUtf8(plain);
        plain.clear();
    };
    auto flushSjis = [&] {
        out += Cp932ToUtf8(sjis);
        sjis.clear();
    };
    for (size_t i = 0; i < raw.size();) {
        char c = raw[i];
        if (c == kEsc && i + 2 < raw.size()) {
            std::optional<Mode> next = EscapeMode(raw[i + 1], raw[i + 2]);
            if (next) {
                if (mode == kAscii && *next != kAscii) flushPlain();
                if (mode != kAscii && *next == kAscii) flushSjis();
                mode = *next;
                i += 3;
                continue;
            }
        }
        unsigned char u = static_cast<unsigned char>(c);
        if (mode == kTwoByte && i + 1 < raw.size() && u >= 0x21 && u <= 0x7E &&
            static_cast<unsigned char>(raw[i + 1]) >= 0x21 && static_cast<unsigned char>(raw[i + 1]) <= 0x7E) {
            CharPair s = JisToSjisChar(u, static_cast<uint8_t>(raw[i + 1]));
            sjis.push_back(static_cast<char>(s.first));
            sjis.push_back(static_cast<char>(s.second));
            i += 2;
            continue;
        }
        if (mode == kKana && u >= 0x21 && u <= 0x5F) {
            sjis.push_back(static_cast<char>(u + 0x80));
            ++i;
            continue;
        }
        if (mode != kAscii) {  // a byte that cannot be in the run ends it
            flushSjis();
            mode = kAscii;
        }
        plain.push_back(c);
        ++i;
    }
    flushSjis();
    flushPlain();
    return out;
}

// TrimWsp of `text` in place.
void TrimWspInPlace(std::string& text) {
    std::string_view trimmed = TrimWsp(text);
    if (trimmed.size() == text.size()) return;
    const size_t start = static_cast<size_t>(trimmed.data() - text.data());
    text.erase(start + trimmed.size());
    text.erase(0, start);
}

}  // namespace

std::string UnfoldedHeaderValue(std::string_view Key, const std::vector<std::string>& Lines) {
    for (size_t i = 0; i < Lines.size() && !Lines[i].empty(); ++i) {
        if (StartsWithKey(Lines[i], Key)) return UnfoldedHeaderValueAt(LineViews(Lines), i, Key.size());
    }
    return {};
}

void UnfoldHeaderValueAt(std::span<const std::string_view> Lines, size_t At, size_t KeyLength, std::string& Value) {
    std::string_view first = Lines[At].substr(std::min(KeyLength, Lines[At].size()));
    size_t last = At + 1;
    size_t room = first.size();
    for (; last < Lines.size() && !Lines[last].empty() && IsWsp(Lines[last][0]); ++last) room += Lines[last].size();
    Value.clear();
    Value.reserve(room);
    Value += first;
    for (size_t k = At + 1; k < last; ++k) Value += Lines[k];
    TrimWspInPlace(Value);
}

std::string UnfoldedHeaderValueAt(std::span<const std::string_view> Lines, size_t At, size_t KeyLength) {
    std::string value;
    UnfoldHeaderValueAt(Lines, At, KeyLength, value);
    return value;
}

std::string DisplayHeaderText(std::string_view Value) {
    if (IsPlainDisplayText(Value)) return PlainDisplayText(Value);
    if (std::optional<std::string> text = Utf8DisplayText(Value)) return std::move(*text);
    return DisplayHeaderTextInFull(Value);
}

bool IsPlainDisplayText(std::string_view Value) {
    if (Value.find("=?") != npos) return false;
    for (char c : Value)
        if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
    return true;
}

std::string PlainDisplayText(std::string_view Value) {
    // Printable ASCII and tabs: nothing to decode, and the only control
    // character, the tab, shows as a blank.
    std::string out(TrimWsp(Value));
    std::replace(out.begin(), out.end(), '\t', ' ');
    return out;
}

std::optional<std::string> Utf8DisplayText(std::string_view Value) {
    auto sameLabel = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
        return true;
    };
    auto isAscii = [](std::string_view bytes) {
        for (char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    };
    // Raw text taken as it is: what RawToUtf8 leaves unchanged.
    auto plainRaw = [](std::string_view raw) { return raw.find(kEsc) == npos && IsValidUtf8(raw); };
    std::string out;
    out.reserve(Value.size());
    // The run of adjacent words of one charset being decoded: where its bytes
    // begin in `out`, and its charset; checked whole when it ends, as the
    // full decoding converts it whole.
    std::string_view group;
    size_t groupStart = 0;
    auto closeGroup = [&]() {
        if (group.empty()) return true;
        std::string_view bytes = std::string_view(out).substr(groupStart);
        const bool ascii = sameLabel(group, "US-ASCII") || sameLabel(group, "ASCII");
        group = {};
        return ascii ? isAscii(bytes) : IsValidUtf8(bytes);
    };
    size_t textStart = 0;
    for (size_t i = Value.find("=?"); i != npos;) {
        WordView word;
        size_t end = ParseWordView(Value, i, word);
        if (end == npos) {
            i = Value.find("=?", i + 1);
            continue;
        }
        if (!sameLabel(word.charset, "UTF-8") && !sameLabel(word.charset, "UTF8") &&
            !sameLabel(word.charset, "US-ASCII") && !sameLabel(word.charset, "ASCII"))
            return std::nullopt;
        std::string_view raw = Value.substr(textStart, i - textStart);
        // Blanks between two words go.
        const bool joined = !group.empty() && IsBlankOnly(raw);
        if (!joined && !raw.empty()) {
            if (!closeGroup() || !plainRaw(raw)) return std::nullopt;
            out += raw;
        }
        if (!group.empty() && !sameLabel(group, word.charset) && !closeGroup()) return std::nullopt;
        if (group.empty()) {
            group = word.charset;
            groupStart = out.size();
        }
        if (word.letter == 'B') {
            AppendDecodedB(out, word.text);
        } else {
            AppendDecodedQ(out, word.text);
        }
        textStart = end;
        i = Value.find("=?", end);
    }
    if (!closeGroup()) return std::nullopt;
    std::string_view rest = Value.substr(textStart);
    if (!plainRaw(rest)) return std::nullopt;
    out += rest;
    BlankControls(out);
    TrimWspInPlace(out);
    return out;
}

std::string DisplayHeaderTextInFull(std::string_view Value) {
    CharsetDecoder& decoder = CharsetDecoder::ForThisThread();
    std::string out;
    for (const Piece& p : JoinWords(SplitPieces(Value))) {
        if (!p.word) {
            out += RawToUtf8(p.bytes);
        } else if (std::optional<std::string> text = decoder.ToUtf8(p.bytes, p.charset)) {
            out += *text;
        } else {
            out += RawToUtf8(p.bytes);
        }
    }
    BlankControls(out);
    TrimWspInPlace(out);
    return out;
}

std::string DisplayHeader(std::string_view Key, const std::vector<std::string>& Lines) {
    return DisplayHeaderText(UnfoldedHeaderValue(Key, Lines));
}

}  // namespace moltbell
