// Portable or installed: where the settings go and in which order skins and
// languages are looked up.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/xdg_folders.h"
#include "settings/program_folders.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace moltbell {
namespace {

using test::ScopedEnv;

// Keeps the setuid, setgid and sticky bits along with the permissions. A failed stat gives 0, so a
// folder that was never created cannot pass a 0700 check.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A skin folder with its Skin.ini naming where it is.
void MakeSkin(const fs::path& folder, const std::string& tag) {
    // A folder counts as a skin only when it contains Skin.ini. The tag only tells apart copies
    // that share a folder name.
    fs::create_directories(folder);
    std::ofstream(folder / "Skin.ini") << "[About]\nskinname=" << tag << "\n";
}

// Uses the same layout that LanguageFilePath produces: <data folder>/[Language]/<name>.ini.
void MakeLanguage(const fs::path& dataFolder, const std::string& name) {
    fs::create_directories(dataFolder / "[Language]");
    std::ofstream(dataFolder / "[Language]" / (name + ".ini")) << "[About]\nlanguage=" << name << "\n";
}

// Members are initialised in declaration order, so root_ exists before the paths built from it and
// before the environment variables that point into it. A nullptr value is the unset case, so the
// XDG home defaults under the temporary HOME apply.
class InstalledTest : public ::testing::Test {
protected:
    test::TempDir root_;
    fs::path home_ = root_ / "home";
    fs::path system_ = root_ / "usr-share";
    fs::path local_ = root_ / "usr-local-share";
    fs::path bin_ = root_ / "bin";
    ScopedEnv homeEnv_{"HOME", home_.c_str()};
    ScopedEnv config_{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv data_{"XDG_DATA_HOME", nullptr};
    // The local share folder is listed before the system one, so its data folder comes earlier in
    // ProgramFolders::Data.
    ScopedEnv dirs_{"XDG_DATA_DIRS", (local_.string() + ":" + system_.string()).c_str()};
};

// An unset, empty or relative value of either home variable gives the default under HOME.
// XDG_DATA_DIRS falls back to its default when unset or empty.
TEST(XdgFolders, UnsetEmptyOrRelativeValuesGiveTheDefaults) {
    ScopedEnv home("HOME", "/home/ann");
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        ScopedEnv config("XDG_CONFIG_HOME", value);
        ScopedEnv data("XDG_DATA_HOME", value);
        ScopedEnv dirs("XDG_DATA_DIRS", value);
        EXPECT_EQ(XdgConfigHome(), fs::path("/home/ann/.config"));
        EXPECT_EQ(XdgDataHome(), fs::path("/home/ann/.local/share"));
        std::vector<fs::path> expected = {"/usr/local/share/", "/usr/share/"};
        if (value != nullptr && *value != '\0') expected.clear();  // the one entry is relative: no entries
        EXPECT_EQ(XdgDataDirs(), expected) << (value ? value : "(unset)");
    }
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    // Empty and relative entries are dropped. The absolute entries keep their order and any
    // trailing slash.
    ScopedEnv dirs("XDG_DATA_DIRS", "/a::relative:/b/");
    EXPECT_EQ(XdgConfigHome(), fs::path("/cfg"));
    EXPECT_EQ(XdgDataDirs(), (std::vector<fs::path>{"/a", "/b/"}));
}

// Portable requires the folder to exist, to be writable and to contain Default. Portable mode then
// uses that one folder for settings, data and user data.
TEST(ProgramFolderRule, PortableOnlyWhereTheProgramFolderIsWritableAndHoldsDefault) {
    test::TempDir dir;
    fs::create_directory(dir / "with");
    fs::create_directory(dir / "with" / "Default");
    fs::create_directory(dir / "without");
    EXPECT_TRUE(ProgramFolders::Detect(dir / "with").Portable);
    EXPECT_FALSE(ProgramFolders::Detect(dir / "without").Portable);
    EXPECT_FALSE(ProgramFolders::Detect(dir / "missing").Portable);

    const ProgramFolders portable = ProgramFolders::Detect(dir / "with");
    EXPECT_EQ(portable.Settings, dir / "with");
    EXPECT_EQ(portable.Data, std::vector<fs::path>{dir / "with"});
    EXPECT_EQ(portable.UserData, dir / "with");

    // A folder the user cannot write is installed, whatever it holds
    // (asked as an ordinary user: root may write anywhere).
    if (getuid() != 0) return;
    // The parent folders were made with mode 0700 (see the end of this file). With 0755 the
    // unprivileged child can reach "with" and see Default, but cannot write to it.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(dir / "with", fs::perms(0755));
    // The child reports through its exit status, because a gtest assertion made in the child would
    // not reach the parent: 2 means dropping privileges failed, 1 means portable, 0 means
    // installed.
    pid_t child = fork();
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
        _exit(ProgramFolders::Detect(dir / "with").Portable ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a read-only program folder counted as portable";
}

TEST_F(InstalledTest, SettingsInConfigHomeDataLookedUpInOrder) {
    // The second argument to Detect is searched last, after the executable's own folder. The full
    // order is: user data home, the XDG_DATA_DIRS entries in order, bin_, then that folder.
    const ProgramFolders folders = ProgramFolders::Detect(bin_, root_ / "share-beside-bin");
    EXPECT_FALSE(folders.Portable);
    EXPECT_EQ(folders.Settings, home_ / ".config" / "moltbell");
    EXPECT_EQ(folders.UserData, home_ / ".local" / "share" / "moltbell");
    EXPECT_EQ(folders.Data, (std::vector<fs::path>{home_ / ".local/share/moltbell", local_ / "moltbell",
                                                   system_ / "moltbell", bin_, root_ / "share-beside-bin"}));

    // When both XDG home variables are set, settings and user data move there, and the user data
    // home stays first in the lookup order. InstalledFor skips the portable check that Detect
    // makes.
    ScopedEnv config("XDG_CONFIG_HOME", (root_ / "cfg").c_str());
    ScopedEnv data("XDG_DATA_HOME", (root_ / "data").c_str());
    const ProgramFolders moved = ProgramFolders::InstalledFor(bin_);
    EXPECT_EQ(moved.Settings, root_ / "cfg" / "moltbell");
    EXPECT_EQ(moved.UserData, root_ / "data" / "moltbell");
    EXPECT_EQ(moved.Data.front(), root_ / "data" / "moltbell");

    // The settings folder is made private on first use.
    ASSERT_TRUE(PrepareSettingsFolder(moved));
    // The missing parent cfg is created with mode 0700 as well, not only the program's own folder.
    EXPECT_EQ(ModeOf(root_ / "cfg"), 0700u);
    EXPECT_EQ(ModeOf(root_ / "cfg" / "moltbell"), 0700u);
}

// Skins are listed once per name across all data folders, even when several folders have one.
// Languages are listed once per name across folders, but a name is not collapsed within a single
// folder.
TEST_F(InstalledTest, UserSkinsAndLanguagesComeFirstAndAreListedOnce) {
    const fs::path user = home_ / ".local/share/moltbell";
    MakeSkin(system_ / "moltbell" / "Default", "system default");
    MakeSkin(system_ / "moltbell" / "Night", "system night");
    MakeSkin(user / "Night", "user night");
    MakeSkin(user / "Mine", "user mine");
    // Folders that hold no skin are not offered: one in a data folder, and
    // one beside the executable (/usr/bin has "X11").
    fs::create_directories(local_ / "moltbell" / "Empty");
    fs::create_directories(bin_ / "X11");
    MakeSkin(bin_ / "Beside", "beside the executable");
    MakeLanguage(system_ / "moltbell", "Japanese");
    MakeLanguage(user, "Klingon");
    MakeLanguage(user, "Japanese");  // hides the system's
    std::ofstream(user / "[Language]" / "Klingon.txt") << "";  // one folder's two entries stay two
    const ProgramFolders folders = ProgramFolders::InstalledFor(bin_);

    // The list is sorted by name. Empty and X11 have no Skin.ini and are left out. Beside is
    // offered because the executable's folder is one of the data folders.
    EXPECT_EQ(ListAllSkinNames(folders), (std::vector<std::string>{"Beside", "Default", "Mine", "Night"}));
    EXPECT_EQ(ListAllLanguageNames(folders), (std::vector<std::string>{"Japanese", "Klingon", "Klingon"}));

    struct Case {
        std::string stored;
        fs::path found;
    } cases[] = {
        {"Night", user / "Night"},           // the user's copy wins
        {"Mine", user / "Mine"},
        {"Default", system_ / "moltbell" / "Default"},
        {"Empty", system_ / "moltbell" / "Default"},  // no Skin.ini: Default
        {"Missing", system_ / "moltbell" / "Default"},
        {"../moltbell/Night", system_ / "moltbell" / "Default"},  // not a plain name
    };
    // Every result ends in a slash. A name that is missing, has no Skin.ini or contains a path
    // part resolves to the first Default found in lookup order.
    for (const Case& c : cases) EXPECT_EQ(FindSkinFolder(folders, c.stored), c.found.string() + "/") << c.stored;

    EXPECT_EQ(LanguageHome(folders, "Japanese"), user);
    EXPECT_EQ(LanguageHome(folders, "Klingon"), user);
    // Japanese exists in both the user and system folders, yet resolves to the user folder because
    // that folder is searched first.
    EXPECT_EQ(LanguageHome(folders, "English"), user);  // no file anywhere: built-in captions
}

// A skin made on Windows may spell its Skin.ini in any case; it is still a
// skin, found and offered.
TEST_F(InstalledTest, SkinIniInAnyCaseMakesASkin) {
    const fs::path shared = system_ / "moltbell";
    MakeSkin(shared / "Default", "default");
    const std::pair<const char*, const char*> skins[] = {
        {"Upper", "SKIN.INI"}, {"Lower", "skin.ini"}, {"Mixed", "Skin.INI"}};
    // Only the file name's letter case varies. A file named Skin.ini.txt (NoIni) does not count.
    for (auto [name, file] : skins) {
        fs::create_directories(shared / name);
        std::ofstream(shared / name / file) << "[About]\nskinname=" << name << "\n";
    }
    fs::create_directories(shared / "NoIni");
    std::ofstream(shared / "NoIni" / "Skin.ini.txt") << "";
    const ProgramFolders folders = ProgramFolders::InstalledFor(bin_);
    EXPECT_EQ(ListAllSkinNames(folders), (std::vector<std::string>{"Default", "Lower", "Mixed", "Upper"}));
    for (auto [name, file] : skins) EXPECT_EQ(FindSkinFolder(folders, name), (shared / name).string() + "/") << file;
    EXPECT_EQ(FindSkinFolder(folders, "NoIni"), (shared / "Default").string() + "/");
}

// A portable folder is the only data folder, so a missing skin falls back to its own Default.
TEST(PortableFolders, LookupStaysInTheProgramFolder) {
    test::TempDir dir;
    MakeSkin(dir / "Default", "default");
    MakeSkin(dir / "Blue", "blue");
    fs::create_directories(dir / "[Language]");
    const ProgramFolders folders = ProgramFolders::PortableIn(dir.path());
    EXPECT_EQ(FindSkinFolder(folders, "Blue"), (dir / "Blue").string() + "/");
    EXPECT_EQ(FindSkinFolder(folders, "Gone"), (dir / "Default").string() + "/");
    EXPECT_EQ(ListAllSkinNames(folders), (std::vector<std::string>{"Blue", "Default"}));
    EXPECT_TRUE(PrepareSettingsFolder(folders));
    EXPECT_EQ(ModeOf(dir.path()), 0700u);  // mkdtemp's mode: untouched
}

}  // namespace
}  // namespace moltbell
