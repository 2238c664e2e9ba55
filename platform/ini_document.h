#pragma once

// An INI file held as its lines, with the lookup and update rules of the
// Windows profile functions: sections and keys match without regard to case,
// the first match wins, values are trimmed, and an update touches only the one
// line it must. Every other line (comments, blank lines, odd lines, line
// endings) is kept byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

// The profile functions hand out at most this many characters of a value.
inline constexpr size_t kIniMaxValueLength = 2047;

// A value read as a 32-bit integer: decimal with an optional sign, or
// hexadecimal after "0x", "0X" or "$". Anything else is no integer.
std::optional<int32_t> IniValueToInteger(std::string_view value);

class IniDocument {
public:
    IniDocument() = default;
    // Any bytes are accepted; what does not parse as a section or a key line is
    // kept as an opaque line.
    static IniDocument Parse(std::string_view bytes);

    std::string Serialize() const;

    // The key's value, trimmed and cut at kIniMaxValueLength. False when the
    // section or the key is missing; a key with an empty value is found.
    bool Find(std::string_view section, std::string_view key, std::string& value) const;

    // Typed reads with a default for a missing section or key, or for a value
    // that is not of the type. Booleans are integers: anything but 0 is true.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

    // Replaces the key's value where it stands, or adds the key at the end of
    // its section, or adds the section at the end of the document. Line
    // breaks inside the value become blanks: they would split the line and
    // turn the rest of the value into lines of their own.
    void Set(std::string_view section, std::string_view key, std::string_view value);

    // Section names in file order (duplicates reported once), and the key
    // names of the first section of that name.
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(std::string_view section) const;

private:
    struct Line {
        std::string text;    // without its line ending
        std::string ending;  // "\r\n", "\n", "\r" or "" for an unterminated last line
    };
    struct Span {
        size_t header;  // index of the "[...]" line
        size_t end;     // one past the section's last line
    };

    bool FindSection(std::string_view section, Span& span) const;
    bool FindKeyLine(const Span& span, std::string_view key, size_t& index) const;
    std::string NewLineEnding() const;

    std::string bom_;  // a UTF-8 byte-order mark some editors put first
    std::vector<Line> lines_;
};

}  // namespace moltbell
