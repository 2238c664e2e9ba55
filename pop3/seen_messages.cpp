/*
 * Keeps one message memory per account key, each an unordered map from unique id to the fetched
 * message and how it was fetched. Select finds or makes an account and points current_ at its map.
 * KeepOnly, Clear, Find and Remember act on that map, and do nothing or give null before any
 * Select or after Retain drops the selected account. Accounts sit behind unique_ptr, so current_
 * stays valid while the vector grows or loses other accounts.
 */
#include "pop3/seen_messages.h"

#include <algorithm>
#include <unordered_set>

namespace moltbell {

// Assigns field by field, so any TKepMsg member not named here keeps whatever `to` already held.
void CopyHeaderMessage(const TKepMsg& from, TKepMsg& to) {
    to.Priority = from.Priority;
    to.UserName = from.UserName;
    to.JPName = from.JPName;
    to.From = from.From;
    to.Sender = from.Sender;
    to.MessageID = from.MessageID;
    to.InReplyTo = from.InReplyTo;
    to.ReturnPath = from.ReturnPath;
    to.ReplyTo = from.ReplyTo;
    to.SendTo = from.SendTo;
    to.CC = from.CC;
    to.BCC = from.BCC;
    to.Date = from.Date;
    to.Subject = from.Subject;
    to.DisplaySubject = from.DisplaySubject;
    to.DisplayFrom = from.DisplayFrom;
    to.Text = from.Text;
    to.ExtraHeaders = from.ExtraHeaders;
    to.ContentType = from.ContentType;
    to.TransferEncoding = from.TransferEncoding;
    to.HeaderLines = from.HeaderLines;
    to.CharSet = from.CharSet;
    to.Size = from.Size;
}

// A linear search by key; an unknown key gets a new empty account at the end, so selecting the
// same key again reuses its memory.
void SeenMessages::Select(const TSeenAccountKey& key) {
    for (const auto& account : accounts_) {
        if (account->Key == key) {
            current_ = &account->Messages;
            return;
        }
    }
    accounts_.push_back(std::make_unique<Account>(Account{key, {}}));
    current_ = &accounts_.back()->Messages;
}

void SeenMessages::Retain(const std::vector<TSeenAccountKey>& keys) {
    std::erase_if(accounts_, [&](const std::unique_ptr<Account>& account) {
        bool kept = std::find(keys.begin(), keys.end(), account->Key) != keys.end();
        // current_ is cleared before the account holding it is destroyed, so later calls do
        // nothing rather than reach a deleted map.
        if (!kept && current_ == &account->Messages) current_ = nullptr;
        return !kept;
    });
}

void SeenMessages::KeepOnly(const std::vector<std::pair<uint32_t, std::string>>& listed) {
    if (current_ == nullptr) return;
    // An empty memory (the first check) has nothing to forget; it gets the
    // room for what the mailbox lists at once.
    if (current_->empty()) {
        current_->reserve(listed.size());
        return;
    }
    // The set holds views into `listed`, which outlives it; the numbers in `listed` play no part.
    std::unordered_set<std::string_view> ids;
    ids.reserve(listed.size());
    for (const auto& entry : listed) ids.insert(entry.second);
    // Memory {a, b, c} with listed {b, c, d} keeps b and c; d comes in only through Remember.
    std::erase_if(*current_, [&](const auto& entry) { return ids.count(entry.first) == 0; });
}

void SeenMessages::Clear() {
    if (current_ != nullptr) current_->clear();
}

const SeenMessages::Entry* SeenMessages::Find(std::string_view uid) const {
    if (current_ == nullptr) return nullptr;
    auto found = current_->find(std::string(uid));
    return found == current_->end() ? nullptr : &found->second;
}

void SeenMessages::Remember(std::string_view uid, std::shared_ptr<const TKepMsg> message, const Fetched& how) {
    if (current_ == nullptr) return;
    // operator[] makes an empty entry for a new uid, so remembering a known uid overwrites its
    // fetch details and its message.
    Entry& entry = (*current_)[std::string(uid)];
    // Assigns only the Fetched base of the entry; Message is set on the next line.
    static_cast<Fetched&>(entry) = how;
    entry.Message = std::move(message);
}

}  // namespace moltbell
