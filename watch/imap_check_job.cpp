#include "watch/imap_check_job.h"

#include <algorithm>
#include <set>
#include <utility>

namespace moltbell {

TImapCheckJob::TImapCheckJob(TImapAccount account) : account_(std::move(account)) {}

TImapCheckResult TImapCheckJob::Check(const std::map<std::string, TImapFolderState>& remembered,
                                      const std::shared_ptr<CancelToken>& token) {
    ++sessions_;
    TImapSession session(account_);
    return session.Check(remembered, token);
}

TPopCheckResult TImapCheckJob::Run(const std::shared_ptr<CancelToken>& token) {
    sessions_ = 0;
    std::map<std::string, TImapFolderState> remembered;
    for (const auto& [name, folder] : folders_) remembered[name] = folder.state;
    TImapCheckResult check = Check(remembered, token);
    if (check.Outcome == TImapOutcome::Answered) {
        const std::vector<std::string> stale = Merge(check);
        if (!stale.empty()) {
            // Listed mail was read or removed there: those folders are read
            // in full, the others are not opened again.
            for (const std::string& name : stale) {
                remembered.erase(name);
                folders_.erase(name);
            }
            for (const auto& [name, folder] : folders_) remembered[name] = folder.state;
            TImapCheckResult again = Check(remembered, token);
            if (again.Outcome == TImapOutcome::Answered) {
                Merge(again);
                check = std::move(again);
            } else {
                // The counts of the first session stand; the folders read
                // afresh list nothing until the next check.
                for (const std::string& name : stale) folders_.erase(name);
            }
        }
    }
    return ResultOf(check);
}

// Takes a session's answer into the memory; gives the folders whose list
// no longer matches their count.
std::vector<std::string> TImapCheckJob::Merge(const TImapCheckResult& check) {
    std::vector<std::string> stale;
    std::map<std::string, Folder> kept;
    for (const TImapFolderResult& f : check.Folders) {
        if (!f.Error.empty()) continue;  // read afresh once it answers again
        Folder folder;
        auto known = folders_.find(f.Name);
        if (known != folders_.end() && known->second.state.UidValidity == f.UidValidity)
            folder.listed = std::move(known->second.listed);
        std::set<uint32_t> uids;
        for (const TImapMessage& m : folder.listed) uids.insert(m.Uid);
        for (const TImapMessage& m : check.Messages) {
            if (m.Folder == f.Name && uids.insert(m.Uid).second) folder.listed.push_back(m);
        }
        std::stable_sort(folder.listed.begin(), folder.listed.end(),
                         [](const TImapMessage& a, const TImapMessage& b) { return a.Uid < b.Uid; });
        // The newest are kept when the session read at most so many.
        if (folder.listed.size() > account_.MaxFetchPerFolder)
            folder.listed.erase(folder.listed.begin(), folder.listed.end() - static_cast<std::ptrdiff_t>(
                                                                                 account_.MaxFetchPerFolder));
        folder.state = {f.UidValidity, f.UidNext};
        const int32_t listedCount = account_.CountAll ? f.Total : f.Unseen;
        const size_t expected =
            std::min(static_cast<size_t>(std::max(listedCount, 0)), account_.MaxFetchPerFolder);
        if (folder.listed.size() != expected) stale.push_back(f.Name);
        kept[f.Name] = std::move(folder);
    }
    folders_ = std::move(kept);
    return stale;
}

TPopCheckResult TImapCheckJob::ResultOf(const TImapCheckResult& check) const {
    TPopCheckResult result;
    result.Imap = true;
    switch (check.Outcome) {
        case TImapOutcome::Answered:
            result.Outcome = TCheckOutcome::Answered;
            break;
        case TImapOutcome::Failed:
            result.Outcome = TCheckOutcome::Failed;
            break;
        case TImapOutcome::Cancelled:
            result.Outcome = TCheckOutcome::Cancelled;
            break;
    }
    result.Answered = check.Answered;
    result.Count = check.Count;
    result.Error = check.Error;
    result.SecurityFailed = check.SecurityFailed;
    result.Certificate = check.Certificate;
    result.Pinnable = check.Pinnable;
    if (!check.Answered) return result;
    for (const TImapFolderResult& f : check.Folders) {
        result.Folders.push_back({f.Name, f.Unseen, f.Total, f.UidValidity, f.UidNext, f.Error});
        auto known = folders_.find(f.Name);
        if (!f.Error.empty() || known == folders_.end()) continue;
        for (const TImapMessage& m : known->second.listed)
            result.Messages.push_back({m.From, m.Subject, m.Folder, m.Uid});
    }
    return result;
}

std::function<TPopCheckResult(const std::shared_ptr<CancelToken>&)> MakeImapCheckJob(TImapAccount account) {
    auto job = std::make_shared<TImapCheckJob>(std::move(account));
    return [job](const std::shared_ptr<CancelToken>& token) { return job->Run(token); };
}

}  // namespace moltbell
