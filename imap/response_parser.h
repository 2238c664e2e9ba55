#pragma once

// Reading IMAP4rev1 responses (RFC 3501, section 7; RFC 9051 where it is the
// same) from a byte stream, one whole response at a time:
//
//   ImapMemorySource bytes("* OK [CAPABILITY IMAP4rev1] ready\r\n");
//   ImapResponseReader reader(bytes);
//   ImapResponse r = reader.Read();  // r.kind == Untagged, r.status == "OK", r.code == "CAPABILITY"
//
// A response is its first line plus every literal ({n} or {n+}, followed by
// CR LF and n bytes that may hold anything, CR LF and NUL included) and the
// line pieces after each literal. Its data are parsed into values: atoms
// (a fetch item's "BODY[...]<...>" section stays part of its atom), quoted
// strings (with \\ and \" escapes), literals, NIL and nested parenthesised
// lists. A status response (OK, NO, BAD, BYE, PREAUTH) keeps its response code
// in brackets ([UIDVALIDITY 5], [CAPABILITY ...], [ALERT]) apart from its
// human text.
//
// Every dimension is bounded, and a response past a bound fails at once
// (EImapResponseError, whose what() names the bound) without the reader
// taking more memory than the bound: a line (outside literals), a literal (a
// literal that announces more fails before a byte of it is read or room for
// it is made), a whole response, the nesting of lists and the bytes of the
// whole session. Every wait is bounded too: TimeoutMs for the next bytes,
// Deadline for the whole session.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

// Where the reader's bytes come from: the connected socket (or TLS), or memory.
class ImapByteSource {
public:
    virtual ~ImapByteSource() = default;
    // True when a read would not block (data, or the end of the stream).
    virtual bool WaitForData(int timeoutMs) = 0;
    // Bytes read, 0 when nothing arrived or at the end of the stream.
    virtual size_t Read(char* buffer, size_t count) = 0;
    virtual bool PeerClosed() const = 0;
};

// Bytes from memory, handed out in pieces of at most `pieceSize` bytes, then
// the end of the stream: for tests and the fuzz target.
class ImapMemorySource : public ImapByteSource {
public:
    explicit ImapMemorySource(std::string bytes, size_t pieceSize = 0)
        : bytes_(std::move(bytes)), pieceSize_(pieceSize) {}
    bool WaitForData(int) override { return true; }
    size_t Read(char* buffer, size_t count) override;
    bool PeerClosed() const override { return closed_; }

private:
    std::string bytes_;
    size_t at_ = 0;
    size_t pieceSize_;
    bool closed_ = false;
};

// A response that cannot be read; what() says why ("Timed out",
// "Connection closed", "Server too slow", "Response line too long", ...).
class EImapResponseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kImapTimedOut = "Timed out";
inline constexpr const char* kImapConnectionClosed = "Connection closed";
inline constexpr const char* kImapSessionTooSlow = "Server too slow";

struct ImapValue {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Nil;
    // An atom's or a string's bytes (a literal is a string).
    std::string text;
    std::vector<ImapValue> items;  // a list's members

    bool IsAtom(std::string_view upper) const;  // an atom equal to `upper`, any case
    // The text of an atom or string; empty for NIL and lists.
    const std::string& Text() const { return text; }
    // An atom of decimal digits within 32 bits.
    std::optional<uint32_t> Number() const;
};

struct ImapResponse {
    enum class Kind { Tagged, Untagged, Continuation };
    Kind kind = Kind::Untagged;
    std::string tag;  // Tagged only
    // "OK", "NO", "BAD", "BYE", "PREAUTH" (upper case) for a status response,
    // else empty.
    std::string status;
    // The response code's name, upper case ("UIDVALIDITY", "CAPABILITY",
    // "ALERT"), empty without one, and what follows it inside the brackets.
    std::string code;
    std::vector<ImapValue> codeArgs;
    // A status response's or a continuation's text, as sent.
    std::string text;
    // "* 5 EXISTS": number 5, name "EXISTS". "* CAPABILITY ...": name
    // "CAPABILITY" (upper case) and no number.
    std::optional<uint32_t> number;
    std::string name;
    // The values after the name ("* FETCH", "* STATUS", "* SEARCH", ...).
    std::vector<ImapValue> data;

    bool IsStatus() const { return !status.empty(); }
};

struct ImapLimits {
    size_t maxLineLength = 64 * 1024;           // each line, outside its literals
    size_t maxLiteralSize = 1024 * 1024;        // each literal
    size_t maxResponseSize = 8 * 1024 * 1024;   // one response, literals included
    size_t maxDepth = 32;                       // nested lists (and brackets of a section)
    size_t maxSessionBytes = 64 * 1024 * 1024;  // everything read in a session
};

class ImapResponseReader {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kChunkSize = 16 * 1024;
    static constexpr int kWaitSliceMs = 200;

    explicit ImapResponseReader(ImapByteSource& source, ImapLimits limits = {})
        : source_(source), limits_(limits) {}

    // The longest wait for the next bytes of a response.
    int TimeoutMs = 30000;
    // No wait goes past this point, however steadily bytes trickle in.
    Clock::time_point Deadline = Clock::time_point::max();
    // Called between wait slices.
    std::function<void()> Idle;

    // The next whole response. Throws EImapResponseError, and passes on
    // whatever the source throws.
    ImapResponse Read();
    // True when bytes the reader holds have not been taken by a response.
    bool HasBuffered() const { return at_ < buffer_.size(); }
    // True when bytes are waiting, held or still in the connection, without
    // waiting for any.
    bool HasUnasked();
    // Every byte read so far.
    size_t SessionBytes() const { return sessionBytes_; }
    // Starts the count of the session's bytes afresh: a connection kept open
    // across checks bounds each of them (and each wait in IDLE) alone.
    void StartSession() { sessionBytes_ = 0; }

private:
    class Parser;
    friend class Parser;
    // The next byte (waiting for it), or the current one without taking it.
    char Next();
    char PeekByte();
    void Fill();
    void TakeLiteral(size_t size, std::string& into);

    ImapByteSource& source_;
    ImapLimits limits_;
    std::string buffer_;
    size_t at_ = 0;
    size_t sessionBytes_ = 0;
    size_t lineBytes_ = 0;
    size_t responseBytes_ = 0;
};

// `text` cut to 200 bytes (never inside a UTF-8 character) with control
// characters as "?", so that a server's words show as one line.
std::string ImapSafeText(std::string_view text);

}  // namespace moltbell
