// The POP3 reply reader on arbitrary server bytes, delivered in arbitrary
// pieces: single lines, the multi-line terminator and the unstuffing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pop3/mailbox_listing.h"
#include "pop3/message_text.h"
#include "pop3/reply_reader.h"

namespace {

// Hands the bytes out in pieces whose sizes come from the input itself.
class FuzzSource : public moltbell::ByteSource {
public:
    FuzzSource(std::string_view data, uint8_t pieceSeed) : data_(data), seed_(pieceSeed) {}
    bool WaitForData(int) override { return true; }
    size_t Read(char* buffer, size_t count) override {
        if (data_.empty()) {
            closed_ = true;
            return 0;
        }
        size_t n = std::min({count, data_.size(), static_cast<size_t>(seed_ % 97 + 1)});
        seed_ = static_cast<uint8_t>(seed_ * 31 + 7);
        data_.copy(buffer, n);
        data_.remove_prefix(n);
        return n;
    }
    bool PeerClosed() const override { return closed_; }

private:
    std::string_view data_;
    uint8_t seed_;
    bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    FuzzSource source(text, data[0]);
    moltbell::ReplyReader reader(source);
    std::string all;
    try {
        // A status line, then the rest of a multi-line reply.
        std::string status = reader.ReadLine();
        moltbell::ParseReplyStatus(status);
        moltbell::TerminatorScanner scanner;
        all = status;
        size_t end = scanner.Feed(status);
        while (end == std::string_view::npos) {
            std::string chunk = reader.ReadChunk();
            end = scanner.Feed(chunk);
            if (end != std::string_view::npos) {
                if (end > chunk.size()) __builtin_trap();
                reader.Unread(std::string_view(chunk).substr(end));
                chunk.resize(end);
            }
            all += chunk;
        }
        if (all.size() < 5 || all.compare(all.size() - 5, 5, "\r\n.\r\n") != 0) __builtin_trap();
        // The reply ends at the first terminator, wherever the pieces were cut.
        if (all.find("\r\n.\r\n") != all.size() - 5) __builtin_trap();
    } catch (const moltbell::EReplyError&) {
    }
    moltbell::TStringList lines = moltbell::SplitLines(all);
    // The header block read in place gives the lines the split gives.
    for (bool complete : {true, false}) {
        moltbell::TStringList block = moltbell::SplitLinesAfterFirst(all);
        if (complete) {
            moltbell::UnstuffReplyAfterStatus(block);
        } else {
            moltbell::UnstuffLines(block);
        }
        block.erase(std::find(block.begin(), block.end(), std::string()), block.end());
        std::vector<std::string_view> views;
        moltbell::HeaderBlockViews(all, complete, views);
        if (!std::equal(block.begin(), block.end(), views.begin(), views.end())) __builtin_trap();
    }
    moltbell::UnstuffReply(lines);
    // The same lines as a LIST and a UIDL listing.
    moltbell::ListedSizes sizes;
    sizes.Reset(static_cast<uint32_t>(size * 7));
    moltbell::ListedIds ids;
    for (const std::string& line : lines) {
        uint32_t number = 0;
        int32_t octets = 0;
        std::string_view uid;
        if (moltbell::ParseListLine(line, number, octets)) {
            if (number == 0 || octets < 0) __builtin_trap();
            sizes.Add(number, octets);
        }
        if (moltbell::ParseUidlLine(line, number, uid)) {
            if (uid.empty() || uid.size() > moltbell::kMaxUniqueIdLength) __builtin_trap();
            ids.Add(number, uid);
        }
    }
    sizes.SetListed();
    ids.Finish();
    for (uint32_t n = 0; n < 5; ++n) {
        if (sizes.SizeOf(n, -7) < -7) __builtin_trap();
        ids.IdOf(n);
    }
    return 0;
}
