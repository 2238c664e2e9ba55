#pragma once

// The TOP commands of a retrieval sent ahead of their replies (RFC 2449
// PIPELINING): a window of commands in flight, bounded in number and bytes,
// and the replies read one after another in the order of the commands.
// Private to TKepPOP.

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "pop3/kep_pop.h"

namespace moltbell {

// The window of one RetrieveAll. Messages taken from the seen-message
// memory are skipped; without a listing of the sizes each message also gets
// its LIST n, sent with its TOP.
class TKepPOP::HeaderWindow {
public:
    using Seen = std::vector<std::pair<uint32_t, const SeenMessages::Entry*>>;

    HeaderWindow(TKepPOP& pop, const Seen& seen);
    // The message `number`, the next one to fetch: its OnBeforeRetrieve,
    // then its reply, read once the commands after it are on their way.
    TKepMsg* Receive(uint32_t number);

private:
    void Fill();

    TKepPOP& pop_;
    const Seen& seen_;
    const bool withList_;
    uint32_t next_ = 1;  // the next message whose commands go out
    size_t nextSeen_ = 0;
    std::deque<size_t> inFlight_;  // the bytes of each message's commands not yet answered
    size_t bytes_ = 0;
};

}  // namespace moltbell
