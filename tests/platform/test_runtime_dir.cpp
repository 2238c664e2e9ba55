// The runtime folder of the lock and the socket: $XDG_RUNTIME_DIR, or a
// private folder in the user's cache folder, named for the host, that no
// other user can take over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance_channel.h"
#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace moltbell {
namespace {

// The uid the test treats as the user "nobody"; the same number serves as its gid in AsNobody and
// in the chown calls.
constexpr uid_t kNobody = 65534;
using test::ScopedEnv;

// Only the permission bits, sticky bit included, are compared; lstat reports a symlink as itself,
// and 0 stands for "no such path".
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// lstat makes a planted link report its own owner, not its target's; (uid_t)-1 marks a missing
// path.
uid_t OwnerOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// The expected folder names are built from this, so they match the host the code under test sees.
std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back so the buffer stays NUL-terminated even if the host name fills it.
    gethostname(name, sizeof name - 1);
    return name;
}

// Runs `body` in a child process; the child's exit code is what `body`
// returns, 101 when it did not end normally.
int InChild(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit status, so 101 keeps that apart from any value `body`
    // returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// The same as the user "nobody", for good.
int AsNobody(const std::function<int()>& body) {
    return InChild([&] {
        // The group is dropped first: once the uid is "nobody", the process lacks the privilege to
        // change its gids. 100 tells a failed drop apart from the body's own results.
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) return 100;
        return body();
    });
}

class RuntimeDirTest : public ::testing::Test {
protected:
    test::TempDir tmp_;
    // Members are set up in declaration order, so TMPDIR points at tmp_ and XDG_RUNTIME_DIR is
    // unset before cache_ and the expected folder are computed.
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
    fs::path cache_ = tmp_.path() / "cache";
    // XDG_CACHE_HOME must follow cache_, whose path it is given.
    ScopedEnv cacheHome_{"XDG_CACHE_HOME", cache_.c_str()};
    // The fallback the code under test is expected to use: <cache>/moltbell/run-<host>.
    fs::path privateFolder_ = cache_ / "moltbell" / ("run-" + HostName());
};

TEST_F(RuntimeDirTest, XdgRuntimeDirWhenUsableElseThePrivateFolder) {
    test::TempDir runtime;  // mkdtemp: 0700, ours
    // A folder that others can read and search, used to check that a runtime folder open to others
    // is refused.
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
        // Each value that is not an absolute, existing folder of ours open to nobody else falls
        // back to the private folder below the cache.
        EXPECT_EQ(UserRuntimeFolder(), c.usesIt ? runtime.path().string() : privateFolder_.string()) << c.what;
    }
    // The cache folders were missing: all are made the user's alone.
    for (const fs::path& folder : {cache_, cache_ / "moltbell", privateFolder_}) {
        // The cache folder, the moltbell folder and the run folder are all expected as 0700 and
        // owned by the caller, so no other user can enter them.
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
        EXPECT_EQ(OwnerOf(folder), getuid()) << folder;
    }
    // The path of the fallback is reported even though XDG_RUNTIME_DIR, restored to unset, is not
    // consulted here.
    EXPECT_EQ(PrivateRuntimeFolderPath(), privateFolder_.string());
}

TEST_F(RuntimeDirTest, CacheFolderFromXdgCacheHomeElseHome) {
    const fs::path home = tmp_.path() / "home";
    ScopedEnv homeEnv("HOME", home.c_str());
    const std::string run = "moltbell/run-" + HostName();
    struct Case {
        const char* what;
        std::optional<std::string> cacheHome;
        fs::path folder;
    } cases[] = {
        {"XDG_CACHE_HOME", cache_.string(), cache_ / run},
        {"XDG_CACHE_HOME with a trailing slash", cache_.string() + "/", cache_ / run},
        {"unset", std::nullopt, home / ".cache" / run},
        {"empty", "", home / ".cache" / run},
        {"relative", "cache", home / ".cache" / run},
    };
    for (const Case& c : cases) {
        // A null value unsets the variable, which covers the "unset" case; empty and relative
        // values must be ignored like unset.
        ScopedEnv env("XDG_CACHE_HOME", c.cacheHome ? c.cacheHome->c_str() : nullptr);
        EXPECT_EQ(PrivateRuntimeFolderPath(), c.folder.string()) << c.what;
        EXPECT_EQ(UserRuntimeFolder(), c.folder.string()) << c.what;
        // Each chosen folder is created 0700 as a side effect of asking for it.
        EXPECT_EQ(ModeOf(c.folder), 0700u) << c.what;
    }
    // Intermediate folders made under HOME, here ~/.cache, are narrowed to 0700 as well.
    EXPECT_EQ(ModeOf(home / ".cache"), 0700u);
}

// Two machines sharing a home get two folders; a host name that is no safe
// file name is made one.
TEST_F(RuntimeDirTest, HostNameNamesTheFolder) {
    // sethostname needs root.
    if (getuid() != 0) GTEST_SKIP() << "needs root to name the host";
    struct Case {
        const char* host;
        const char* folder;
    } cases[] = {
        {"mail-box.example.org", "run-mail-box.example.org"},
        {"../up/and away", "run-.._up_and_away"},
    };
    for (const Case& c : cases) {
        int rc = InChild([&] {
            // The new UTS namespace keeps the changed host name inside the child; 77 tells the
            // test that namespaces or sethostname are not available. Slashes and spaces in
            // "../up/and away" become underscores and dots stay, giving "run-.._up_and_away".
            if (unshare(CLONE_NEWUTS) != 0 || sethostname(c.host, std::strlen(c.host)) != 0) return 77;
            return PrivateRuntimeFolderPath() == (cache_ / "moltbell" / c.folder).string() &&
                           UserRuntimeFolder() == (cache_ / "moltbell" / c.folder).string()
                       ? 0
                       : 1;
        });
        // The skip comes after the first case, so a run without namespaces stops there without
        // reporting a failure.
        if (rc == 77) GTEST_SKIP() << "no UTS namespace here";
        EXPECT_EQ(rc, 0) << c.host;
    }
    // The children share the parent's filesystem, so the folders they made remain afterwards, one
    // per host name.
    EXPECT_EQ(test::folderEntries(cache_ / "moltbell"),
              (std::vector<std::string>{"run-.._up_and_away", "run-mail-box.example.org"}));
}

TEST_F(RuntimeDirTest, OwnFolderOpenToOthersIsNarrowed) {
    fs::create_directories(privateFolder_);
    // Our own private folder, opened wide on purpose.
    fs::permissions(privateFolder_, fs::perms(0777));
    // The folder is still accepted because we own it; its mode is cut back to 0700 rather than
    // refused.
    EXPECT_EQ(UserRuntimeFolder(), privateFolder_.string());
    EXPECT_EQ(ModeOf(privateFolder_), 0700u);
    // The lock is then taken inside that narrowed folder.
    InstanceLock lock("Moltbell");
    EXPECT_EQ(lock.state(), InstanceLock::State::Acquired);
    EXPECT_EQ(lock.path(), (privateFolder_ / "Moltbell").string());
}

TEST_F(RuntimeDirTest, PlantedNamesAreRefusedAndLeftAlone) {
    test::TempDir elsewhere;
    fs::create_directories(privateFolder_.parent_path());
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere.path(), privateFolder_); }},
        {"a file", [&] { std::ofstream(privateFolder_) << "x"; }},
        {"a folder of another user",
         [&] {
             fs::create_directory(privateFolder_);
             ASSERT_EQ(::chown(privateFolder_.c_str(), kNobody, kNobody), 0);
         }},
    };
    for (const Case& c : cases) {
        // Only root can give a folder to another user, so that case is skipped otherwise.
        if (getuid() != 0 && std::string(c.what) == "a folder of another user") continue;
        c.plant();
        // An empty result means there is no usable runtime folder, and the lock then reports
        // Unavailable instead of using the planted path.
        EXPECT_EQ(UserRuntimeFolder(), "") << c.what;
        InstanceLock lock("Moltbell");
        EXPECT_EQ(lock.state(), InstanceLock::State::Unavailable) << c.what;
        // Nothing may be created through the link in the folder it points to.
        EXPECT_FALSE(fs::exists(elsewhere / "Moltbell")) << c.what;
        std::error_code ec;
        // Each case removes its plant so the next one starts from a free name; errors are ignored
        // because the plant may already be gone.
        fs::remove_all(privateFolder_, ec);
    }
    // The link target's mode is left as it was, not changed to 0700.
    EXPECT_EQ(ModeOf(elsewhere.path()), 0700u);
}

// Another user's traps, met by an ordinary user: root plants, "nobody" starts.
TEST_F(RuntimeDirTest, AnotherUsersPlantsNeverServeAsTheLock) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    // A sticky, world-writable folder like /tmp, where any user may create names.
    fs::permissions(tmp_.path(), fs::perms(01777));
    const fs::path nobodyCache = tmp_.path() / "nobody-cache";
    fs::create_directory(nobodyCache);
    // The cache folder belongs to nobody, so every refusal below is caused by the plant and not by
    // the cache folder.
    ASSERT_EQ(::chown(nobodyCache.c_str(), kNobody, kNobody), 0);
    fs::permissions(nobodyCache, fs::perms(0700));
    ScopedEnv cacheHome("XDG_CACHE_HOME", nobodyCache.c_str());
    const fs::path nobodyFolder = nobodyCache / "moltbell" / ("run-" + HostName());
    auto childLock = [] {
        InstanceLock lock("Moltbell");
        return static_cast<int>(lock.state());
    };

    // A folder of root's in the shared temporary folder under the name a
    // private folder there would have: it takes nothing away.
    fs::create_directory(tmp_.path() / ("moltbell-" + std::to_string(kNobody)));
    // The runtime folder comes from the cache, so this open folder of root's in the temporary
    // folder neither blocks nor replaces nobody's lock.
    fs::permissions(tmp_.path() / ("moltbell-" + std::to_string(kNobody)), fs::perms(0777));
    // Each AsNobody run gets a fresh process, so any lock it holds ends with it.
    EXPECT_EQ(AsNobody(childLock), static_cast<int>(InstanceLock::State::Acquired));
    EXPECT_EQ(OwnerOf(nobodyCache / "moltbell"), kNobody);
    EXPECT_EQ(OwnerOf(nobodyFolder), kNobody);
    EXPECT_EQ(ModeOf(nobodyFolder), 0700u);
    EXPECT_EQ(OwnerOf(nobodyFolder / "Moltbell"), kNobody);

    // Root's own folder in its place.
    fs::remove_all(nobodyFolder);
    fs::create_directory(nobodyFolder);
    fs::permissions(nobodyFolder, fs::perms(0777));
    // The right name and mode 0777 are not enough: a folder owned by root at nobody's path is
    // refused.
    EXPECT_EQ(AsNobody(childLock), static_cast<int>(InstanceLock::State::Unavailable));

    // Nobody's folder, with a link to root's file in place of the lock.
    const fs::path target = tmp_.write("roots-file", "keep");
    ASSERT_EQ(::chown(nobodyFolder.c_str(), kNobody, kNobody), 0);
    fs::permissions(nobodyFolder, fs::perms(0700));
    fs::create_symlink(target, nobodyFolder / "Moltbell");
    // The lock file is not opened through the link, and the test below confirms the target's
    // contents are unchanged.
    EXPECT_EQ(AsNobody(childLock), static_cast<int>(InstanceLock::State::Unavailable));
    EXPECT_EQ(test::readFile(target), "keep");

    // A file of root's as the lock file.
    fs::remove(nobodyFolder / "Moltbell");
    std::ofstream(nobodyFolder / "Moltbell") << "";
    fs::permissions(nobodyFolder / "Moltbell", fs::perms(0666));
    // A lock file of root's, even one anyone can write, is refused.
    EXPECT_EQ(AsNobody(childLock), static_cast<int>(InstanceLock::State::Unavailable));

    // Nothing planted: nobody makes its own folder and holds the lock.
    fs::remove_all(nobodyFolder);
    // With the path free, nobody creates its own folder and file and gets the lock.
    EXPECT_EQ(AsNobody(childLock), static_cast<int>(InstanceLock::State::Acquired));
    EXPECT_EQ(OwnerOf(nobodyFolder), kNobody);
}

// sockaddr_un holds 107 bytes of path: the socket goes up to that, and a
// longer path is named in the problem rather than cut.
TEST_F(RuntimeDirTest, SocketPathUpToTheSystemsLimit) {
    const std::string name = "/" + std::string(kInstanceSocketName);
    for (size_t length : {kMaxSocketPathLength, kMaxSocketPathLength + 1}) {
        // The final 1 is the slash between tmp_ and the new folder. With a 20-byte tmp_ path and a
        // 10-byte name, room is 107 - 10 - 20 - 1 = 76, so the socket path comes to exactly 107
        // bytes.
        const size_t room = length - name.size() - tmp_.path().string().size() - 1;
        const fs::path runtime = tmp_.path() / std::string(room, 'r');
        fs::create_directory(runtime);
        // Mode 0700 so the folder is accepted as XDG_RUNTIME_DIR.
        fs::permissions(runtime, fs::perms(0700));
        ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
        const std::string path = InstanceSocketPath();
        // The assertion checks the arithmetic above before anything else depends on the length.
        ASSERT_EQ(path.size(), length);
        InstanceListener listener;
        if (length == kMaxSocketPathLength) {
            EXPECT_EQ(InstanceSocketProblem(path), "");
            EXPECT_TRUE(listener.Listen(path));
            EXPECT_TRUE(fs::is_socket(path));
        } else {
            EXPECT_EQ(InstanceSocketProblem(path),
                      "the instance socket path is too long (108 bytes, at most 107): " + path);
            EXPECT_FALSE(listener.Listen(path));
            // A client asking on the overlong path fails the same way rather than reaching a
            // shortened one.
            EXPECT_FALSE(AskRunningInstance("status", 1000));
        }
    }
    // The empty path, which stands for no runtime folder, has its own message.
    EXPECT_EQ(InstanceSocketProblem(""), "no usable runtime folder");
}

}  // namespace
}  // namespace moltbell
