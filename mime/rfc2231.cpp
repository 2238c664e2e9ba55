/*
 * Rebuilds RFC 2231 extended parameter values. Parameters splits a header line into attribute and
 * value pairs. Section picks the attributes that belong to the wanted name and reads their section
 * numbers. ExtendedParameter orders those sections in a map, drops the charset'language' prefix of
 * an encoded first section, percent-decodes the marked sections and joins them.
 */
#include "mime/rfc2231.h"

#include <map>
#include <vector>

#include "text/text_util.h"

namespace moltbell {

namespace {

// Sections above this number are ignored; real names need a handful.
constexpr int kMaxSection = 99;

struct Parameter {
    std::string attribute;  // upper case
    std::string value;      // quotes removed
};

// The parameters after the first ";" of a header line, split at ";" outside
// quoted strings (RFC 2045, 5.1).
std::vector<Parameter> Parameters(std::string_view Line) {
    std::vector<Parameter> all;
    size_t i = Line.find(';');
    // When the last item runs to the end of the line, the scan leaves i at Line.size(), and the
    // loop stops.
    while (i != std::string_view::npos && i < Line.size()) {
        size_t start = i + 1;
        bool quoted = false;
        for (i = start; i < Line.size() && (quoted || Line[i] != ';'); ++i)
            if (Line[i] == '"') quoted = !quoted;
        std::string_view item = Line.substr(start, i - start);
        size_t eq = item.find('=');
        // An item without "=" is skipped. Because i already stands on the next ";", the scan goes
        // on from there.
        if (eq == std::string_view::npos) continue;
        std::string value = Trim(item.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        all.push_back({UpperCase(Trim(item.substr(0, eq))), value});
    }
    return all;
}

std::string PercentDecode(std::string_view Text) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        // A "%" needs two following characters, both hexadecimal. "%41" gives the byte 0x41, while
        // "%zz" or a "%4" at the end is copied as it is.
        int high = Text[i] == '%' && i + 2 < Text.size() ? HexDigitValue(Text[i + 1]) : -1;
        int low = high >= 0 ? HexDigitValue(Text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(Text[i]);
        }
    }
    return out;
}

// The section number of "NAME*n" or "NAME*n*" (-1 for "NAME*"), and whether
// the section is percent-encoded; false when the attribute is not one.
bool Section(const std::string& Attribute, const std::string& Key, int& Number, bool& Encoded) {
    // The key must be followed directly by "*". For key NAME, the attributes NAME and NAMES are
    // refused.
    if (Attribute.size() <= Key.size() || Attribute.compare(0, Key.size(), Key) != 0 ||
        Attribute[Key.size()] != '*')
        return false;
    std::string_view rest = std::string_view(Attribute).substr(Key.size() + 1);
    if (rest.empty()) {
        Number = -1;
        Encoded = true;
        return true;
    }
    Encoded = rest.back() == '*';
    if (Encoded) rest.remove_suffix(1);
    // One or two digits only. "NAME*0*" gives 0, encoded, and "NAME*12" gives 12, plain. "NAME**"
    // and "NAME*123" are refused.
    if (rest.empty() || rest.size() > 2) return false;
    Number = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
        Number = Number * 10 + (c - '0');
    }
    return Number <= kMaxSection;
}

// An encoded first section starts with charset'language'.
std::string_view WithoutCharset(std::string_view Value) {
    size_t first = Value.find('\'');
    size_t second = first == std::string_view::npos ? first : Value.find('\'', first + 1);
    // A value without two quotes is kept whole.
    return second == std::string_view::npos ? Value : Value.substr(second + 1);
}

}  // namespace

std::optional<std::string> ExtendedParameter(std::string_view HeaderLine, std::string_view Name) {
    const std::string key = UpperCase(Name);
    std::map<int, std::pair<std::string, bool>> sections;
    for (const Parameter& p : Parameters(HeaderLine)) {
        int number = 0;
        bool encoded = false;
        // emplace keeps the first section given under a number, so later duplicates are ignored.
        if (Section(p.attribute, key, number, encoded)) sections.emplace(number, std::make_pair(p.value, encoded));
    }
    if (sections.empty()) return std::nullopt;
    std::string value;
    // Sections that start at 1 give nothing, because 1 differs from the expected 0 and the loop
    // breaks at once. When both -1 and 0 are present, only -1 is used.
    int expected = sections.begin()->first == -1 ? -1 : 0;
    for (const auto& [number, section] : sections) {
        if (number != expected) break;  // a missing section ends the value
        std::string_view text = section.first;
        // Only the first section carries charset'language'. Later encoded sections are
        // percent-decoded as they stand.
        if (section.second && number <= 0) text = WithoutCharset(text);
        value += section.second ? PercentDecode(text) : std::string(text);
        if (number == -1) break;
        ++expected;
    }
    // An empty result counts as absent, so NameParameter falls back to the plain parameter.
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace moltbell
