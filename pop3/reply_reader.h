#pragma once

// Line I/O of a POP3 session, apart from the protocol: reading single-line
// replies up to their CR LF and multi-line replies up to their terminator
// (RFC 1939, section 3), with every wait bounded.

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace moltbell {

// Where the reader's bytes come from: the connected socket, or memory in tests.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // True when a read would not block (data, or the end of the stream).
    virtual bool WaitForData(int timeoutMs) = 0;
    // Bytes read, 0 when nothing arrived or at the end of the stream.
    virtual size_t Read(char* buffer, size_t count) = 0;
    virtual bool PeerClosed() const = 0;
};

// A reply that cannot be read: what() is the cause ("Timed out",
// "Connection closed", "Reply too long").
class EReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest reply text the session keeps (a reason shown to the user).
inline constexpr size_t kMaxReplyTextLength = 200;

// The status word and text of a reply's first line, as the session keeps them.
// Only a reply that starts with "+OK" is a success; anything else fails.
struct ReplyFields {
    std::string Status;  // the first four characters, trimmed
    // From the fifth character up to the first CR LF, trimmed; for a failure
    // that does not start with "-ERR", the whole line, so that it names the
    // cause. At most kMaxReplyTextLength bytes, control characters as "?".
    std::string Text;
    bool Error = false;  // anything but "+OK"
};
ReplyFields ParseReplyStatus(std::string_view chunk);

// `text` cut to kMaxReplyTextLength bytes (never inside a UTF-8 character)
// with each control character shown as "?", so that it stays one line.
std::string SafeReplyText(std::string_view text);

// Finds the end of a multi-line reply, "\r\n.\r\n", in text that arrives in
// pieces. The line that carries the status counts as the first line, so an
// empty body ("+OK\r\n.\r\n") ends at once.
class TerminatorScanner {
public:
    // Feeds the next piece; gives how many of its bytes belong to the reply
    // (up to and including the terminator), or npos when the end is not in it.
    size_t Feed(std::string_view piece);

private:
    std::string tail_;  // the last four bytes seen so far
};

// Why a read ended when no bytes came within the wait.
inline constexpr const char* kReplyTimedOut = "Timed out";
// Why a session ended at its overall deadline.
inline constexpr const char* kSessionTooSlow = "Server too slow";

class ReplyReader {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr size_t kChunkSize = 16 * 1024;
    static constexpr size_t kMaxLineLength = 8192;
    static constexpr int kWaitSliceMs = 200;

    explicit ReplyReader(ByteSource& source) : source_(source) {}

    // Called between wait slices, so a user interface stays responsive.
    std::function<void()> Idle;
    // The longest wait for the next bytes of a reply.
    int TimeoutMs = 30000;
    // No read waits past this point, however steadily bytes trickle in.
    Clock::time_point Deadline = Clock::time_point::max();

    // One line, up to and including its CR LF (a bare LF ends it too).
    // Bytes after it stay for the next read.
    std::string ReadLine();
    // ReadLine without a copy: the line stays where it was received, valid
    // until the next read.
    std::string_view ReadLineInPlace();
    // The bytes already received, or else one read of at most kChunkSize.
    std::string ReadChunk();
    // Gives back bytes read past the end of a reply.
    void Unread(std::string_view bytes);
    // The bytes already received, or else those of one read, left in place
    // until Consume takes the first `count` of them: a reply read this way
    // is never copied piece by piece.
    std::string_view Peek();
    void Consume(size_t count);
    // True when bytes beyond the last line read are waiting.
    bool HasPending() const { return pending_.size() > head_; }
    // True when bytes are waiting, read or still in the connection, without
    // waiting for any: what a server sent that nobody asked for yet.
    bool HasUnasked();

private:
    void Fill();
    // Forgets the bytes before head_.
    void Compact();

    ByteSource& source_;
    // The bytes received and not yet taken are those from head_ on: taking
    // a line or a reply moves head_ rather than the bytes after it.
    std::string pending_;
    size_t head_ = 0;
};

}  // namespace moltbell
