#include "mime/header_decode.h"

#include <algorithm>

#include "text/text_util.h"

namespace moltbell {

namespace {

constexpr char kEsc = '\x1b';

bool IsBlankOrBelow(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool StartsWithKey(std::string_view line, std::string_view key) {
    if (line.size() < key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != key[i]) return false;
    }
    return true;
}

bool IsContinuation(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// TrimKeepingEscape without a copy.
std::string_view TrimKeepingEscapeView(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && IsBlankOrBelow(text[end - 1])) --end;
    size_t start = 0;
    while (start < end && IsBlankOrBelow(text[start]) && text[start] != kEsc) ++start;
    return text.substr(start, end - start);
}

// Trims like Trim, but keeps an ESC at the start: a raw ISO-2022-JP value
// begins with ESC $ B, and without its ESC the Japanese text could never be
// converted again.
std::string TrimKeepingEscape(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && IsBlankOrBelow(text[end - 1])) --end;
    size_t start = 0;
    while (start < end && IsBlankOrBelow(text[start]) && text[start] != kEsc) ++start;
    return std::string(text.substr(start, end - start));
}

// The first ";" of a header value. Inside the two-byte text of raw
// ISO-2022-JP (after ESC $ B or ESC $ @, up to ESC ( x) the byte 0x3B is half
// of a kanji such as "時", not a semicolon, and cutting there would corrupt
// the subject.
size_t FindSemicolon(std::string_view value) {
    // Before the first ESC every ";" is one.
    size_t semicolon = value.find(';');
    if (value.substr(0, semicolon).find(kEsc) == std::string_view::npos) return semicolon;
    bool twoByte = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == kEsc && i + 2 < value.size() && (value[i + 1] == '$' || value[i + 1] == '(')) {
            twoByte = value[i + 1] == '$';
            i += 2;
        } else if (c == ';' && !twoByte) {
            return i;
        }
    }
    return std::string_view::npos;
}

bool TrimsToEmpty(const std::string& line) { return std::all_of(line.begin(), line.end(), IsBlankOrBelow); }

bool IsQuote(char c) { return c == '"' || c == '\''; }

}  // namespace

bool FindHeader(std::string_view Key, const std::vector<std::string>& Lines, std::string& Value) {
    Value.clear();
    // The header block ends at the first empty line (RFC 5322, 2.1).
    for (size_t i = 0; i < Lines.size() && !Lines[i].empty(); ++i) {
        if (!StartsWithKey(Lines[i], Key)) continue;
        Value = Lines[i];
        for (size_t k = i + 1; k < Lines.size() && IsContinuation(Lines[k]); ++k)
            Value += TrimKeepingEscape(Lines[k]);
        return true;
    }
    return false;
}

void IndexHeaders(std::span<const std::string_view> Lines, std::span<const std::string_view> Keys,
                  std::span<size_t> Index) {
    std::fill(Index.begin(), Index.end(), std::string_view::npos);
    size_t left = Keys.size();
    // The first letters of the keys: no other line is looked at further.
    bool first[256] = {};
    for (std::string_view key : Keys) {
        if (key.empty()) continue;
        const unsigned char c = static_cast<unsigned char>(key[0]);
        first[c] = true;
        if (c >= 'A' && c <= 'Z') first[c - 'A' + 'a'] = true;
    }
    for (size_t i = 0; i < Lines.size() && !Lines[i].empty() && left > 0; ++i) {
        std::string_view line = Lines[i];
        if (!first[static_cast<unsigned char>(line[0])]) continue;
        // A key is a name and its colon, and its name holds no colon: a line
        // starts with the key exactly when the name before its first colon
        // is the key's name.
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        for (size_t k = 0; k < Keys.size(); ++k) {
            if (Index[k] == std::string_view::npos && Keys[k].size() == colon + 1 && StartsWithKey(line, Keys[k])) {
                Index[k] = i;
                --left;
            }
        }
    }
}

std::string HeaderValueAt(std::span<const std::string_view> Lines, size_t At, size_t KeyLength) {
    std::string_view line = Lines[At];
    std::string_view first = line.substr(std::min(KeyLength, line.size()));
    size_t room = first.size();
    for (size_t k = At + 1; k < Lines.size() && IsContinuation(Lines[k]); ++k) room += Lines[k].size();
    std::string value;
    value.reserve(room);
    value.append(first);
    for (size_t k = At + 1; k < Lines.size() && IsContinuation(Lines[k]); ++k) {
        std::string_view piece = Lines[k];
        size_t end = piece.size();
        while (end > 0 && IsBlankOrBelow(piece[end - 1])) --end;
        size_t start = 0;
        while (start < end && IsBlankOrBelow(piece[start]) && piece[start] != kEsc) ++start;
        value.append(piece.substr(start, end - start));
    }
    std::string_view view = TrimKeepingEscapeView(value);
    size_t semicolon = FindSemicolon(view);
    if (semicolon != std::string::npos) view = TrimKeepingEscapeView(view.substr(0, semicolon));
    // The trimmed value is cut out where it stands rather than copied.
    const size_t start = static_cast<size_t>(view.data() - value.data());
    const size_t length = view.size();
    value.erase(start + length);
    value.erase(0, start);
    return value;
}

std::vector<std::string_view> LineViews(const std::vector<std::string>& Lines) {
    return std::vector<std::string_view>(Lines.begin(), Lines.end());
}

std::string GetHeaderValue(std::string_view Key, std::string_view Text) {
    size_t at = UpperCase(Text).find(Key);
    if (at == std::string::npos) return {};
    std::string value = TrimKeepingEscape(Text.substr(at + Key.size()));
    size_t semicolon = FindSemicolon(value);
    if (semicolon != std::string::npos) value = TrimKeepingEscape(std::string_view(value).substr(0, semicolon));
    return value;
}

std::string GetBoundary(std::string_view Value) {
    // RFC 2046 limits a boundary to 70 characters; 72 leave room for "=" and quotes.
    size_t at = UpperCase(Value).find("BOUNDARY");
    size_t from = at == std::string::npos ? 7 : at + 8;
    std::string boundary = from < Value.size() ? Trim(Value.substr(from, 72)) : std::string();
    if (!boundary.empty()) boundary = Trim(std::string_view(boundary).substr(1));
    if (!boundary.empty() && boundary[0] == '"') {
        boundary.erase(0, 1);
        boundary = boundary.substr(0, boundary.find('"'));
    }
    boundary = boundary.substr(0, boundary.find(';'));
    return "--" + Trim(boundary);
}

void StripHeaderBlock(std::vector<std::string>& Lines) {
    auto first = Lines.begin();
    while (first != Lines.end() && !TrimsToEmpty(*first)) ++first;
    while (first != Lines.end() && TrimsToEmpty(*first)) ++first;
    Lines.erase(Lines.begin(), first);
}

std::string StripQuotes(std::string_view Text) {
    if (!Text.empty() && IsQuote(Text.front())) Text.remove_prefix(1);
    if (!Text.empty() && IsQuote(Text.back())) Text.remove_suffix(1);
    return std::string(Text);
}

std::string RemoveChar(std::string_view Text, char C) {
    std::string out;
    out.reserve(Text.size());
    for (char c : Text)
        if (c != C) out.push_back(c);
    return out;
}

}  // namespace moltbell
