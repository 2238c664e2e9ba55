#pragma once

// The headers a run of the program has already fetched, by account and
// unique id (UIDL, RFC 1939): a later check takes them from here instead of
// asking the server again. Each account's memory holds only what its
// mailbox listed last, so it never outgrows the mailbox.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mime/kep_msg.h"

namespace moltbell {

// Who a memory belongs to: a change of any part makes it another account.
struct TSeenAccountKey {
    std::string Host;
    int Port = 0;
    std::string User;
    int Security = 0;
    bool operator==(const TSeenAccountKey&) const = default;
};

// The header fields of a header-only message, copied into `to` (a message
// without body text or attachments).
void CopyHeaderMessage(const TKepMsg& from, TKepMsg& to);

class SeenMessages {
public:
    // How a message was fetched.
    struct Fetched {
        size_t HeaderBytes = 0;  // what the header block cost
        bool HasLines = false;   // the raw header lines were kept with it
        uint32_t Fields = 0;     // the header fields filled
    };
    struct Entry : Fetched {
        // The message as fetched, shared with the list it was fetched for.
        std::shared_ptr<const TKepMsg> Message;
    };

    // The memory of `key`, made empty when there was none.
    void Select(const TSeenAccountKey& key);
    // Keeps only the accounts in `keys`.
    void Retain(const std::vector<TSeenAccountKey>& keys);
    // Keeps, of the selected account, only the ids in `listed`.
    void KeepOnly(const std::vector<std::pair<uint32_t, std::string>>& listed);
    // Forgets the selected account's messages.
    void Clear();
    // The selected account's message under `uid`, or null.
    const Entry* Find(std::string_view uid) const;
    void Remember(std::string_view uid, std::shared_ptr<const TKepMsg> message, const Fetched& how);
    size_t Count() const { return current_ ? current_->size() : 0; }
    size_t AccountCount() const { return accounts_.size(); }

private:
    using Memory = std::unordered_map<std::string, Entry>;
    struct Account {
        TSeenAccountKey Key;
        Memory Messages;
    };
    std::vector<std::unique_ptr<Account>> accounts_;
    Memory* current_ = nullptr;
};

}  // namespace moltbell
