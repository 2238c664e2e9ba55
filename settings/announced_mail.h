#pragma once

// Which IMAP messages have been announced already, kept in "State.ini" so
// that a restart neither repeats an announcement nor loses one. Per account
// slot and folder it holds the folder's UIDVALIDITY and the highest UID
// announced (or passed over: mail read elsewhere before a check saw it):
//
//   [Account0]
//   Account=alice@imap.example.org:993
//   Folder0=INBOX
//   UidValidity0=1700000000
//   Announced0=4711
//
// A slot whose account (user, host, port) changed starts afresh, as does a
// folder whose UIDVALIDITY changed. A folder seen for the first time
// announces nothing: it only sets where the next announcement starts. The
// file is rewritten atomically, and only when something changed; a file
// that cannot be read counts as empty, one that cannot be written keeps the
// memory for this run.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace moltbell {

inline constexpr const char* kStateFileName = "State.ini";

// A listed message of a folder.
struct TListedUid {
    std::string Folder;
    uint32_t Uid = 0;
};

// A folder as a check found it.
struct TFolderMark {
    std::string Folder;
    uint32_t UidValidity = 0;
    uint32_t UidNext = 0;  // 0: not known
};

class TAnnouncedMail {
public:
    explicit TAnnouncedMail(std::filesystem::path file);

    // The listed messages of slot `slot` (account key "user@host:port") that
    // are news: the indices into `listed` of those above their folder's
    // mark. The marks then move past every message listed and every UID
    // below the folder's UIDNEXT. Folders not in `folders` are forgotten.
    std::vector<size_t> Take(int slot, const std::string& account, const std::vector<TFolderMark>& folders,
                             const std::vector<TListedUid>& listed);
    // A slot no longer checked, or no longer IMAP.
    void Forget(int slot);
    // Writes the file if anything changed; false when it could not be.
    bool Save();

private:
    struct Mark {
        uint32_t uidValidity = 0;
        uint32_t announced = 0;
    };
    struct Slot {
        std::string account;
        std::map<std::string, Mark> folders;
    };
    void Load();

    std::filesystem::path file_;
    std::map<int, Slot> slots_;
    bool loaded_ = false;
    bool changed_ = false;
};

}  // namespace moltbell
