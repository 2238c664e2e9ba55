#include "watch/imap_check_job.h"

#include <poll.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <set>
#include <utility>

namespace moltbell {

namespace {

TImapAccount Prepared(TImapAccount account, bool push, bool oauth) {
    account.KeepOpen = push;
    if (oauth) {
        // The token source gives each login its token; a password never goes.
        account.UseOAuth2 = true;
        account.Password.clear();
        account.AccessToken.clear();
    }
    return account;
}

// What a push update would tell the window: the outcome and the numbers.
std::string Summary(const TPopCheckResult& r) {
    std::string s =
        std::to_string(static_cast<int>(r.Outcome)) + '|' + std::to_string(r.Count) + '|' + r.Error;
    for (const auto& f : r.Folders)
        s += '|' + f.Name + ':' + std::to_string(f.Unseen) + ':' + std::to_string(f.Total) + ':' +
             std::to_string(f.UidNext) + ':' + std::to_string(f.UidValidity) + ':' + f.Error;
    return s;
}

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace

TImapCheckJob::TImapCheckJob(TImapAccount account, bool push, TImapRetryTimes retry)
    : TImapCheckJob(std::move(account), TOAuthAccount{}, push, retry) {}

TImapCheckJob::TImapCheckJob(TImapAccount account, TOAuthAccount oauth, bool push, TImapRetryTimes retry)
    : account_(Prepared(std::move(account), push, oauth.Enabled)),
      push_(push),
      retry_(retry),
      session_(account_) {
    if (oauth.Enabled) {
        tokens_ = std::make_unique<TOAuthTokenSource>(std::move(oauth));
        session_.SetAccessTokenSource(
            [this](std::string& token, std::string& error) { return FetchToken(token, error); });
    }
}

void TImapCheckJob::SetRefreshToken(std::string refreshToken) {
    if (tokens_) tokens_->SetRefreshToken(std::move(refreshToken));
}

// Asked by the session right before a new connection; an account that needs
// a new sign-in, or whose token cannot be had, fails without contacting its
// server.
bool TImapCheckJob::FetchToken(std::string& token, std::string& error) {
    switch (tokens_->AccessToken(token, error)) {
        case TTokenFetch::Ready:
            return true;
        case TTokenFetch::SignInRequired:
            signInRequired_ = true;
            error = kSignInRequired;
            return false;
        case TTokenFetch::Failed:
        case TTokenFetch::Cancelled:
            break;
    }
    return false;
}

// One session; an OAuth2 login whose token was refused is tried once more
// with a renewed token over a new connection, once a check.
TImapCheckResult TImapCheckJob::Check(const std::map<std::string, TImapFolderState>& remembered,
                                      const std::shared_ptr<CancelToken>& token) {
    ++sessions_;
    TImapCheckResult result = session_.Check(remembered, token);
    if (tokens_ && result.TokenRefused && tokens_->Refused()) {
        result = session_.Check(remembered, token);
        if (result.TokenRefused) tokens_->Refused();
    }
    return result;
}

TImapCheckJob::~TImapCheckJob() {
    if (!pendingRefresh_.empty()) OPENSSL_cleanse(pendingRefresh_.data(), pendingRefresh_.size());
}

TPopCheckResult TImapCheckJob::Run(const std::shared_ptr<CancelToken>& token) {
    TPopCheckResult result = RunCheck(token);
    // The window shows what this check found.
    failureShown_ = result.Outcome == TCheckOutcome::Failed;
    return Deliver(std::move(result));
}

// A result that reaches the window carries the refresh token the provider
// replaced since the last one that did, so that none is lost in a watch's
// reconnection whose result goes nowhere.
TPopCheckResult TImapCheckJob::Deliver(TPopCheckResult result) {
    result.NewRefreshToken = std::move(pendingRefresh_);
    pendingRefresh_.clear();
    return result;
}

TPopCheckResult TImapCheckJob::RunCheck(const std::shared_ptr<CancelToken>& token) {
    sessions_ = 0;
    signInRequired_ = false;
    if (tokens_) tokens_->BeginCheck(token.get());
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
    if (check.Outcome == TImapOutcome::Answered) idleAbsent_ = !session_.OffersIdle();
    // Nothing to watch over a server without IDLE: no connection is kept.
    if (idleAbsent_) session_.Close();
    TPopCheckResult result = ResultOf(check);
    if (tokens_) {
        std::string replaced = tokens_->TakeReplacedRefreshToken();
        if (!replaced.empty()) {
            if (!pendingRefresh_.empty()) OPENSSL_cleanse(pendingRefresh_.data(), pendingRefresh_.size());
            pendingRefresh_ = std::move(replaced);
        }
        result.SignInRequired = signInRequired_ && result.Outcome == TCheckOutcome::Failed;
    }
    lastSeen_ = Summary(result);
    return result;
}

bool TImapCheckJob::Rest(const std::shared_ptr<CancelToken>& token, int wakeFd,
                         std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + wait;
    while (true) {
        if (token && token->Cancelled()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return true;
        // Slices, so that a cancel (which reaches sockets, not this wait) is
        // seen; poll(2) passes over a descriptor of -1.
        pollfd p{wakeFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 200))) > 0 && (p.revents & POLLIN) != 0)
            return false;
    }
}

std::chrono::milliseconds TImapCheckJob::RetryWait() const {
    std::chrono::milliseconds wait = retry_.First;
    for (int i = 1; i < failures_ && wait < retry_.Longest; ++i) wait *= 2;
    return std::min(wait, retry_.Longest);
}

std::optional<TPopCheckResult> TImapCheckJob::Watch(const std::shared_ptr<CancelToken>& token, int wakeFd) {
    constexpr auto kForever = std::chrono::hours(24);
    while (true) {
        if ((token && token->Cancelled()) || Readable(wakeFd)) return std::nullopt;
        if (!push_ || idleAbsent_) {
            // Only the checks tell of this account.
            while (Rest(token, wakeFd, kForever)) {
            }
            return std::nullopt;
        }
        if (!session_.IsOpen()) {
            if (failures_ > 0 && !Rest(token, wakeFd, RetryWait())) return std::nullopt;
            const std::string before = lastSeen_;
            TPopCheckResult result = RunCheck(token);
            if (token && token->Cancelled()) return std::nullopt;
            if (result.SignInRequired) {
                // Nothing to try until a new sign-in, which a check brings.
                while (Rest(token, wakeFd, kForever)) {
                }
                return std::nullopt;
            }
            if (result.Outcome != TCheckOutcome::Answered) {
                ++failures_;
                // The connection was lost and cannot be had again: the
                // account's line says so now rather than at the next check.
                if (!failureShown_) {
                    failureShown_ = true;
                    return Deliver(std::move(result));
                }
                continue;
            }
            // Mail that came while the connection was down is told at once,
            // and so is an account that answers again after a failure.
            if (lastSeen_ != before || failureShown_) {
                failureShown_ = false;
                return Deliver(std::move(result));
            }
            continue;
        }
        TImapIdleResult idle = session_.Idle(wakeFd, token);
        if (idle.Confirmed) failures_ = 0;
        switch (idle.End) {
            case TImapIdleEnd::Changed: {
                TPopCheckResult result = RunCheck(token);
                if (token && token->Cancelled()) return std::nullopt;
                if (result.Outcome == TCheckOutcome::Answered) {
                    failureShown_ = false;
                    return Deliver(std::move(result));
                }
                ++failures_;
                continue;
            }
            case TImapIdleEnd::Woken:
                failures_ = 0;
                return std::nullopt;
            case TImapIdleEnd::Cancelled:
                return std::nullopt;
            case TImapIdleEnd::NotOffered:
                idleAbsent_ = true;
                session_.Close();
                continue;
            case TImapIdleEnd::Failed:
                ++failures_;
                continue;
        }
    }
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

TCheckEngine<TPopCheckResult>::TAccountWork MakeImapAccountWork(TImapAccount account, TOAuthAccount oauth,
                                                                bool push, TImapRetryTimes retry,
                                                                std::shared_ptr<TImapCheckJob>* shared) {
    auto job = std::make_shared<TImapCheckJob>(std::move(account), std::move(oauth), push, retry);
    if (shared) *shared = job;
    TCheckEngine<TPopCheckResult>::TAccountWork work;
    work.job = [job](const std::shared_ptr<CancelToken>& token) { return job->Run(token); };
    if (push) {
        work.watch = [job](const std::shared_ptr<CancelToken>& token, int wakeFd) {
            return job->Watch(token, wakeFd);
        };
    }
    return work;
}

std::function<TPopCheckResult(const std::shared_ptr<CancelToken>&)> MakeImapCheckJob(TImapAccount account) {
    auto job = std::make_shared<TImapCheckJob>(std::move(account));
    return [job](const std::shared_ptr<CancelToken>& token) { return job->Run(token); };
}

TCheckEngine<TPopCheckResult>::TAccountWork MakeImapAccountWork(TImapAccount account, bool push,
                                                                TImapRetryTimes retry,
                                                                std::function<void()>* reconnect) {
    std::shared_ptr<TImapCheckJob> job;
    auto work = MakeImapAccountWork(std::move(account), TOAuthAccount{}, push, retry, &job);
    if (reconnect) *reconnect = [job] { job->Reconnect(); };
    return work;
}

}  // namespace moltbell
