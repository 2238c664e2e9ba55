// The runtime folder of the lock and the socket: $XDG_RUNTIME_DIR, or a
// private folder in the temporary folder that no other user can take over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace moltbell {
namespace {

constexpr uid_t kNobody = 65534;
using test::ScopedEnv;

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

uid_t OwnerOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// Runs `body` in a child process that has become the user "nobody" for good;
// the child's exit code is what `body` returns.
int AsNobody(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

class RuntimeDirTest : public ::testing::Test {
protected:
    test::TempDir tmp_;
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
    fs::path privateFolder_ = tmp_.path() / ("moltbell-" + std::to_string(getuid()));
};

TEST_F(RuntimeDirTest, XdgRuntimeDirWhenUsableElseThePrivateFolder) {
    test::TempDir runtime;  // mkdtemp: 0700, ours
    fs::create_directory(runtime / "open");
    fs::permissions(runtime / "open", fs::perms(0755));
    struct Case {
        const char* what;
        std::string value;
        bool usesIt;
    } cases[] = {
        {"a folder of ours, 0700", runtime.path().string(), true},
        {"the same with a trailing slash", runtime.path().string() + "/", true},
        {"empty", "", false},
        {"relative", "run/user", false},
        {"missing", (runtime / "missing").string(), false},
        {"open to others", (runtime / "open").string(), false},
    };
    for (const Case& c : cases) {
        ScopedEnv env("XDG_RUNTIME_DIR", c.value.c_str());
        EXPECT_EQ(UserRuntimeFolder(), c.usesIt ? runtime.path().string() : privateFolder_.string()) << c.what;
    }
    EXPECT_EQ(ModeOf(privateFolder_), 0700u);
    EXPECT_EQ(OwnerOf(privateFolder_), getuid());
    EXPECT_EQ(PrivateTempFolderPath(), privateFolder_.string());
}

TEST_F(RuntimeDirTest, OwnFolderOpenToOthersIsNarrowed) {
    fs::create_directory(privateFolder_);
    fs::permissions(privateFolder_, fs::perms(0777));
    EXPECT_EQ(UserRuntimeFolder(), privateFolder_.string());
    EXPECT_EQ(ModeOf(privateFolder_), 0700u);
    InstanceLock lock("Moltbell");
    EXPECT_EQ(lock.state(), InstanceLock::State::Acquired);
    EXPECT_EQ(lock.path(), (privateFolder_ / "Moltbell").string());
}

TEST_F(RuntimeDirTest, PlantedNamesAreRefusedAndLeftAlone) {
    test::TempDir elsewhere;
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere.path(), privateFolder_); }},
        {"a file", [&] { tmp_.write(privateFolder_.filename().string(), "x"); }},
        {"a folder of another user",
         [&] {
             fs::create_directory(privateFolder_);
             ASSERT_EQ(::chown(privateFolder_.c_str(), kNobody, kNobody), 0);
         }},
    };
    for (const Case& c : cases) {
        if (getuid() != 0 && std::string(c.what) == "a folder of another user") continue;
        c.plant();
        EXPECT_EQ(UserRuntimeFolder(), "") << c.what;
        InstanceLock lock("Moltbell");
        EXPECT_EQ(lock.state(), InstanceLock::State::Unavailable) << c.what;
        EXPECT_FALSE(fs::exists(elsewhere / "Moltbell")) << c.what;
        std::error_code ec;
        fs::remove_all(privateFolder_, ec);
    }
    EXPECT_EQ(ModeOf(elsewhere.path()), 0700u);
}

// Another user's traps, met by an ordinary user: root plants, "nobody" starts.
TEST_F(RuntimeDirTest, AnotherUsersPlantsNeverServeAsTheLock) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    fs::permissions(tmp_.path(), fs::perms(01777));
    const fs::path nobodyFolder = tmp_.path() / ("moltbell-" + std::to_string(kNobody));
    auto childLock = [] {
        InstanceLock lock("Moltbell");
        return static_cast<int>(lock.state());
    };

    // Root's own folder under nobody's name.
    fs::create_directory(nobodyFolder);
    fs::permissions(nobodyFolder, fs::perms(0777));
    EXPECT_EQ(AsNobody(childLock), static_cast<int>(InstanceLock::State::Unavailable));

    // Nobody's folder, with a link to root's file in place of the lock.
    const fs::path target = tmp_.write("roots-file", "keep");
    ASSERT_EQ(::chown(nobodyFolder.c_str(), kNobody, kNobody), 0);
    fs::permissions(nobodyFolder, fs::perms(0700));
    fs::create_symlink(target, nobodyFolder / "Moltbell");
    EXPECT_EQ(AsNobody(childLock), static_cast<int>(InstanceLock::State::Unavailable));
    EXPECT_EQ(test::readFile(target), "keep");

    // A file of root's as the lock file.
    fs::remove(nobodyFolder / "Moltbell");
    tmp_.write(("moltbell-" + std::to_string(kNobody) + "/Moltbell"), "");
    fs::permissions(nobodyFolder / "Moltbell", fs::perms(0666));
    EXPECT_EQ(AsNobody(childLock), static_cast<int>(InstanceLock::State::Unavailable));

    // Nothing planted: nobody makes its own folder and holds the lock.
    fs::remove_all(nobodyFolder);
    EXPECT_EQ(AsNobody(childLock), static_cast<int>(InstanceLock::State::Acquired));
    EXPECT_EQ(OwnerOf(nobodyFolder), kNobody);
    EXPECT_EQ(ModeOf(nobodyFolder), 0700u);
    EXPECT_EQ(OwnerOf(nobodyFolder / "Moltbell"), kNobody);
}

}  // namespace
}  // namespace moltbell
