/*
 * Parses a JSON text whose top value must be an object and keeps only that object's members: each
 * name, its kind, and for strings and numbers its text. ReadJsonObject checks the size and the
 * UTF-8, drops a byte order mark, and hands the rest to a Reader, a recursive descent parser over
 * one position. Nested objects and arrays are walked for syntax and depth but not stored. The
 * first failure recorded wins, so the error reported is where parsing first went wrong, with its
 * byte offset in the original text.
 */
#include "auth/json_reader.h"

#include <cstdint>

#include "text/text_util.h"
#include "text/utf8.h"

namespace moltbell {
namespace {

// Code points below 0x80 take one byte, below 0x800 two, below 0x10000 three, and the rest four.
// For example, 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Holds the text, the limits and one read position. Every step advances pos_, and on failure it
// records the first error through Fail and returns false.
class Reader {
public:
    Reader(std::string_view text, const JsonLimits& limits) : text_(text), limits_(limits) {}

    JsonResult ReadTop() {
        JsonResult result;
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] != '{') {
            // Say "not an object" only for a value that is otherwise sound.
            if (SkipValue(1) && (SkipBlanks(), pos_ == text_.size())) Fail(JsonError::NotAnObject, 0);
            Fail(JsonError::Syntax, pos_);
            return Finish(result);
        }
        JsonObject object;
        if (ReadObject(object)) {
            SkipBlanks();
            if (pos_ != text_.size()) Fail(JsonError::Syntax, pos_);
        }
        // An object is returned only when the whole text parsed without error.
        if (error_ == JsonError::None) result.object = std::move(object);
        return Finish(result);
    }

private:
    JsonResult& Finish(JsonResult& result) {
        result.error = error_;
        result.offset = error_offset_;
        return result;
    }

    // Keeps only the first error and offset; later calls just return false, so every failing path
    // can end in "return Fail(...)".
    bool Fail(JsonError error, size_t offset) {
        if (error_ == JsonError::None) {
            error_ = error;
            error_offset_ = offset;
        }
        return false;
    }

    void SkipBlanks() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    // Skips blanks first, so punctuation may have white space before it.
    bool Take(char c) {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // The members of the top object, each scalar kept, the rest skipped.
    bool ReadObject(JsonObject& object) {
        if (!Take('{')) return Fail(JsonError::Syntax, pos_);
        if (Take('}')) return true;
        do {
            JsonMember member;
            SkipBlanks();
            if (!ReadString(&member.name)) return false;
            if (!Take(':')) return Fail(JsonError::Syntax, pos_);
            // Members of the top object sit at depth 2, so a container there is checked against
            // max_depth as depth 2 and its contents as depth 3.
            if (!ReadValue(2, &member)) return false;
            object.members.push_back(std::move(member));
        } while (Take(','));
        if (!Take('}')) return Fail(JsonError::Syntax, pos_);
        return true;
    }

    bool SkipValue(int depth) { return ReadValue(depth, nullptr); }

    // One value at nesting `depth`; its kind and text go to `member` if given.
    bool ReadValue(int depth, JsonMember* member) {
        SkipBlanks();
        if (pos_ >= text_.size()) return Fail(JsonError::Syntax, pos_);
        char c = text_[pos_];
        JsonKind kind;
        // For a container the member records only its kind; its text stays empty.
        std::string* text = member ? &member->text : nullptr;
        if (c == '{' || c == '[') {
            kind = c == '{' ? JsonKind::Object : JsonKind::Array;
            if (!SkipContainer(depth)) return false;
        } else if (c == '"') {
            kind = JsonKind::String;
            if (!ReadString(text)) return false;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            kind = JsonKind::Number;
            if (!ReadNumber(text)) return false;
        } else if (Literal("true")) {
            kind = JsonKind::True;
        } else if (Literal("false")) {
            kind = JsonKind::False;
        } else if (Literal("null")) {
            kind = JsonKind::Null;
        } else {
            return Fail(JsonError::Syntax, pos_);
        }
        if (member) member->kind = kind;
        return true;
    }

    bool SkipContainer(int depth) {
        // With max_depth 2, {"a":{"b":{}}} fails with TooDeep, because the inner {} is at depth 3.
        if (depth > limits_.max_depth) return Fail(JsonError::TooDeep, pos_);
        bool object = text_[pos_++] == '{';
        char close = object ? '}' : ']';
        if (Take(close)) return true;
        do {
            if (object) {
                SkipBlanks();
                if (!ReadString(nullptr)) return false;
                if (!Take(':')) return Fail(JsonError::Syntax, pos_);
            }
            if (!SkipValue(depth + 1)) return false;
        } while (Take(','));
        if (!Take(close)) return Fail(JsonError::Syntax, pos_);
        return true;
    }

    bool Literal(std::string_view word) {
        // Leaves pos_ alone on a mismatch so that the next literal can be tried. Text after a
        // literal, as in "truex", is caught when the caller's next Take fails.
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool Digits() {
        size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool ReadNumber(std::string* out) {
        size_t start = pos_;
        if (text_[pos_] == '-') ++pos_;
        // A leading 0 ends the integer part, so "01" reads as 0 and the "1" then fails as a syntax
        // error in the caller.
        if (pos_ < text_.size() && text_[pos_] == '0') {
            ++pos_;
        } else if (!Digits()) {
            return Fail(JsonError::Syntax, pos_);
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (!Digits()) return Fail(JsonError::Syntax, pos_);
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!Digits()) return Fail(JsonError::Syntax, pos_);
        }
        // The number is kept as written, for example "-0.5e+3", and is not converted.
        if (out) *out = std::string(text_.substr(start, pos_ - start));
        return true;
    }

    bool Hex4(uint32_t& value) {
        // Fewer than four characters left, or a character that is not a hex digit, fails the
        // escape.
        if (text_.size() - pos_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = HexDigitValue(text_[pos_ + i]);
            if (digit < 0) return false;
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        pos_ += 4;
        return true;
    }

    // After "\u": one code point, a surrogate pair as one (RFC 8259 section 7).
    bool ReadUnicodeEscape(std::string* out) {
        size_t start = pos_ - 2;
        uint32_t code = 0;
        if (!Hex4(code)) return Fail(JsonError::Syntax, start);
        if (code >= 0xDC00 && code <= 0xDFFF) return Fail(JsonError::Syntax, start);
        if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return Fail(JsonError::Syntax, start);
            pos_ += 2;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return Fail(JsonError::Syntax, start);
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) AppendUtf8(*out, code);
        return true;
    }

    bool ReadString(std::string* out) {
        if (pos_ >= text_.size() || text_[pos_] != '"') return Fail(JsonError::Syntax, pos_);
        ++pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            // Raw bytes below 0x20 must be escaped. Other bytes, including the UTF-8 sequences
            // validated earlier, are copied unchanged.
            if (static_cast<unsigned char>(c) < 0x20) return Fail(JsonError::Syntax, pos_ - 1);
            if (c != '\\') {
                if (out) *out += c;
                continue;
            }
            // A backslash as the last byte breaks out to the unterminated-string failure below.
            if (pos_ >= text_.size()) break;
            char escape = text_[pos_++];
            char plain;
            switch (escape) {
                case '"':
                    plain = '"';
                    break;
                case '\\':
                    plain = '\\';
                    break;
                case '/':
                    plain = '/';
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'u':
                    if (!ReadUnicodeEscape(out)) return false;
                    continue;
                default:
                    return Fail(JsonError::Syntax, pos_ - 2);
            }
            if (out) *out += plain;
        }
        return Fail(JsonError::Syntax, pos_);
    }

    std::string_view text_;
    const JsonLimits& limits_;
    size_t pos_ = 0;
    JsonError error_ = JsonError::None;
    size_t error_offset_ = 0;
};

}  // namespace

const JsonMember* JsonObject::Find(std::string_view name) const {
    // Searching from the end means the last of several members with the same name is the one
    // found.
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

JsonResult ReadJsonObject(std::string_view text, const JsonLimits& limits) {
    JsonResult result;
    if (text.size() > limits.max_bytes) {
        result.error = JsonError::TooLarge;
        // TooLarge is reported before any parsing, with the limit as its offset.
        result.offset = limits.max_bytes;
        return result;
    }
    if (!IsValidUtf8(text)) {
        result.error = JsonError::BadUtf8;
        return result;
    }
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // The Reader never sees the byte order mark, so error offsets are shifted forward by three to
    // index the original text.
    size_t skipped = text.substr(0, 3) == kByteOrderMark ? 3 : 0;
    result = Reader(text.substr(skipped), limits).ReadTop();
    if (result.error != JsonError::None) result.offset += skipped;
    return result;
}

}  // namespace moltbell
