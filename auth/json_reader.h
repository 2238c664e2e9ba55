#pragma once

// A small, bounded JSON reader (RFC 8259) for the answers of token endpoints
// (RFC 6749 sections 5.1 and 5.2, RFC 8628 sections 3.2 and 3.5) and the
// error challenges of SASL OAUTHBEARER and XOAUTH2 (RFC 7628 section 3.2.2).
// Those are one object whose members that matter are strings, numbers,
// booleans or null; nested objects and arrays are checked and skipped. The
// input is refused beyond a size and a nesting depth, so that no answer can
// make the reader use much memory or stack. Errors never quote the input:
// it may hold tokens.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

enum class JsonKind { String, Number, True, False, Null, Object, Array };

struct JsonMember {
    std::string name;
    JsonKind kind = JsonKind::Null;
    // A string's decoded value (UTF-8), or a number as written; empty for
    // the other kinds.
    std::string text;
};

struct JsonObject {
    std::vector<JsonMember> members;  // in their order
    // The member called `name`; when the name comes more than once, the last
    // one (as most readers do). Null when there is none.
    const JsonMember* Find(std::string_view name) const;
};

struct JsonLimits {
    size_t max_bytes = 64 * 1024;
    int max_depth = 16;  // the top object counts as 1
};

enum class JsonError {
    None,
    TooLarge,     // more than max_bytes
    TooDeep,      // nested deeper than max_depth
    NotAnObject,  // valid start, but the top value is not an object
    Syntax,       // anything else that is not JSON, a broken \u escape or lone surrogate included
    BadUtf8,      // bytes that are not UTF-8
};

struct JsonResult {
    std::optional<JsonObject> object;
    JsonError error = JsonError::None;
    size_t offset = 0;  // where the error was found, in bytes
};

// The top-level object of `text` (blanks around it allowed, a UTF-8 byte
// order mark ignored, nothing else after it).
JsonResult ReadJsonObject(std::string_view text, const JsonLimits& limits = {});

}  // namespace moltbell
