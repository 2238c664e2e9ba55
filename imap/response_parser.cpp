/*
 * Parses IMAP server responses from a byte source into ImapResponse values, one whole response per
 * Read call. ImapResponseReader keeps a byte buffer that Fill tops up in chunks, waiting in slices
 * bounded by TimeoutMs and Deadline. Next hands out one byte at a time and counts it against the
 * session, response and line limits, while TakeLiteral copies a literal's bytes in bulk after
 * checking its size up front. The nested Parser walks a response with PeekByte and Next and picks
 * its kind from the first byte, then reads either the status part or the data values, recursing
 * into lists. Read resets the response and line counts before each parse, while the session count
 * runs on until StartSession.
 */
#include "imap/response_parser.h"

#include <algorithm>

#include "text/text_util.h"
#include "text/utf8.h"

namespace moltbell {
namespace {

constexpr size_t kMaxSafeText = 200;

// Compares exactly, so the caller must upper-case first, as Parse does with UpperCase.
bool IsStatusWord(std::string_view upper) {
    return upper == "OK" || upper == "NO" || upper == "BAD" || upper == "BYE" || upper == "PREAUTH";
}

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// More than 10 digits is refused before summing, so the 64-bit sum cannot overflow; the 32-bit
// check then catches "4294967296", which has 10 digits but exceeds 0xFFFFFFFF.
std::optional<uint32_t> ToNumber(std::string_view text) {
    if (!IsDigits(text) || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Always throws, so callers may treat it as ending the parse.
[[noreturn]] void Malformed(const std::string& what) {
    throw EImapResponseError("Malformed response: " + what);
}

}  // namespace

// The first call past the end returns 0 and sets closed_, which PeerClosed then reports. A
// pieceSize_ of 0 means no piece bound: 10 bytes read with pieceSize 4 and count 16 come out as 4,
// 4, 2, then 0.
size_t ImapMemorySource::Read(char* buffer, size_t count) {
    if (at_ >= bytes_.size()) {
        closed_ = true;
        return 0;
    }
    size_t n = std::min(count, bytes_.size() - at_);
    if (pieceSize_ > 0) n = std::min(n, pieceSize_);
    bytes_.copy(buffer, n, at_);
    at_ += n;
    return n;
}

bool ImapValue::IsAtom(std::string_view upper) const {
    return kind == Kind::Atom && SameText(text, upper);
}

std::optional<uint32_t> ImapValue::Number() const {
    if (kind != Kind::Atom) return std::nullopt;
    return ToNumber(text);
}

std::string ImapSafeText(std::string_view text) {
    std::string out(text.substr(0, Utf8PrefixLength(text, kMaxSafeText)));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Drops consumed bytes, all of them when everything was taken, else only once more than kChunkSize
// is consumed, so the buffer does not grow with the session.
void ImapResponseReader::Fill() {
    if (at_ >= buffer_.size()) {
        buffer_.clear();
        at_ = 0;
    } else if (at_ > kChunkSize) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    // The TimeoutMs budget counts from this call, while Deadline is an absolute point shared by
    // every call.
    const Clock::time_point start = Clock::now();
    char chunk[kChunkSize];
    while (true) {
        const Clock::time_point now = Clock::now();
        if (now >= Deadline) throw EImapResponseError(kImapSessionTooSlow);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        if (waited >= TimeoutMs) throw EImapResponseError(kImapTimedOut);
        // The truncated millisecond count is rounded up, so a deadline under a millisecond away
        // still gets a nonzero wait instead of a spin of zero-length waits.
        auto toDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - now).count() + 1;
        int64_t wait = std::min<int64_t>({kWaitSliceMs, TimeoutMs - waited, toDeadline});
        if (source_.WaitForData(static_cast<int>(std::max<int64_t>(wait, 0)))) {
            size_t n = source_.Read(chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, n);
                return;
            }
            // Ready but with no bytes is an error only once the peer has closed; otherwise the
            // loop waits again.
            if (source_.PeerClosed()) throw EImapResponseError(kImapConnectionClosed);
        }
        // Runs after every slice that brought no bytes.
        if (Idle) Idle();
    }
}

// Polls without waiting. Bytes taken here are not counted against any limit until Next or
// TakeLiteral consumes them.
bool ImapResponseReader::HasUnasked() {
    if (HasBuffered()) return true;
    if (!source_.WaitForData(0)) return false;
    char chunk[kChunkSize];
    size_t n = source_.Read(chunk, sizeof chunk);
    if (n == 0) return false;
    buffer_.append(chunk, n);
    return true;
}

char ImapResponseReader::PeekByte() {
    // Fill either appends at least one byte or throws, so the index below is in range.
    if (at_ >= buffer_.size()) Fill();
    return buffer_[at_];
}

// The checks use ">", so exactly the limit is allowed. ">> 20" gives whole MiB, rounded down, for
// the message.
char ImapResponseReader::Next() {
    char c = PeekByte();
    ++at_;
    ++sessionBytes_;
    ++responseBytes_;
    ++lineBytes_;
    if (sessionBytes_ > limits_.maxSessionBytes)
        throw EImapResponseError("Server sent more than " + std::to_string(limits_.maxSessionBytes >> 20) +
                                 " MiB in one session");
    if (responseBytes_ > limits_.maxResponseSize) throw EImapResponseError("Response too large");
    if (lineBytes_ > limits_.maxLineLength) throw EImapResponseError("Response line too long");
    return c;
}

void ImapResponseReader::TakeLiteral(size_t size, std::string& into) {
    // All three bounds are checked before reserving, so an oversized literal fails without taking
    // memory.
    if (size > limits_.maxLiteralSize) throw EImapResponseError("Literal too large");
    if (responseBytes_ + size > limits_.maxResponseSize) throw EImapResponseError("Response too large");
    if (sessionBytes_ + size > limits_.maxSessionBytes)
        throw EImapResponseError("Server sent more than " + std::to_string(limits_.maxSessionBytes >> 20) +
                                 " MiB in one session");
    into.clear();
    into.reserve(size);
    // Bulk copy from the buffer, refilling as needed; these bytes bypass Next, so the counters are
    // raised once below.
    while (into.size() < size) {
        if (at_ >= buffer_.size()) Fill();
        size_t n = std::min(size - into.size(), buffer_.size() - at_);
        into.append(buffer_, at_, n);
        at_ += n;
    }
    sessionBytes_ += size;
    responseBytes_ += size;
    lineBytes_ = 0;  // the line goes on after the literal, its length counted afresh
}

// One response, byte by byte from the reader.
class ImapResponseReader::Parser {
public:
    explicit Parser(ImapResponseReader& r) : r_(r) {}

    ImapResponse Parse() {
        ImapResponse response;
        // The first byte decides the kind: '+' continuation, '*' untagged, anything else the start
        // of a tag.
        char first = r_.Next();
        if (first == '+') {
            response.kind = ImapResponse::Kind::Continuation;
            // The blank after '+' is optional.
            if (r_.PeekByte() == ' ') r_.Next();
            response.text = RestOfLine();
            return response;
        }
        if (first == '*') {
            response.kind = ImapResponse::Kind::Untagged;
            Expect(' ');
        } else {
            response.kind = ImapResponse::Kind::Tagged;
            response.tag.push_back(first);
            while (true) {
                char c = r_.Next();
                if (c == ' ') break;
                if (!IsTagChar(c)) Malformed("bad tag");
                response.tag.push_back(c);
            }
            // The first tag byte is validated only after the loop, because it was pushed before
            // the loop.
            if (!IsTagChar(first)) Malformed("bad tag");
        }
        std::string word = Word();
        if (word.empty()) Malformed("no response name");
        // Only untagged responses carry a leading number, as in "* 5 EXISTS".
        if (response.kind == ImapResponse::Kind::Untagged && IsDigits(word)) {
            response.number = ToNumber(word);
            if (!response.number) Malformed("number out of range");
            Expect(' ');
            word = Word();
            if (word.empty()) Malformed("no response name");
        }
        std::string upper = UpperCase(word);
        // A numbered response is never a status, so "* 5 OK" becomes name "OK" with data.
        if (!response.number && IsStatusWord(upper)) {
            response.status = upper;
            StatusRest(response);
            return response;
        }
        if (response.kind == ImapResponse::Kind::Tagged) Malformed("tagged reply without OK, NO or BAD");
        response.name = upper;
        Values(response.data, 0, false);
        return response;
    }

private:
    // Printable ASCII without parentheses, '{', '%', '*', '"', '\', '+' or ']'.
    static bool IsTagChar(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != '(' && c != ')' && c != '{' && c != '%' && c != '*' && c != '"' &&
               c != '\\' && c != '+' && c != ']';
    }
    // ']' ends an atom only inside a response code, so a fetch item's section brackets stay in its
    // atom.
    static bool EndsAtom(char c, bool inCode) {
        return c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n' || c == '"' || c == '{' ||
               (inCode && c == ']');
    }

    void Expect(char wanted) {
        if (r_.Next() != wanted) Malformed(std::string("expected '") + wanted + "'");
    }

    // The first word of a response: up to a blank, a bracket or the line's end.
    std::string Word() {
        std::string word;
        while (true) {
            char c = r_.PeekByte();
            if (c == ' ' || c == '\r' || c == '\n' || c == '[' || c == '(' || c == '"' || c == '{')
                return word;
            word.push_back(r_.Next());
        }
    }

    // The line's end: CR LF, or a bare LF.
    void LineEnd() {
        // A CR must be followed by LF; a bare LF is accepted. Resets the line count for the next
        // line.
        char c = r_.Next();
        if (c == '\r') c = r_.Next();
        if (c != '\n') Malformed("stray carriage return");
        r_.lineBytes_ = 0;
    }

    std::string RestOfLine() {
        std::string text;
        while (r_.PeekByte() != '\n' && r_.PeekByte() != '\r') text.push_back(r_.Next());
        LineEnd();
        return text;
    }

    void StatusRest(ImapResponse& response) {
        char c = r_.PeekByte();
        if (c == '\r' || c == '\n') {
            LineEnd();
            return;
        }
        Expect(' ');
        if (r_.PeekByte() == '[') {
            r_.Next();
            std::string code;
            while (!EndsAtom(r_.PeekByte(), true) && r_.PeekByte() != '[') code.push_back(r_.Next());
            if (code.empty()) Malformed("empty response code");
            response.code = UpperCase(code);
            // Arguments are read only when a blank follows the code name; Values stops at the ']'
            // without taking it, for the Expect below.
            if (r_.PeekByte() == ' ') Values(response.codeArgs, 0, true);
            Expect(']');
            // One blank after ']' is skipped if present.
            if (r_.PeekByte() == ' ') r_.Next();
        }
        response.text = RestOfLine();
    }

    // Values up to the end of the line (depth 0), the closing parenthesis of
    // a list, or the closing bracket of a response code.
    void Values(std::vector<ImapValue>& into, size_t depth, bool inCode) {
        while (true) {
            char c = r_.PeekByte();
            if (c == ' ') {
                r_.Next();
                continue;
            }
            if (c == '\r' || c == '\n') {
                // A line end inside a list or a response code means a bracket or parenthesis was
                // never closed.
                if (depth > 0 || inCode) Malformed("unclosed list");
                LineEnd();
                return;
            }
            if (c == ')') {
                if (depth == 0) Malformed("unbalanced parenthesis");
                r_.Next();
                return;
            }
            // Leaves ']' unread so StatusRest can take it.
            if (c == ']' && inCode && depth == 0) return;
            into.push_back(Value(depth, inCode));
        }
    }

    ImapValue Value(size_t depth, bool inCode) {
        ImapValue value;
        char c = r_.PeekByte();
        if (c == '(') {
            // The depth is checked before the '(' is taken, so recursion never passes maxDepth.
            if (depth + 1 > r_.limits_.maxDepth) throw EImapResponseError("Response nested too deeply");
            r_.Next();
            value.kind = ImapValue::Kind::List;
            Values(value.items, depth + 1, inCode);
            return value;
        }
        if (c == '"') {
            r_.Next();
            value.kind = ImapValue::Kind::String;
            while (true) {
                char q = r_.Next();
                if (q == '"') break;
                // A backslash takes the next byte as it is, whatever it is.
                if (q == '\\') q = r_.Next();
                if (q == '\r' || q == '\n') Malformed("line break in a quoted string");
                value.text.push_back(q);
            }
            return value;
        }
        // A '~' must be followed by '{' and is then read as a literal like '{'.
        if (c == '{' || c == '~') {
            r_.Next();
            if (c == '~') Expect('{');
            value.kind = ImapValue::Kind::String;
            r_.TakeLiteral(LiteralSize(), value.text);
            return value;
        }
        value.kind = ImapValue::Kind::Atom;
        // Counts '[' outside response codes so that blanks and parentheses inside a section stay
        // in the atom: "BODY[HEADER.FIELDS (SUBJECT)]" is one atom.
        size_t brackets = 0;
        while (true) {
            char a = r_.PeekByte();
            if (brackets == 0 && EndsAtom(a, inCode)) break;
            if (brackets > 0 && (a == '\r' || a == '\n')) Malformed("unclosed section");
            if (a == '[' && !inCode) {
                if (++brackets > r_.limits_.maxDepth) throw EImapResponseError("Response nested too deeply");
            } else if (a == ']' && brackets > 0) {
                --brackets;
            }
            value.text.push_back(r_.Next());
        }
        if (value.text.empty()) Malformed("unexpected character");
        // NIL in any case becomes Kind::Nil with empty text.
        if (SameText(value.text, "NIL")) {
            value.kind = ImapValue::Kind::Nil;
            value.text.clear();
        }
        return value;
    }

    // "{n}" or "{n+}" and its line end; a size past the bound fails before
    // any of it is read.
    size_t LiteralSize() {
        // The bound is checked digit by digit: with maxLiteralSize 1048576, "{2000000}" throws at
        // its seventh digit, when the size reaches 2000000. The 12-digit cap keeps the sum from
        // overflowing.
        uint64_t size = 0;
        size_t digits = 0;
        char c;
        while ((c = r_.Next()) >= '0' && c <= '9') {
            size = size * 10 + static_cast<uint64_t>(c - '0');
            if (++digits > 12 || size > r_.limits_.maxLiteralSize)
                throw EImapResponseError("Literal too large");
        }
        // The '+' of the "{n+}" form is skipped.
        if (c == '+') c = r_.Next();
        if (digits == 0 || c != '}') Malformed("bad literal");
        LineEnd();
        return static_cast<size_t>(size);
    }

    ImapResponseReader& r_;
};

ImapResponse ImapResponseReader::Read() {
    // Resets the per-response counters; sessionBytes_ keeps counting across calls.
    responseBytes_ = 0;
    lineBytes_ = 0;
    Parser parser(*this);
    return parser.Parse();
}

}  // namespace moltbell
