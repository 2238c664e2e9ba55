#include "pop3/mailbox_listing.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace moltbell {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of `rest`, which loses it.
std::string_view NextWord(std::string_view& rest) {
    size_t start = 0;
    while (start < rest.size() && IsBlank(rest[start])) ++start;
    size_t end = start;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    std::string_view word = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return word;
}

template <typename Number>
bool ToNumber(std::string_view word, Number& value) {
    if (word.empty()) return false;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size();
}

bool IsUniqueIdChar(char c) { return c >= 0x21 && c <= 0x7e; }

}  // namespace

bool ParseListLine(std::string_view line, uint32_t& number, int32_t& size) {
    std::string_view rest = line;
    if (!ToNumber(NextWord(rest), number) || number == 0) return false;
    return ToNumber(NextWord(rest), size) && size >= 0;
}

bool ParseUidlLine(std::string_view line, uint32_t& number, std::string_view& uid) {
    std::string_view rest = line;
    if (!ToNumber(NextWord(rest), number) || number == 0) return false;
    // The id runs over printable characters; it must end at a blank or at
    // the end of the line, with nothing but blanks after it.
    size_t start = 0;
    while (start < rest.size() && IsBlank(rest[start])) ++start;
    size_t end = start;
    while (end < rest.size() && IsUniqueIdChar(rest[end])) ++end;
    uid = rest.substr(start, end - start);
    if (uid.empty() || uid.size() > kMaxUniqueIdLength) return false;
    for (; end < rest.size(); ++end)
        if (!IsBlank(rest[end])) return false;
    return true;
}

void ListedSizes::Reset(uint32_t count) {
    sizes_.clear();
    count_ = count;
    listed_ = false;
}

void ListedSizes::Add(uint32_t number, int32_t size) {
    if (number > count_ || number > kMaxListedMessages) return;
    if (sizes_.size() < number) sizes_.resize(number, -1);
    sizes_[number - 1] = size;
}

int32_t ListedSizes::SizeOf(uint32_t number, int32_t fallback) const {
    if (number == 0 || number > sizes_.size() || sizes_[number - 1] < 0) return fallback;
    return sizes_[number - 1];
}

void ListedIds::Reset() {
    ids_.clear();
    listed_ = false;
}

void ListedIds::Add(uint32_t number, std::string_view uid) {
    if (ids_.size() >= kMaxListedMessages) return;
    ids_.emplace_back(number, uid);
}

void ListedIds::Finish() {
    // Servers list in order; only a listing out of order is sorted.
    auto byNumber = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(ids_.begin(), ids_.end(), byNumber)) std::stable_sort(ids_.begin(), ids_.end(), byNumber);
    // A number listed twice has no id anyone can trust.
    std::vector<std::pair<uint32_t, std::string>> unique;
    unique.reserve(ids_.size());
    for (size_t i = 0; i < ids_.size(); ++i) {
        bool twice = (i > 0 && ids_[i - 1].first == ids_[i].first) ||
                     (i + 1 < ids_.size() && ids_[i + 1].first == ids_[i].first);
        if (!twice) unique.push_back(std::move(ids_[i]));
    }
    // Nor does an id given to two messages. In order of their hashes (ids
    // only compared where hashes tie), equal ids lie side by side.
    std::vector<std::pair<size_t, const std::string*>> keyed;
    keyed.reserve(unique.size());
    for (const auto& entry : unique) keyed.emplace_back(std::hash<std::string>{}(entry.second), &entry.second);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    std::vector<std::string> twice;  // copies: the entries move below
    for (size_t i = 1; i < keyed.size(); ++i)
        if (keyed[i].first == keyed[i - 1].first && *keyed[i].second == *keyed[i - 1].second) twice.push_back(*keyed[i].second);
    std::sort(twice.begin(), twice.end());
    ids_.clear();
    for (auto& entry : unique)
        if (!std::binary_search(twice.begin(), twice.end(), entry.second)) ids_.push_back(std::move(entry));
    listed_ = true;
}

std::string_view ListedIds::IdOf(uint32_t number) const {
    auto at = std::lower_bound(ids_.begin(), ids_.end(), number,
                               [](const auto& entry, uint32_t n) { return entry.first < n; });
    if (at == ids_.end() || at->first != number) return {};
    return at->second;
}

}  // namespace moltbell
