/*
 * Converts folder names between the user's UTF-8 form and what goes on the wire. EncodeMailboxUtf7
 * writes printable ASCII as itself and gathers every other code point, as UTF-16 units, into a run
 * that AppendRun writes as "&...-". DecodeMailboxUtf7 reverses this and refuses any spelling the
 * encoder would not produce. MailboxWireName maps the hierarchy with ToServerHierarchy and then
 * encodes, unless UTF-8 is accepted. ImapAstring chooses an atom, a quoted string or a literal,
 * using NeedsLiteral.
 */
#include "imap/mailbox_name.h"

#include <cstdint>
#include <vector>

#include "text/text_util.h"
#include "text/utf8.h"

namespace moltbell {
namespace {

// Modified BASE64: index 62 is '+' and 63 is ',' (not '/'), so Base64Value below is its exact
// inverse.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

bool IsPrintableAscii(unsigned char c) {
    return c >= 0x20 && c <= 0x7E;
}

// The code points of valid UTF-8.
std::vector<uint32_t> CodePoints(std::string_view utf8) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        points.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return points;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Takes 6-bit groups from the top of the accumulated bits; masking keeps only the leftover bits,
// so the 32-bit accumulator never overflows. Example: unit 0x00FC gives 000000 'A', 001111 'P',
// then 1100 padded to 110000 'w': "&APw-".
void AppendRun(std::string& out, const std::vector<uint16_t>& units) {
    out.push_back('&');
    uint32_t bits = 0;
    int count = 0;
    for (uint16_t unit : units) {
        bits = (bits << 16) | unit;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out.push_back(kBase64[(bits >> count) & 0x3F]);
        }
        bits &= (1u << count) - 1;
    }
    // The last group is padded with zero bits, which the decoder requires.
    if (count > 0) out.push_back(kBase64[(bits << (6 - count)) & 0x3F]);
    out.push_back('-');
}

bool IsAtomChar(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
        case '(':
        case ')':
        case '{':
        case '%':
        case '*':
        case '"':
        case '\\':
        case ']':
            return false;
        default:
            return true;
    }
}

}  // namespace

std::optional<std::string> EncodeMailboxUtf7(std::string_view utf8) {
    if (!IsValidUtf8(utf8)) return std::nullopt;
    std::string out;
    std::vector<uint16_t> run;
    for (uint32_t cp : CodePoints(utf8)) {
        // Only printable ASCII ends a pending run; control characters, like non-ASCII, go into the
        // run as UTF-16.
        if (cp < 0x80 && IsPrintableAscii(static_cast<unsigned char>(cp))) {
            if (!run.empty()) {
                AppendRun(out, run);
                run.clear();
            }
            out.push_back(static_cast<char>(cp));
            // "&" alone would open a run, so it is written "&-".
            if (cp == '&') out.push_back('-');
            continue;
        }
        // Code points above the BMP become a surrogate pair. Example: U+1F600 gives v = 0xF600,
        // then 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            uint32_t v = cp - 0x10000;
            run.push_back(static_cast<uint16_t>(0xD800 | (v >> 10)));
            run.push_back(static_cast<uint16_t>(0xDC00 | (v & 0x3FF)));
        } else {
            run.push_back(static_cast<uint16_t>(cp));
        }
    }
    if (!run.empty()) AppendRun(out, run);
    return out;
}

std::optional<std::string> DecodeMailboxUtf7(std::string_view utf7) {
    std::string out;
    for (size_t i = 0; i < utf7.size();) {
        unsigned char c = static_cast<unsigned char>(utf7[i]);
        if (!IsPrintableAscii(c)) return std::nullopt;
        if (c != '&') {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // A run ends at the first '-'; "&-" directly is a literal "&".
        size_t end = utf7.find('-', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        if (end == i + 1) {
            out.push_back('&');
            i = end + 1;
            continue;
        }
        uint32_t bits = 0;
        int count = 0;
        std::vector<uint16_t> units;
        for (size_t k = i + 1; k < end; ++k) {
            int v = Base64Value(utf7[k]);
            if (v < 0) return std::nullopt;
            bits = (bits << 6) | static_cast<uint32_t>(v);
            count += 6;
            if (count >= 16) {
                count -= 16;
                units.push_back(static_cast<uint16_t>(bits >> count));
                bits &= (1u << count) - 1;
            }
        }
        // Left-over bits are padding: fewer than six, all zero.
        if (count >= 6 || bits != 0 || units.empty()) return std::nullopt;
        // A high surrogate must be followed by a low one, and a lone low one is refused. Printable
        // ASCII inside a run is also refused because the encoder never puts it there, so a name
        // has one spelling.
        for (size_t k = 0; k < units.size(); ++k) {
            uint32_t u = units[k];
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (k + 1 >= units.size() || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF)
                    return std::nullopt;
                u = 0x10000 + ((u - 0xD800) << 10) + (units[++k] - 0xDC00);
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                return std::nullopt;
            } else if (u < 0x80 && IsPrintableAscii(static_cast<unsigned char>(u))) {
                return std::nullopt;  // printable ASCII goes as itself
            }
            AppendUtf8(out, u);
        }
        i = end + 1;
        // Two runs side by side are one run written otherwise: a name has
        // one spelling only.
        if (utf7.substr(i, 1) == "&" && utf7.substr(i + 1, 1) != "-") return std::nullopt;
    }
    return out;
}

// INBOX is normalised only when it is the whole first level. "inbox/Lists" with '.' becomes
// "INBOX.Lists", while "Inboxes" keeps its case because name[5] is 'e'. For a name shorter than
// five bytes, substr yields the whole name.
std::string ToServerHierarchy(std::string_view userName, char delimiter) {
    std::string name(userName);
    if (SameText(name.substr(0, 5), "INBOX") && (name.size() == 5 || name[5] == '/')) {
        for (size_t i = 0; i < 5; ++i) name[i] = "INBOX"[i];
    }
    if (delimiter != 0) {
        for (char& c : name)
            if (c == '/') c = delimiter;
    }
    return name;
}

std::optional<std::string> MailboxWireName(std::string_view userName, char delimiter, bool utf8Accepted) {
    // Validation happens here because ToServerHierarchy accepts any bytes.
    if (userName.empty() || !IsValidUtf8(userName)) return std::nullopt;
    std::string name = ToServerHierarchy(userName, delimiter);
    if (utf8Accepted) return name;
    return EncodeMailboxUtf7(name);
}

// CR, LF and NUL can never be quoted. 8-bit bytes can be quoted only with utf8Quoted, and then
// only as valid UTF-8.
bool NeedsLiteral(std::string_view bytes, bool utf8Quoted) {
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\r' || c == '\n' || c == 0) return true;
        if (c >= 0x80 && !utf8Quoted) return true;
    }
    return utf8Quoted && !IsValidUtf8(bytes);
}

std::string ImapAstring(std::string_view bytes, bool utf8Quoted) {
    // An empty name is not an atom and comes out as a quoted "" pair. "Sent Items" is quoted
    // because a space is not an atom character.
    bool atom = !bytes.empty();
    for (char c : bytes) atom = atom && IsAtomChar(static_cast<unsigned char>(c));
    if (atom) return std::string(bytes);
    if (NeedsLiteral(bytes, utf8Quoted))
        return "{" + std::to_string(bytes.size()) + "}\r\n" + std::string(bytes);
    std::string out = "\"";
    for (char c : bytes) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace moltbell
