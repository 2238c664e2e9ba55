#pragma once

// What the multi-line LIST and UIDL replies say about a mailbox (RFC 1939):
// each message's size and its unique id, by message number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moltbell {

// Listings keep at most this many messages; lines past it are read and
// dropped, so that a server cannot make the client hold more than that.
inline constexpr size_t kMaxListedMessages = 1u << 18;
// A unique id is 1 to 70 characters from 0x21 to 0x7E (RFC 1939, 7).
inline constexpr size_t kMaxUniqueIdLength = 70;

// The size of a message that no LIST reply gave.
inline constexpr int32_t kUnlistedSize = 100;

// "n size" of a LIST reply line: false when it is not two numbers, n from 1.
bool ParseListLine(std::string_view line, uint32_t& number, int32_t& size);
// "n uid" of a UIDL reply line: false when n is no number or the id breaks
// the rule above.
bool ParseUidlLine(std::string_view line, uint32_t& number, std::string_view& uid);

// The sizes of a multi-line LIST, for messages 1 to a count.
class ListedSizes {
public:
    // Forgets everything; `count` is the mailbox's message count.
    void Reset(uint32_t count);
    void Add(uint32_t number, int32_t size);
    bool Listed() const { return listed_; }
    void SetListed() { listed_ = true; }
    // The listed size, or `fallback` for a message the listing left out.
    int32_t SizeOf(uint32_t number, int32_t fallback) const;

private:
    std::vector<int32_t> sizes_;  // -1: not listed
    uint32_t count_ = 0;
    bool listed_ = false;
};

// The unique ids of a multi-line UIDL.
class ListedIds {
public:
    void Reset();
    void Add(uint32_t number, std::string_view uid);
    bool Listed() const { return listed_; }
    // Sorts what was added; called once the reply has ended.
    void Finish();
    // The id of message `number`, or empty.
    std::string_view IdOf(uint32_t number) const;
    const std::vector<std::pair<uint32_t, std::string>>& Entries() const { return ids_; }

private:
    std::vector<std::pair<uint32_t, std::string>> ids_;
    bool listed_ = false;
};

}  // namespace moltbell
