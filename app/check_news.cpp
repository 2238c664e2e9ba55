#include "app/check_news.h"

namespace moltbell {

TCheckNews TCheckHistory::Record(const std::vector<TAccountResult>& results) {
    TCheckNews news;
    std::map<int, Known> now;
    for (const TAccountResult& result : results) {
        auto before = known_.find(result.Slot);
        Known state = before != known_.end() ? before->second : Known{};
        const bool seen = before != known_.end();
        // A failure is news at once, also at the first check: a user who
        // starts the widget must learn that an account does not work.
        // An account that needs a new sign-in is told so once, also when it
        // was failing for another reason before.
        if (result.Failed && result.SignInRequired) {
            if (!state.signInRequired) news.SignInRequired.push_back(result);
        } else if (result.Failed && !state.failing) {
            news.StartedFailing.push_back(result);
        }
        if (!first_ && seen && !result.Failed && state.failing) news.Recovered.push_back(result);
        if (result.Answered) {
            if (result.News) {
                // Judged message by message, across restarts too.
                news.NewMessages += *result.News;
                for (const TMessageSummary& m : result.NewsNewest)
                    if (news.Arrived.size() < kNewestKept) news.Arrived.push_back(m);
            } else if (!first_ && state.count >= 0 && result.Count > state.count) {
                const int32_t arrived = result.Count - state.count;
                news.NewMessages += arrived;
                for (size_t i = 0; i < result.Newest.size() && i < size_t(arrived); ++i)
                    if (news.Arrived.size() < kNewestKept) news.Arrived.push_back(result.Newest[i]);
            }
            state.count = result.Count;
        }
        state.failing = result.Failed;
        state.signInRequired = result.Failed && result.SignInRequired;
        now[result.Slot] = state;
    }
    // Slots no longer polled are forgotten.
    known_ = std::move(now);
    first_ = false;
    return news;
}

std::string AccountStateLine(const TAccountResult& result) {
    std::string line = result.Host + " (" + result.User + "): ";
    if (!result.Failed) return line + std::to_string(result.Count);
    return line + result.Error;
}

}  // namespace moltbell
