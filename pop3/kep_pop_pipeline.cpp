// The pipelined window of header retrievals.

#include "pop3/header_window.h"

#include <string>

#include "mime/kep_util.h"
#include "pop3/reply_reader.h"
#include "pop3/spool_hold.h"

namespace moltbell {

// Without a mailbox-wide LIST, each TOP goes out with its own LIST n ahead of it, and Receive
// reads both replies.
TKepPOP::HeaderWindow::HeaderWindow(TKepPOP& pop, const Seen& seen)
    : pop_(pop), seen_(seen), withList_(!pop.listedSizes_.Listed()) {}

// Replies are read in the order the commands went out, so calls must follow Fill's ascending
// numbers and skip the seen ones.
TKepMsg* TKepPOP::HeaderWindow::Receive(uint32_t number) {
    if (pop_.OnBeforeRetrieve) pop_.OnBeforeRetrieve(&pop_, number);
    // Refilled when half empty, so that the server always has work and the
    // commands go out in few writes.
    if (inFlight_.size() <= kPipelineCommands / 2 && bytes_ <= kPipelineBytes / 2) Fill();
    if (inFlight_.empty()) throw EKepPOPError("Not connected.");
    SpoolHold spool(pop_);
    int32_t size = pop_.listedSizes_.SizeOf(number, kUnlistedSize);
    if (withList_) {
        std::string chunk;
        pop_.ReadReply(chunk);
        // A refused LIST, or one without a second word, leaves the size unlisted.
        size = pop_.ErrorFlag ? kUnlistedSize : NthWordToInt(pop_.ReplyText, 2, kUnlistedSize);
    }
    // bytes_ and inFlight_ count only the commands still awaiting replies, and Fill's limits are
    // checked against them.
    bytes_ -= inFlight_.front();
    inFlight_.pop_front();
    return pop_.ReceiveMsg(number, true, size, spool);
}

void TKepPOP::HeaderWindow::Fill() {
    std::string commands;
    while (next_ <= pop_.MessageCount && inFlight_.size() < kPipelineCommands) {
        while (nextSeen_ < seen_.size() && seen_[nextSeen_].first < next_) ++nextSeen_;
        // A remembered message gets no command, and its number is skipped.
        if (nextSeen_ < seen_.size() && seen_[nextSeen_].first == next_) {
            ++next_;
            continue;
        }
        const std::string n = std::to_string(next_);
        std::string command = withList_ ? "LIST " + n + "\r\nTOP " + n + " 0\r\n" : "TOP " + n + " 0\r\n";
        // A command that would pass kPipelineBytes waits for a later Fill.
        if (bytes_ + command.size() > kPipelineBytes) break;
        commands += command;
        bytes_ += command.size();
        inFlight_.push_back(command.size());
        ++next_;
    }
    if (!commands.empty()) pop_.WriteCommands(commands);
}

}  // namespace moltbell
