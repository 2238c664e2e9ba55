// The retrieval half of TKepPOP: LIST n, then TOP n 0 or RETR n, the
// multi-line reply through a temporary file, and the message built from it.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "mime/kep_util.h"
#include "platform/temp_file.h"
#include "pop3/header_window.h"
#include "pop3/spool_hold.h"
#include "pop3/kep_pop.h"
#include "pop3/message_text.h"
#include "pop3/reply_reader.h"

namespace moltbell {
namespace {

constexpr const char* kNotConnected = "Not connected.";
constexpr size_t kSpoolBuffer = 64 * 1024;

void WriteAt(int fd, std::string_view bytes, uint64_t offset) {
    while (!bytes.empty()) {
        ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw std::system_error(errno, std::generic_category(), "Unable to write a temporary file");
        bytes.remove_prefix(static_cast<size_t>(put));
        offset += static_cast<uint64_t>(put);
    }
}

std::string ReadFirst(int fd, uint64_t length) {
    std::string text(length, '\0');
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, text.data() + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::system_error(errno, std::generic_category(), "Unable to read a temporary file");
        done += static_cast<size_t>(got);
    }
    return text;
}

}  // namespace

TKepMsg* TKepPOP::RetrieveMsg(uint32_t Number, bool HeadersOnly) {
    if (!Connected || !SocketStream) throw EKepPOPError(kNotConnected);
    if (OnBeforeRetrieve) OnBeforeRetrieve(this, Number);
    SpoolHold spool(*this);
    const std::string n = std::to_string(Number);
    int32_t size = kUnlistedSize;
    if (listedSizes_.Listed()) {
        size = listedSizes_.SizeOf(Number, kUnlistedSize);
    } else {
        std::string chunk;
        SendCommand("LIST " + n + "\r\n");
        ReadReply(chunk);
        // A refused LIST, or one without a size, still lets the retrieval go on.
        if (!ErrorFlag) size = NthWordToInt(ReplyText, 2, kUnlistedSize);
    }
    SendCommand(HeadersOnly ? "TOP " + n + " 0\r\n" : "RETR " + n + "\r\n");
    return ReceiveMsg(Number, HeadersOnly, size, spool);
}

// Reads the reply to TOP or RETR, already sent, and makes the message.
TKepMsg* TKepPOP::ReceiveMsg(uint32_t Number, bool HeadersOnly, int32_t size, SpoolHold& spool) {
    std::string chunk;
    ReadReply(chunk);
    if (ErrorFlag) {
        spool.Release();
        ProtocolError(POP_ERR_RETRIEVE);
        return nullptr;
    }
    RetrieveThreshold = RetrieveProgressStep;
    // A header cut short by the retrieval's budget is not worth remembering.
    const size_t budget = headerBudget_;
    const bool wholeBudget = budget >= kMaxHeaderBlockBytes;
    std::shared_ptr<TKepMsg> msg;
    if (HeadersOnly) {
        // Only the header block matters here, so only its first bytes are
        // kept, whatever the server sends; the spool file is not needed.
        // Its lines are read where they stand in the reply.
        spool.Release();
        bool complete = false;
        TransferHeaderReply(chunk, size, std::min(kMaxHeaderBlockBytes, headerBudget_), complete, headerReply_);
        HeaderBlockViews(headerReply_, complete, headerLines_);
        msg = BuildMessage(headerLines_, size, HeaderFields);
    } else {
        TStringList lines = SplitLines(TransferReply(spool.Descriptor(), chunk, size));
        spool.Release();
        UnstuffReply(lines);
        headerLines_.clear();
        for (const std::string& line : lines) {
            if (line.empty()) break;
            headerLines_.push_back(line);
        }
        msg = BuildMessage(headerLines_, size, hfAllHeaderFields);
        // A format error in the body leaves here; the message is freed with it.
        ParseBody(*msg, std::move(lines));
    }
    ConvertMessageText(*msg);
    if (HeadersOnly && wholeBudget) RememberFetched(Number, msg, budget - headerBudget_);
    messages_.push_back(std::move(msg));
    if (OnAfterRetrieve) OnAfterRetrieve(this);
    return messages_.back().get();
}

void TKepPOP::RememberFetched(uint32_t Number, const std::shared_ptr<TKepMsg>& msg, size_t headerBytes) {
    if (!remembering_) return;
    std::string_view uid = listedIds_.IdOf(Number);
    if (!uid.empty()) seen_.Remember(uid, msg, {headerBytes, KeepHeaderLines, HeaderFields});
}

// A message fetched by an earlier check under the same unique id, with the
// events a fetched one raises when its reply arrives in one read.
TKepMsg* TKepPOP::RememberedMsg(uint32_t Number, const SeenMessages::Entry& entry) {
    if (OnBeforeRetrieve) OnBeforeRetrieve(this, Number);
    RetrieveThreshold = RetrieveProgressStep;
    if (RetrievePercent < 100 && OnRetrieveProgress) OnRetrieveProgress(this, 100);
    auto msg = std::make_shared<TKepMsg>();
    if (entry.HeaderBytes <= headerBudget_) {
        CopyHeaderMessage(*entry.Message, *msg);
        headerBudget_ -= entry.HeaderBytes;
    } else {
        // Past the retrieval's budget, as a fetched message would be: no header.
        headerBudget_ = 0;
        ParseHeaders(*msg);
        ConvertMessageText(*msg);
    }
    msg->Size = listedSizes_.Listed() ? listedSizes_.SizeOf(Number, kUnlistedSize) : entry.Message->Size;
    messages_.push_back(std::move(msg));
    if (OnAfterRetrieve) OnAfterRetrieve(this);
    return messages_.back().get();
}

// Copies the reply from its status line to its terminator into the file
// and gives it back whole. Only the last few bytes are kept for finding the
// terminator, and at most kSpoolBuffer bytes wait in memory before they are
// written, so memory stays bounded during the transfer whatever the size of
// the message; a reply that never outgrew the buffer (every header) is
// written once and not read back.
std::string TKepPOP::TransferReply(int fd, const std::string& statusLine, int32_t size) {
    std::string held = statusLine;
    uint64_t flushed = 0;
    TerminatorScanner scanner;
    bool done = scanner.Feed(statusLine) != std::string_view::npos;
    while (!done) {
        ProcessMessagesInReply();
        std::string chunk = ReadReplyChunk();
        size_t end = scanner.Feed(chunk);
        if (end != std::string_view::npos) {
            SocketStream->Unread(std::string_view(chunk).substr(end));
            chunk.resize(end);
            done = true;
        }
        held += chunk;
        if (held.size() >= kSpoolBuffer) {
            WriteAt(fd, held, flushed);
            flushed += held.size();
            held.clear();
        }
        CountReplyBytes(flushed + held.size());
        ReportProgress(flushed + held.size(), size);
    }
    if (RetrievePercent < 100 && OnRetrieveProgress) OnRetrieveProgress(this, 100);
    WriteAt(fd, held, flushed);
    if (flushed == 0) return held;
    return ReadFirst(fd, flushed + held.size());
}

// Reads a reply like TransferReply, but keeps only the status line and the
// first `keep` bytes after it, in `held`; the rest is read, counted and
// dropped. `complete` tells whether the kept text runs to the terminator.
void TKepPOP::TransferHeaderReply(const std::string& statusLine, int32_t size, size_t keep, bool& complete,
                                  std::string& held) {
    held = statusLine;
    const size_t limit = statusLine.size() + keep;
    // The listed size of the message is room enough for most header blocks
    // and their terminator; the string grows past it if it must.
    if (size > 0) held.reserve(std::min(limit, statusLine.size() + static_cast<size_t>(size) + 5));
    uint64_t total = statusLine.size();
    TerminatorScanner scanner;
    bool done = scanner.Feed(statusLine) != std::string_view::npos;
    complete = true;
    while (!done) {
        ProcessMessagesInReply();
        // The bytes are taken from the reader where they are, up to the end
        // of this reply; what follows stays there for the next one.
        std::string_view chunk = PeekReply();
        size_t end = scanner.Feed(chunk);
        if (end != std::string_view::npos) {
            chunk = chunk.substr(0, end);
            done = true;
        }
        total += chunk.size();
        size_t room = limit - std::min(limit, held.size());
        if (chunk.size() > room) complete = false;
        held.append(chunk.substr(0, std::min(room, chunk.size())));
        SocketStream->Consume(chunk.size());
        CountReplyBytes(total);
        ReportProgress(total, size);
    }
    if (RetrievePercent < 100 && OnRetrieveProgress) OnRetrieveProgress(this, 100);
}

void TKepPOP::CountReplyBytes(uint64_t total) {
    if (total > kMaxMessageBytes) FailSession("Message too large");
}

void TKepPOP::ReportProgress(uint64_t written, int32_t size) {
    // A LIST reply with a size of 0 or less gives no percentage at all.
    if (size <= 0) return;
    // Rounded to the nearest, halves to even, then cut to 16 bits.
    double percent = std::nearbyint(100.0 * static_cast<double>(written) / size);
    RetrievePercent = static_cast<uint16_t>(static_cast<uint64_t>(percent));
    if (RetrievePercent >= RetrieveThreshold) {
        if (OnRetrieveProgress) OnRetrieveProgress(this, RetrievePercent);
        RetrieveThreshold = static_cast<uint16_t>(RetrieveThreshold + RetrieveProgressStep);
    }
}

std::shared_ptr<TKepMsg> TKepPOP::BuildMessage(std::vector<std::string_view>& headerLines, int32_t size,
                                               uint32_t fields) {
    auto msg = std::make_shared<TKepMsg>();
    msg->Size = size;
    KeepHeaderBlock(headerLines);
    if (KeepHeaderLines) msg->HeaderLines.assign(headerLines.begin(), headerLines.end());
    ParseHeaderLines(*msg, headerLines, fields);
    return msg;
}

// The header block (its lines up to the first empty one) cut after
// kMaxHeaderBlockBytes and after what the running retrieval may still keep.
void TKepPOP::KeepHeaderBlock(std::vector<std::string_view>& lines) {
    size_t room = std::min(kMaxHeaderBlockBytes, headerBudget_);
    size_t count = 0;
    size_t cost = 0;
    for (std::string_view& line : lines) {
        if (room == 0) break;
        if (line.size() > room) line = line.substr(0, room);
        room -= line.size();
        // Each line's end counts as the two bytes it took on the wire.
        cost += line.size() + 2;
        ++count;
    }
    lines.resize(count);
    headerBudget_ -= std::min(headerBudget_, cost);
}

int TKepPOP::RetrieveAll(TKepMsgList& List, bool HeadersOnly) {
    // A session closed by a refused STAT must not pass for an empty mailbox.
    if (!Connected || !SocketStream) throw EKepPOPError(kNotConnected);
    ReleaseMessages(List);
    // Only headers are remembered, and only where the server gives ids.
    const bool memory = HeadersOnly && OffersUidl();
    if (HeadersOnly) {
        seen_.Select(SeenAccountKey());
        if (!memory || MessageCount == 0) seen_.Clear();
    }
    if (MessageCount == 0) return 0;
    // One file for all the messages.
    SpoolHold spool(*this);
    struct Restore {
        TKepPOP& pop;
        ~Restore() {
            pop.headerBudget_ = SIZE_MAX;
            pop.remembering_ = false;
            // The room kept between messages goes with the retrieval.
            std::string().swap(pop.headerReply_);
            std::vector<std::string_view>().swap(pop.headerLines_);
            std::string().swap(pop.unfolded_);
        }
    } restore{*this};
    headerBudget_ = kMaxHeaderTextPerRetrieval;
    ListMailbox(HeadersOnly);
    // The messages already seen, in ascending number; the rest is fetched.
    std::vector<std::pair<uint32_t, const SeenMessages::Entry*>> seen;
    if (memory && listedIds_.Listed()) {
        seen_.KeepOnly(listedIds_.Entries());
        for (const auto& [number, uid] : listedIds_.Entries()) {
            if (number > MessageCount) break;
            const SeenMessages::Entry* entry = seen_.Find(uid);
            // A message remembered with fewer fields or without its lines is fetched again.
            if (entry != nullptr && (!KeepHeaderLines || entry->HasLines) &&
                (entry->Fields & HeaderFields) == HeaderFields)
                seen.emplace_back(number, entry);
        }
        remembering_ = true;
    } else if (memory) {
        seen_.Clear();
    }
    std::optional<HeaderWindow> window;
    if (HeadersOnly && Pipelining()) window.emplace(*this, seen);
    size_t nextSeen = 0;
    int count = 0;
    for (uint32_t n = 1; n <= MessageCount; ++n) {
        TKepMsg* msg;
        if (nextSeen < seen.size() && seen[nextSeen].first == n) {
            msg = RememberedMsg(n, *seen[nextSeen++].second);
        } else if (window) {
            msg = window->Receive(n);
        } else {
            msg = RetrieveMsg(n, HeadersOnly);
        }
        // A refused message has closed the session, the last one included:
        // the retrieval ends here rather than leave a hole in the list.
        if (msg == nullptr) throw EKepPOPError(kNotConnected);
        if (ProcessMessages) ProcessMessages();
        List.Add(msg);
        ++count;
    }
    // Every command has had its reply: anything more came unasked.
    RequireNothingUnasked();
    return count;
}

void TKepPOP::ReleaseMessages(TKepMsgList& List) {
    std::unordered_set<const TKepMsg*> listed;
    for (int i = 0; i < List.Count(); ++i) listed.insert(List.Items(i));
    List.Clear();
    std::erase_if(messages_, [&](const std::shared_ptr<TKepMsg>& m) { return listed.count(m.get()) != 0; });
}

}  // namespace moltbell
