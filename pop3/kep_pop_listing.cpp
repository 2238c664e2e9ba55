// The listings of a mailbox: one multi-line LIST for every size, one
// multi-line UIDL for every unique id, instead of a command per message.

#include <string_view>

#include "pop3/kep_pop.h"
#include "pop3/reply_reader.h"

namespace moltbell {

// Reads the reply to LIST or UIDL, already sent; false when it was refused.
// Lines that do not parse are skipped: the message they name is then
// treated as unlisted. The reply fields are not touched.
bool TKepPOP::ReadListing(bool uidl) {
    std::string line = ReadReplyLine();
    if (ParseReplyStatus(line).Error) return false;
    uint64_t total = line.size();
    while (true) {
        std::string_view text = ReadReplyLineInPlace();
        total += text.size();
        if (total > kMaxMessageBytes) FailSession("Reply too long");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        if (text == ".") break;
        if (text.starts_with('.')) text.remove_prefix(1);
        uint32_t number = 0;
        if (uidl) {
            std::string_view uid;
            if (ParseUidlLine(text, number, uid)) listedIds_.Add(number, uid);
        } else {
            int32_t size = 0;
            if (ParseListLine(text, number, size)) listedSizes_.Add(number, size);
        }
    }
    if (uidl) {
        listedIds_.Finish();
    } else {
        listedSizes_.SetListed();
    }
    return true;
}

void TKepPOP::ReadListings(bool uidl) {
    ReadListing(false);
    if (uidl) ReadListing(true);
}

// Asks for what Stat has not asked for already: the sizes, and for a
// header-only retrieval the unique ids. A refused LIST leaves the sizes to
// a LIST n for each message; a refused UIDL leaves every header to be
// fetched.
void TKepPOP::ListMailbox(bool HeadersOnly) {
    if (listingsRead_) return;
    SendCommand("LIST\r\n");
    ReadListing(false);
    if (HeadersOnly && OffersUidl()) {
        SendCommand("UIDL\r\n");
        ReadListing(true);
    }
    listingsRead_ = true;
}

}  // namespace moltbell
