#include "pop3/reply_reader.h"

#include <chrono>

#include "text/text_util.h"

namespace moltbell {

ReplyFields ParseReplyStatus(std::string_view chunk) {
    ReplyFields fields;
    fields.Status = Trim(chunk.substr(0, 4));
    size_t lineEnd = chunk.find("\r\n");
    if (lineEnd != std::string_view::npos && lineEnd > 4) fields.Text = Trim(chunk.substr(4, lineEnd - 4));
    fields.Error = fields.Status == "-ERR";
    return fields;
}

size_t TerminatorScanner::Feed(std::string_view piece) {
    static constexpr std::string_view kEnd = "\r\n.\r\n";
    std::string window = tail_;
    window.append(piece);
    size_t found = window.find(kEnd);
    if (found != std::string::npos) return found + kEnd.size() - tail_.size();
    tail_ = window.substr(window.size() > 4 ? window.size() - 4 : 0);
    return std::string_view::npos;
}

std::string ReplyReader::ReadLine() {
    size_t searched = 0;
    while (true) {
        size_t lf = pending_.find('\n', searched);
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf + 1);
            pending_.erase(0, lf + 1);
            return line;
        }
        if (pending_.size() > kMaxLineLength) throw EReplyError("Reply too long");
        searched = pending_.size();
        Fill();
    }
}

std::string ReplyReader::ReadChunk() {
    if (pending_.empty()) Fill();
    std::string chunk;
    chunk.swap(pending_);
    return chunk;
}

void ReplyReader::Unread(std::string_view bytes) { pending_.insert(0, bytes); }

// Waits in short slices, calling Idle between them, until bytes arrive; the
// whole wait is bounded by TimeoutMs, and every wait by Deadline. The end of
// the stream inside a reply is a failure: no reply is ever taken from a
// closed connection.
void ReplyReader::Fill() {
    const Clock::time_point start = Clock::now();
    const bool overall = Deadline - start <= std::chrono::milliseconds(TimeoutMs);
    const Clock::time_point deadline = overall ? Deadline : start + std::chrono::milliseconds(TimeoutMs);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw EReplyError(overall ? kSessionTooSlow : "Timed out");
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
