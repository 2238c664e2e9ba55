#pragma once

// One IMAP account's part of a check, as an engine worker runs it: a session
// that reads the folders' counts and the listed messages' senders and
// subjects. Between checks the job remembers, per folder, its UIDVALIDITY and
// UIDNEXT and the messages it listed, so a check reads only what arrived
// since; a folder where listed mail was read or removed meanwhile is read
// afresh. Only the worker's thread touches the job.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imap/imap_session.h"
#include "platform/cancel_token.h"
#include "watch/pop_check_job.h"

namespace moltbell {

class TImapCheckJob {
public:
    explicit TImapCheckJob(TImapAccount account);
    TImapCheckJob(const TImapCheckJob&) = delete;
    TImapCheckJob& operator=(const TImapCheckJob&) = delete;

    // One check; the token cancels it from another thread.
    TPopCheckResult Run(const std::shared_ptr<CancelToken>& token);
    // The password of the next checks; only while no check runs.
    void SetPassword(const std::string& password) { account_.Password = password; }
    // The number of sessions the last Run opened (1, or 2 when a folder had
    // to be read afresh).
    int SessionsOfLastRun() const { return sessions_; }

private:
    struct Folder {
        TImapFolderState state;
        std::vector<TImapMessage> listed;  // oldest first
    };
    TImapCheckResult Check(const std::map<std::string, TImapFolderState>& remembered,
                           const std::shared_ptr<CancelToken>& token);
    std::vector<std::string> Merge(const TImapCheckResult& check);
    TPopCheckResult ResultOf(const TImapCheckResult& check) const;

    TImapAccount account_;
    std::map<std::string, Folder> folders_;
    int sessions_ = 0;
};

// The job of an engine slot for `account`, owning its memory.
std::function<TPopCheckResult(const std::shared_ptr<CancelToken>&)> MakeImapCheckJob(TImapAccount account);

}  // namespace moltbell
