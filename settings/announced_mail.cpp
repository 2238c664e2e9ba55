/*
 * Keeps, per account slot and IMAP folder, the UIDVALIDITY and the highest UID announced. The
 * marks are loaded from the state file on the first Take or Forget, and Save rewrites the whole
 * file. Take checks a folder's listed UIDs against its mark and returns the new ones, and Forget
 * drops a slot. Both set changed_, so slots_ always holds the file's contents before Save replaces
 * them.
 */
#include "settings/announced_mail.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/ini_document.h"
#include "platform/xdg_folders.h"

namespace moltbell {

namespace {

constexpr int kSlots = 8;
// This caps the folders per slot both on reading and on writing; Save numbers the FolderN keys
// from 0 without gaps, which Load needs because it stops at the first missing one.
constexpr int kMaxFoldersKept = 256;

std::string SectionOf(int slot) {
    return "Account" + std::to_string(slot);
}

// The whole text as a decimal UID, else 0: an empty text, trailing characters such as "12a", a
// sign or a value above 4294967295 each give 0, which callers treat as unknown.
uint32_t ToUid(const std::string& text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

TAnnouncedMail::TAnnouncedMail(std::filesystem::path file) : file_(std::move(file)) {}

void TAnnouncedMail::Load() {
    // This is set before reading, so a missing or unreadable file is not tried again and the state
    // starts empty.
    if (loaded_) return;
    loaded_ = true;
    std::string bytes;
    if (ReadWholeFile(file_, bytes) != ReadStatus::Ok) return;
    const IniDocument ini = IniDocument::Parse(bytes);
    for (int slot = 0; slot < kSlots; ++slot) {
        const std::string section = SectionOf(slot);
        Slot state;
        state.account = ini.ReadString(section, "Account", "");
        if (state.account.empty()) continue;
        for (int n = 0; n < kMaxFoldersKept; ++n) {
            const std::string i = std::to_string(n);
            std::string folder;
            if (!ini.Find(section, "Folder" + i, folder)) break;
            const uint32_t validity = ToUid(ini.ReadString(section, "UidValidity" + i, ""));
            // A folder without a readable UIDVALIDITY is dropped, but the numbers after it are
            // still read.
            if (validity == 0) continue;
            state.folders[folder] = {validity, ToUid(ini.ReadString(section, "Announced" + i, ""))};
        }
        slots_[slot] = std::move(state);
    }
}

std::vector<size_t> TAnnouncedMail::Take(int slot, const std::string& account,
                                         const std::vector<TFolderMark>& folders,
                                         const std::vector<TListedUid>& listed) {
    Load();
    Slot& state = slots_[slot];
    // Another user, host or port in this slot discards all its marks, so each folder of the new
    // account counts as first seen.
    if (state.account != account) {
        state = Slot{account, {}};
        changed_ = true;
    }
    std::vector<size_t> news;
    std::map<std::string, Mark> now;
    for (const TFolderMark& folder : folders) {
        if (folder.UidValidity == 0) continue;  // not read this time: kept as it was
        auto known = state.folders.find(folder.Folder);
        // A folder seen for the first time, or one with a new UIDVALIDITY, starts from 0 and
        // announces nothing this time.
        const bool first = known == state.folders.end() || known->second.uidValidity != folder.UidValidity;
        Mark mark = first ? Mark{folder.UidValidity, 0} : known->second;
        uint32_t highest = mark.announced;
        for (size_t i = 0; i < listed.size(); ++i) {
            if (listed[i].Folder != folder.Folder) continue;
            if (!first && listed[i].Uid > mark.announced) news.push_back(i);
            highest = std::max(highest, listed[i].Uid);
        }
        // Example: with mark 4711, listed UIDs 4710 and 4712 and UIDNEXT 4720, the index of 4712
        // is news and the mark becomes 4719, so unlisted UIDs below UIDNEXT are passed over.
        if (folder.UidNext > 0) highest = std::max(highest, folder.UidNext - 1);
        mark.announced = highest;
        if (first || known->second.announced != mark.announced) changed_ = true;
        now[folder.Folder] = mark;
    }
    // A folder that failed this time keeps its mark.
    for (const TFolderMark& folder : folders) {
        if (folder.UidValidity != 0) continue;
        auto known = state.folders.find(folder.Folder);
        if (known != state.folders.end()) now[folder.Folder] = known->second;
    }
    // Folders missing from `folders` are not carried into `now`, so a different count means that
    // one was dropped.
    if (now.size() != state.folders.size()) changed_ = true;
    state.folders = std::move(now);
    std::sort(news.begin(), news.end());
    return news;
}

void TAnnouncedMail::Forget(int slot) {
    Load();
    // Load runs first because Save rewrites the file from slots_ alone.
    if (slots_.erase(slot) > 0) changed_ = true;
}

bool TAnnouncedMail::Save() {
    if (!changed_) return true;
    IniDocument ini;
    for (const auto& [slot, state] : slots_) {
        const std::string section = SectionOf(slot);
        ini.Set(section, "Account", state.account);
        int n = 0;
        for (const auto& [folder, mark] : state.folders) {
            if (n == kMaxFoldersKept) break;
            const std::string i = std::to_string(n++);
            ini.Set(section, "Folder" + i, folder);
            ini.Set(section, "UidValidity" + i, std::to_string(mark.uidValidity));
            ini.Set(section, "Announced" + i, std::to_string(mark.announced));
        }
    }
    // On failure changed_ stays set, so the next Save tries again.
    if (!MakeUserFolders(file_.parent_path())) return false;
    if (!ReplaceFileAtomically(file_, ini.Serialize(), FileAccess::Private)) return false;
    changed_ = false;
    return true;
}

}  // namespace moltbell
