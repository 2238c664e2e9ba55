#pragma once

// What one check brought that is worth a desktop notification, measured
// against the checks before it: messages that arrived, accounts that began
// to fail and accounts that work again. For mail, the first check after
// start only sets the baseline (mail that waits at start is no news); an
// account that fails is announced from the first check on. A state that
// lasts is announced once, when it begins.

#include <cstdint>
#include <map>
#include <vector>

#include "app/account_poll.h"

namespace moltbell {

struct TCheckNews {
    // Messages that arrived since the account last answered.
    int32_t NewMessages = 0;
    // The highest-numbered of them, at most kNewestKept, account by account.
    std::vector<TMessageSummary> Arrived;
    std::vector<TAccountResult> StartedFailing;
    // OAuth2 accounts that began to need a new sign-in (announced so,
    // instead of among StartedFailing).
    std::vector<TAccountResult> SignInRequired;
    std::vector<TAccountResult> Recovered;

    bool Empty() const {
        return NewMessages == 0 && StartedFailing.empty() && SignInRequired.empty() && Recovered.empty();
    }
};

class TCheckHistory {
public:
    TCheckNews Record(const std::vector<TAccountResult>& results);
    // The account of a slot changed (other server or user): its next result
    // starts a new baseline.
    void Forget(int slot) { known_.erase(slot); }

private:
    struct Known {
        int32_t count = -1;  // when it last answered; -1: never
        bool failing = false;
        bool signInRequired = false;
    };
    std::map<int, Known> known_;
    bool first_ = true;
};

// "host (user): 3" or "host (user): Login Error", as the tooltip and the
// failure notifications name an account (program bytes).
std::string AccountStateLine(const TAccountResult& result);

}  // namespace moltbell
