#include "mime/encoded_words.h"

#include <algorithm>

#include "mime/jconvert.h"
#include "text/text_util.h"
#include "mime/transfer_decode.h"
#include "text/utf8.h"

namespace moltbell {

// Both decoders rewrite the text from left to right and look again at what
// they inserted. Rather than rebuilding the whole text for every word, the
// part already passed lives in `done`, the rest in `t[r..]`, and each
// decoded word is written into the room its encoded form left in `t` just
// before `r`. That keeps a header of many words linear, and the result is
// exactly that of starting again from the beginning after every word.

bool IsSevenBitWithoutEscape(std::string_view Text) {
    for (char c : Text)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\x1b') return false;
    return true;
}

namespace {

constexpr size_t npos = std::string::npos;

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string DecodeWord(char letter, std::string_view encoded) {
    std::string bytes;
    if (letter == 'Q')
        bytes = DecodeQuotedPrintable(std::string(encoded));
    else if (letter == 'B')
        bytes = DecodeBase64(std::string(encoded));
    else
        return {};
    // TrimRight, in place.
    std::string text = HeaderTextToSjis(bytes);
    size_t end = text.size();
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    text.resize(end);
    return text;
}

// Puts `word` into `t` so that it ends at `end`, using the room from
// `roomStart` on, and gives the new start of the rest.
size_t PlaceBefore(std::string& t, size_t roomStart, size_t end, const std::string& word) {
    if (word.size() <= end - roomStart) {
        size_t start = end - word.size();
        t.replace(start, word.size(), word);
        return start;
    }
    t = word + t.substr(end);
    return 0;
}

// Where an encoded word starts in done + t[r..]: "=?" across the seam, when
// `done` ends in "=", or the first "=?" in t[r..].
struct WordStart {
    bool found = false;
    bool acrossSeam = false;
    size_t open = 0;   // index of the "=" in t (not used across the seam)
    size_t after = 0;  // index in t just after the "=?"
};

WordStart FindWordStart(const std::string& done, const std::string& t, size_t r) {
    if (!done.empty() && done.back() == '=' && r < t.size() && t[r] == '?') return {true, true, r, r + 1};
    size_t open = t.find("=?", r);
    if (open == npos) return {};
    return {true, false, open, open + 2};
}

}  // namespace

std::string HeaderTextToSjis(std::string_view Text) {
    // Without ESC and 8-bit bytes the text is ASCII (or binary) to the
    // detection, and neither is ever converted.
    if (IsSevenBitWithoutEscape(Text)) return std::string(Text);
    const int kind = DetectCodeSet(Text);
    if (kind == CODE_EUC && IsNonAsciiUtf8(Text)) return std::string(Text);
    return ConvertDetectedCode(Text, kind, CODE_SJIS);
}

std::string DecodeHeaderWords(std::string_view Text) {
    // Most header values hold no encoded word at all.
    if (Text.find("=?") == npos) return std::string(Text);
    std::string done;  // never holds "=?"
    std::string t(Text);
    size_t r = 0;
    for (;;) {
        WordStart start = FindWordStart(done, t, r);
        if (!start.found) break;
        size_t mark = t.find('?', start.after);
        if (mark == npos) break;
        char letter = mark + 1 < t.size() ? AsciiUpper(t[mark + 1]) : '\0';
        // The charset, "?", the letter and the character after it, taken to be "?".
        size_t textStart = std::min(mark + 3, t.size());
        size_t close = t.find("?=", textStart);
        if (close == npos) break;
        std::string word = DecodeWord(letter, std::string_view(t).substr(textStart, close - textStart));
        size_t roomStart = start.acrossSeam ? r : start.open;
        if (start.acrossSeam)
            done.pop_back();
        else
            done.append(t, r, start.open - r);
        r = PlaceBefore(t, roomStart, close + 2, word);
    }
    done.append(t, r);
    return done;
}

namespace {

constexpr std::string_view kJisPrefix = "=?ISO-2022-JP?B?";

// How many characters at the end of `doneU` begin a prefix that t[r..]
// completes; 0 when none does. Only the first such prefix counts.
size_t PrefixAcrossSeam(const std::string& doneU, const std::string& tU, size_t r) {
    size_t most = std::min(doneU.size(), kJisPrefix.size() - 1);
    for (size_t have = most; have > 0; --have) {
        std::string_view head = std::string_view(doneU).substr(doneU.size() - have);
        std::string_view tail = std::string_view(tU).substr(r);
        size_t need = kJisPrefix.size() - have;
        if (head == kJisPrefix.substr(0, have) && tail.substr(0, need) == kJisPrefix.substr(have)) return have;
    }
    return 0;
}

bool EndsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && std::string_view(text).substr(text.size() - end.size()) == end;
}

}  // namespace

std::string DecodeIso2022JpWords(std::string_view Text) {
    // Every prefix starts with "=?", in any case.
    if (Text.find("=?") == npos) return std::string(Text);
    // The prefix is matched in an upper-case copy U kept in step with R;
    // decoded bytes go into U as they are.
    std::string doneR, doneU;
    std::string tR(Text), tU = UpperCase(Text);
    size_t r = 0;
    size_t noCloseFrom = npos;  // t[noCloseFrom..] holds no "?="
    for (;;) {
        size_t roomStart;
        if (size_t have = PrefixAcrossSeam(doneU, tU, r)) {
            doneR.erase(doneR.size() - have);
            doneU.erase(doneU.size() - have);
            roomStart = r;
            r += kJisPrefix.size() - have;
        } else {
            size_t open = tU.find(kJisPrefix, r);
            if (open == npos) break;
            doneR.append(tR, r, open - r);
            doneU.append(tU, r, open - r);
            roomStart = open;
            r = open + kJisPrefix.size();
        }
        size_t close = r >= noCloseFrom ? npos : tR.find("?=", r);
        if (close == npos) {
            noCloseFrom = std::min(noCloseFrom, r);
            continue;  // the prefix is gone, the rest of the word stays
        }
        std::string bytes = DecodeBase64String(std::string_view(tR).substr(r, close - r));
        if (!EndsWith(bytes, "\x1b(J") && !EndsWith(bytes, "\x1b(B")) bytes += "\x1b(J";
        PlaceBefore(tU, roomStart, close + 2, bytes);
        r = PlaceBefore(tR, roomStart, close + 2, bytes);
    }
    doneR.append(tR, r);
    return doneR;
}

}  // namespace moltbell
