#include "pop3/reply_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/text_util.h"
#include "text/utf8.h"

namespace moltbell {

ReplyFields ParseReplyStatus(std::string_view chunk) {
    ReplyFields fields;
    fields.Status = Trim(chunk.substr(0, 4));
    fields.Error = !chunk.starts_with("+OK");
    size_t lineEnd = chunk.find("\r\n");
    if (fields.Error && !chunk.starts_with("-ERR")) {
        // Not a POP3 status at all: the line itself says what came instead.
        fields.Text = SafeReplyText(Trim(chunk.substr(0, chunk.find_first_of("\r\n"))));
    } else if (lineEnd != std::string_view::npos && lineEnd > 4) {
        fields.Text = SafeReplyText(Trim(chunk.substr(4, lineEnd - 4)));
    }
    return fields;
}

std::string SafeReplyText(std::string_view text) {
    size_t length = text.size();
    if (length > kMaxReplyTextLength) {
        length = IsValidUtf8(text) ? Utf8PrefixLength(text, kMaxReplyTextLength) : kMaxReplyTextLength;
    }
    std::string safe(text.substr(0, length));
    for (char& c : safe) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return safe;
}

namespace {

// Where "\r\n.\r\n" first stands whole in `text`, or npos. Only LF "."
// pairs are looked at closely: a "." opens a line only where a line was
// byte-stuffed or where the reply ends. Thirty-two bytes a step where the
// processor allows.
size_t FindTerminator(std::string_view text) {
    const size_t size = text.size();
    if (size < 5) return std::string_view::npos;
    const char* const data = text.data();
    // Does the terminator's LF stand at `at`?
    auto whole = [&](size_t at) {
        return at >= 1 && at + 3 < size && data[at - 1] == '\r' && data[at + 1] == '.' && data[at + 2] == '\r' &&
               data[at + 3] == '\n';
    };
    size_t i = 1;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i dot = _mm_set1_epi8('.');
    // The LFs followed by a "." in the sixteen bytes from `at`.
    auto pairs = [&](size_t at) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        return _mm_and_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(next, dot));
    };
    for (; i + 33 <= size; i += 32) {
        const __m128i low = pairs(i);
        const __m128i high = pairs(i + 16);
        if (_mm_movemask_epi8(_mm_or_si128(low, high)) == 0) continue;
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(low)) |
                        (static_cast<unsigned>(_mm_movemask_epi8(high)) << 16);
        while (mask != 0) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
            if (whole(at)) return at - 1;
            mask &= mask - 1;
        }
    }
#endif
    for (; i < size; ++i) {
        if (data[i] == '\n' && whole(i)) return i - 1;
    }
    return std::string_view::npos;
}

}  // namespace

size_t TerminatorScanner::Feed(std::string_view piece) {
    static constexpr std::string_view kEnd = "\r\n.\r\n";
    // A terminator that began in an earlier piece: its first bytes are the
    // end of the tail, the rest the start of this piece.
    for (size_t held = std::min(tail_.size(), kEnd.size() - 1); held > 0; --held) {
        size_t rest = kEnd.size() - held;
        if (piece.size() >= rest && std::string_view(tail_).substr(tail_.size() - held) == kEnd.substr(0, held) &&
            piece.substr(0, rest) == kEnd.substr(held)) {
            return rest;
        }
    }
    size_t found = FindTerminator(piece);
    if (found != std::string_view::npos) return found + kEnd.size();
    // Only the last four bytes can start a terminator that ends later.
    if (piece.size() >= 4) {
        tail_.assign(piece.substr(piece.size() - 4));
    } else {
        tail_.append(piece);
        if (tail_.size() > 4) tail_.erase(0, tail_.size() - 4);
    }
    return std::string_view::npos;
}

std::string ReplyReader::ReadLine() { return std::string(ReadLineInPlace()); }

std::string_view ReplyReader::ReadLineInPlace() {
    size_t searched = head_;
    while (true) {
        size_t lf = pending_.find('\n', searched);
        if (lf != std::string::npos) {
            std::string_view line = std::string_view(pending_).substr(head_, lf + 1 - head_);
            // Moving head_ past the line leaves its bytes in place until the
            // next read makes room.
            head_ = lf + 1;
            return line;
        }
        if (pending_.size() - head_ > kMaxLineLength) throw EReplyError("Reply too long");
        Compact();
        searched = pending_.size();
        Fill();
    }
}

std::string ReplyReader::ReadChunk() {
    if (!HasPending()) Fill();
    Compact();
    std::string chunk;
    chunk.swap(pending_);
    return chunk;
}

bool ReplyReader::HasUnasked() {
    if (HasPending()) return true;
    if (!source_.WaitForData(0)) return false;
    // Readable may also mean the end of the stream, or (under TLS) a record
    // without data: only bytes count.
    char buffer[kChunkSize];
    size_t got = source_.Read(buffer, sizeof buffer);
    pending_.append(buffer, got);
    return got > 0;
}

void ReplyReader::Unread(std::string_view bytes) {
    Compact();
    pending_.insert(0, bytes);
}

std::string_view ReplyReader::Peek() {
    if (!HasPending()) Fill();
    return std::string_view(pending_).substr(head_);
}

void ReplyReader::Consume(size_t count) {
    head_ += std::min(count, pending_.size() - head_);
    if (head_ == pending_.size()) {
        pending_.clear();
        head_ = 0;
    }
}

void ReplyReader::Compact() {
    pending_.erase(0, head_);
    head_ = 0;
}

// Waits in short slices, calling Idle between them, until bytes arrive; the
// whole wait is bounded by TimeoutMs, and every wait by Deadline. The end of
// the stream inside a reply is a failure: no reply is ever taken from a
// closed connection.
void ReplyReader::Fill() {
    Compact();
    const Clock::time_point start = Clock::now();
    const bool overall = Deadline - start <= std::chrono::milliseconds(TimeoutMs);
    const Clock::time_point deadline = overall ? Deadline : start + std::chrono::milliseconds(TimeoutMs);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw EReplyError(overall ? kSessionTooSlow : kReplyTimedOut);
        int slice = left < kWaitSliceMs ? static_cast<int>(left) : kWaitSliceMs;
        if (source_.WaitForData(slice)) {
            char buffer[kChunkSize];
            size_t got = source_.Read(buffer, sizeof buffer);
            if (got > 0) {
                pending_.append(buffer, got);
                return;
            }
            if (source_.PeerClosed()) throw EReplyError("Connection closed");
        }
        if (Idle) Idle();
    }
}

}  // namespace moltbell
