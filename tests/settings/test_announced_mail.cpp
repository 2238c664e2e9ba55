// The memory of announced IMAP mail in "State.ini": news once, never twice,
// across restarts; a first look, a new UIDVALIDITY or another account in the
// slot announce nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "settings/announced_mail.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

const std::string kAlice = "alice@imap.example.org:993";

std::vector<TListedUid> Listed(const std::string& folder, const std::vector<uint32_t>& uids) {
    std::vector<TListedUid> listed;
    for (uint32_t uid : uids) listed.push_back({folder, uid});
    return listed;
}

TEST(AnnouncedMail, NewsOnceAcrossRestartsNeverTwice) {
    test::TempDir dir;
    const auto file = dir / "state" / "State.ini";
    struct Step {
        const char* what;
        bool restart;  // a new program reads the file first
        std::string account;
        uint32_t uidValidity;
        uint32_t uidNext;
        std::vector<uint32_t> listed;
        std::vector<size_t> news;  // indices into listed
    };
    const Step steps[] = {
        {"the first look sets the mark", false, kAlice, 5, 4, {1, 3}, {}},
        {"nothing new", false, kAlice, 5, 4, {1, 3}, {}},
        {"two arrived while the program was not running", true, kAlice, 5, 7, {1, 3, 4, 6}, {2, 3}},
        {"never twice, also after a restart", true, kAlice, 5, 7, {1, 3, 4, 6}, {}},
        // UID 7 arrived and was read elsewhere; 8 is unseen: only 8 is news.
        {"mail read elsewhere is passed over", false, kAlice, 5, 9, {1, 8}, {1}},
        {"a new UIDVALIDITY starts afresh", false, kAlice, 6, 3, {1, 2}, {}},
        {"after which news comes again", true, kAlice, 6, 4, {1, 2, 3}, {2}},
        {"another account in the slot starts afresh",
         false,
         "bob@imap.example.org:993",
         6,
         5,
         {1, 2, 3, 4},
         {}},
    };
    auto memory = std::make_unique<TAnnouncedMail>(file);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.restart) memory = std::make_unique<TAnnouncedMail>(file);
        EXPECT_EQ(memory->Take(2, step.account, {{"INBOX", step.uidValidity, step.uidNext}},
                               Listed("INBOX", step.listed)),
                  step.news);
        ASSERT_TRUE(memory->Save());
    }
    IniFile ini(file);
    EXPECT_EQ(ini.ReadString("Account2", "Account", ""), "bob@imap.example.org:993");
    EXPECT_EQ(ini.ReadString("Account2", "Folder0", ""), "INBOX");
    EXPECT_EQ(ini.ReadString("Account2", "Announced0", ""), "4");
}

// Folders apart: each has its own mark; one that failed this time keeps its
// own; one no longer listed is forgotten, and so is a slot.
TEST(AnnouncedMail, FoldersKeepTheirOwnMarks) {
    test::TempDir dir;
    const auto file = dir / "State.ini";
    TAnnouncedMail memory(file);
    const std::string work =
        "Arbeit/Entw\xC3\xBC"
        "rfe";
    memory.Take(0, kAlice, {{"INBOX", 1, 10}, {work, 2, 5}}, {});
    // INBOX failed this time (no UIDVALIDITY known): its mark stays.
    std::vector<TListedUid> listed = Listed(work, {5, 6});
    EXPECT_EQ(memory.Take(0, kAlice, {{"INBOX", 0, 0}, {work, 2, 7}}, listed), (std::vector<size_t>{0, 1}));
    listed = Listed("INBOX", {10});
    EXPECT_EQ(memory.Take(0, kAlice, {{"INBOX", 1, 11}, {work, 2, 7}}, listed), (std::vector<size_t>{0}));
    ASSERT_TRUE(memory.Save());
    TAnnouncedMail again(file);
    EXPECT_EQ(again.Take(0, kAlice, {{work, 2, 7}}, Listed(work, {5, 6})), std::vector<size_t>{});
    again.Forget(0);
    ASSERT_TRUE(again.Save());
    EXPECT_TRUE(IniFile(file).ReadString("Account0", "Account", "").empty());
    // Forgotten: the folder comes back as a first look.
    TAnnouncedMail fresh(file);
    EXPECT_EQ(fresh.Take(0, kAlice, {{"INBOX", 1, 12}}, Listed("INBOX", {11})), std::vector<size_t>{});
}

// A state file that cannot be written keeps the memory for this run; one
// that holds nonsense counts as empty.
TEST(AnnouncedMail, AnUnwritableOrBrokenFileCostsNoAnnouncement) {
    test::TempDir dir;
    dir.write("blocker", "a file where the folder should be");
    TAnnouncedMail memory(dir / "blocker" / "State.ini");
    memory.Take(0, kAlice, {{"INBOX", 1, 3}}, {});
    EXPECT_FALSE(memory.Save());
    EXPECT_EQ(memory.Take(0, kAlice, {{"INBOX", 1, 4}}, Listed("INBOX", {3})), std::vector<size_t>{0});
    dir.write("State.ini",
              "[Account0]\r\nAccount=" + kAlice + "\r\nFolder0=INBOX\r\nUidValidity0=x\r\nAnnounced0=-5\r\n");
    TAnnouncedMail broken(dir / "State.ini");
    EXPECT_EQ(broken.Take(0, kAlice, {{"INBOX", 1, 4}}, Listed("INBOX", {3})), std::vector<size_t>{});
}

}  // namespace
}  // namespace moltbell
