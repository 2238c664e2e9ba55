/*
 * Parses INI bytes into a list of lines, each holding its text and its own line ending, and
 * answers every lookup and update by scanning that list, with no index. FindSection and
 * FindKeyLine locate the first matching section span and key line; Find, the typed reads, Set and
 * the name lists all build on them. Set edits, appends or inserts single lines, so Serialize gives
 * back the input bytes, byte-order mark included, unchanged apart from the lines Set touched.
 */
#include "platform/ini_document.h"

#include <unordered_set>

#include "text/text_util.h"

namespace moltbell {

namespace {

// Stripped before splitting and kept in bom_, so the first line can still be a section header and
// Serialize restores the mark.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Every byte up to 0x20 counts as blank, control characters included; the unsigned cast keeps
// bytes of 0x80 and above.
std::string_view TrimView(std::string_view text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    return text.substr(start, end - start);
}

// "[name]" with blanks allowed around the name; a missing "]" ends the name
// at the end of the line.
bool SectionHeader(std::string_view line, std::string_view& name) {
    std::string_view text = TrimView(line);
    if (text.empty() || text.front() != '[') return false;
    text.remove_prefix(1);
    // "[ Net ]x" gives Net; "[Net" also gives Net, because npos takes the rest of the line; "[]"
    // gives an empty name.
    size_t close = text.find(']');
    name = TrimView(text.substr(0, close));
    return true;
}

// "key=value"; lines starting with ";" are comments, never keys.
bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
    std::string_view text = TrimView(line);
    if (text.empty() || text.front() == ';' || text.front() == '[') return false;
    // The first = splits the line, so "a = b=c" gives key a and value b=c.
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    key = TrimView(text.substr(0, eq));
    value = TrimView(text.substr(eq + 1));
    return true;
}

std::string OneLine(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view bytes) {
    IniDocument doc;
    if (bytes.starts_with(kUtf8Bom)) {
        doc.bom_ = kUtf8Bom;
        bytes.remove_prefix(kUtf8Bom.size());
    }
    while (!bytes.empty()) {
        size_t nl = bytes.find('\n');
        Line line;
        if (nl == std::string_view::npos) {
            line.text = bytes;
            bytes = {};
        } else {
            // Only LF splits lines; a CR just before it becomes part of a CRLF ending, while a CR
            // anywhere else stays in the text.
            bool crlf = nl > 0 && bytes[nl - 1] == '\r';
            line.text = bytes.substr(0, crlf ? nl - 1 : nl);
            line.ending = crlf ? "\r\n" : "\n";
            bytes.remove_prefix(nl + 1);
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::string IniDocument::Serialize() const {
    std::string out = bom_;
    for (const Line& line : lines_) {
        out += line.text;
        out += line.ending;
    }
    return out;
}

// The span stops at the next header of any name, and a later section with the same name is never
// searched, so its keys stay unseen.
bool IniDocument::FindSection(std::string_view section, Span& span) const {
    std::string_view name;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (!SectionHeader(lines_[i].text, name) || !SameText(name, section)) continue;
        span.header = i;
        span.end = i + 1;
        while (span.end < lines_.size() && !SectionHeader(lines_[span.end].text, name)) ++span.end;
        return true;
    }
    return false;
}

// The first matching key line wins; repeats of the key further down the section are ignored by
// reads and by Set alike.
bool IniDocument::FindKeyLine(const Span& span, std::string_view key, size_t& index) const {
    std::string_view name, value;
    for (size_t i = span.header + 1; i < span.end; ++i) {
        if (KeyLine(lines_[i].text, name, value) && SameText(name, key)) {
            index = i;
            return true;
        }
    }
    return false;
}

bool IniDocument::Find(std::string_view section, std::string_view key, std::string& value) const {
    Span span;
    size_t index;
    if (!FindSection(section, span) || !FindKeyLine(span, key, index)) return false;
    std::string_view name, text;
    KeyLine(lines_[index].text, name, text);
    value = text.substr(0, kIniMaxValueLength);
    return true;
}

std::string IniDocument::NewLineEnding() const {
    for (const Line& line : lines_)
        if (!line.ending.empty()) return line.ending;
    return "\n";
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string ending = NewLineEnding();
    Span span;
    if (!FindSection(section, span)) {
        // An unterminated last line gets an ending first, or the new header would join its text.
        if (!lines_.empty() && lines_.back().ending.empty()) lines_.back().ending = ending;
        if (!lines_.empty() && !TrimView(lines_.back().text).empty()) lines_.push_back({"", ending});
        lines_.push_back({"[" + std::string(section) + "]", ending});
        lines_.push_back({std::string(key) + "=" + OneLine(value), ending});
        return;
    }
    size_t index;
    if (FindKeyLine(span, key, index)) {
        // Keep the key as the file spells it, and the line's own ending.
        std::string_view name, old;
        KeyLine(lines_[index].text, name, old);
        // Rewrites the whole line trimmed, dropping spaces around =; Set(s, "port", "80") on a
        // line "Port = 1" gives Port=80.
        lines_[index].text = std::string(name) + "=" + OneLine(value);
        return;
    }
    // After the section's last non-blank line, so that the blank lines that
    // separate it from the next section stay where they are.
    size_t last = span.header;
    // For lines "[a]", "x=1", "", "[b]", a new key in a goes after x=1, at index 2; a section that
    // is only its header gets the key right after the header.
    for (size_t i = span.header + 1; i < span.end; ++i)
        if (!TrimView(lines_[i].text).empty()) last = i;
    if (lines_[last].ending.empty()) lines_[last].ending = ending;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last + 1),
                  Line{std::string(key) + "=" + OneLine(value), ending});
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const {
    std::string value;
    return Find(section, key, value) ? value : std::string(fallback);
}

int32_t IniDocument::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
    std::string value;
    if (!Find(section, key, value)) return fallback;
    // A value that is not an integer, such as yes, gives the fallback just as a missing key does.
    return IniValueToInteger(value).value_or(fallback);
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

std::optional<int32_t> IniValueToInteger(std::string_view value) {
    // Decimal, or hexadecimal after "0x", "0X" or "$". The shared conversion
    // also takes a bare "x" prefix, which a profile value does not.
    std::string_view digits = value;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // The sign is skipped only for this check; TryStrToInt still gets the whole value, so both
    // "-x1F" and "x1F" are refused.
    if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) return std::nullopt;
    return TryStrToInt(value);
}

std::vector<std::string> IniDocument::SectionNames() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    // Duplicates are compared through LowerCase, and the spelling of the first one seen is the one
    // reported.
    std::string_view name;
    for (const Line& line : lines_)
        if (SectionHeader(line.text, name) && seen.insert(LowerCase(name)).second) names.emplace_back(name);
    return names;
}

std::vector<std::string> IniDocument::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    Span span;
    if (!FindSection(section, span)) return names;
    std::string_view name, value;
    // Every key line of the first such section is listed, so a repeated key appears as often as it
    // occurs.
    for (size_t i = span.header + 1; i < span.end; ++i)
        if (KeyLine(lines_[i].text, name, value)) names.emplace_back(name);
    return names;
}

}  // namespace moltbell
