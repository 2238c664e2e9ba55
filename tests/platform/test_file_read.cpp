// Files read whole: only regular files of bounded size, never blocking; the
// secrets file narrowed or refused; the leftovers of cut-short saves; the
// process that must not dump its memory.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/core_dumps.h"
#include "platform/file_read.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

namespace fs = std::filesystem;
using test::folderEntries;
using test::readFile;
using test::TempDir;

// A user id other than the test's own; files are given to it (only when running as root) so the
// code under test meets a file it does not own.
constexpr uid_t kNobody = 65534;

// Uses lstat, so a symbolic link reports itself rather than its target, and returns the whole
// st_mode, type bits included, so callers can test S_ISFIFO or mask with 07777 themselves.
mode_t ModeOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0);
    return st.st_mode;
}

// Each kind of path is built in one folder and read with a buffer that starts as "stale". A
// folder, a FIFO and a link to a device are refused, a link to a regular file is followed, and a
// dangling link or a path below a regular file counts as Missing.
TEST(FileRead, OnlyRegularFilesOfBoundedSizeAreRead) {
    TempDir dir;
    dir.write("small.ini", "[Config]\nLeft=1\n");
    // The bound is inclusive: exactly kMaxSmallFileBytes reads Ok, one byte more is Refused.
    dir.write("limit.ini", std::string(kMaxSmallFileBytes, 'x'));
    dir.write("big.ini", std::string(kMaxSmallFileBytes + 1, 'x'));
    fs::create_directory(dir / "folder.ini");
    // A FIFO opened for reading with no writer would block a plain open; the case below expects
    // Refused, so the read must get past the open without waiting.
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    fs::create_symlink("small.ini", dir / "link.ini");
    fs::create_symlink("nowhere.ini", dir / "dangling.ini");
    struct Case {
        const char* name;
        ReadStatus status;
        size_t size;
    } cases[] = {
        {"small.ini", ReadStatus::Ok, 16},
        {"link.ini", ReadStatus::Ok, 16},
        {"limit.ini", ReadStatus::Ok, kMaxSmallFileBytes},
        {"big.ini", ReadStatus::Refused, 0},
        {"folder.ini", ReadStatus::Refused, 0},
        {"fifo.ini", ReadStatus::Refused, 0},  // opened without a writer: no wait
        {"zero.ini", ReadStatus::Refused, 0},
        {"missing.ini", ReadStatus::Missing, 0},
        {"dangling.ini", ReadStatus::Missing, 0},
        {"small.ini/below", ReadStatus::Missing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every outcome other than Ok expects size 0, so the old bytes must be cleared, not kept.
        std::string bytes = "stale";
        EXPECT_EQ(ReadWholeFile(dir / c.name, bytes), c.status);
        EXPECT_EQ(bytes.size(), c.size);
    }
    std::string bytes;
    // The limit is a parameter: raising it by one lets the same oversize file through.
    EXPECT_EQ(ReadWholeFile(dir / "big.ini", bytes, kMaxSmallFileBytes + 1), ReadStatus::Ok);
}

// An unreadable settings file reads as absent (the fallback comes back), but a write to it is
// refused rather than replacing it. Afterwards the FIFO, the device link and the big file are
// still what they were, and no new entry has appeared beside them.
TEST(FileRead, WhatCannotBeReadIsNeverReplacedByASettingsFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    // "[Config]\n" adds 9 bytes, putting the file just over the limit; the size check below relies
    // on that.
    dir.write("big.ini", "[Config]\n" + std::string(kMaxSmallFileBytes, ';'));
    for (const char* name : {"fifo.ini", "zero.ini", "big.ini"}) {
        SCOPED_TRACE(name);
        IniFile ini(dir / name);
        EXPECT_EQ(ini.ReadInteger("Config", "Left", 500), 500);
        try {
            ini.WriteInteger("Config", "Left", 1);
            ADD_FAILURE() << "the write was not refused";
        } catch (const IniWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + (dir / name).string());
        }
    }
    EXPECT_TRUE(S_ISFIFO(ModeOf(dir / "fifo.ini")));
    EXPECT_EQ(fs::read_symlink(dir / "zero.ini"), "/dev/zero");
    EXPECT_EQ(fs::file_size(dir / "big.ini"), kMaxSmallFileBytes + 9);
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"big.ini", "fifo.ini", "zero.ini"}));
}

// In every case the bytes come back. privacy reports Private for an owner-only file, Narrowed when
// the file is ours and its group and other bits were cleared (0644 ends as 0600), and Exposed when
// another user's file is readable beyond its owner, whose mode is then left alone.
TEST(FileRead, SecretsFileOpenToOthersIsNarrowedWhenOursAndRefusedWhenNot) {
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        FilePrivacy privacy;
        mode_t after;
    } cases[] = {
        {"ours, owner only", 0600, ::geteuid(), FilePrivacy::Private, 0600},
        {"ours, read-only for us", 0400, ::geteuid(), FilePrivacy::Private, 0400},
        {"ours, readable by all", 0644, ::geteuid(), FilePrivacy::Narrowed, 0600},
        {"ours, group only", 0660, ::geteuid(), FilePrivacy::Narrowed, 0600},
        {"ours, writable by others", 0602, ::geteuid(), FilePrivacy::Narrowed, 0600},
        {"another user's, readable by all", 0644, kNobody, FilePrivacy::Exposed, 0644},
        {"another user's, owner only", 0600, kNobody, FilePrivacy::Private, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Giving the file to kNobody needs root. GTEST_SKIP ends the whole test, not one case, so
        // those cases sit last in the table.
        if (c.owner != ::geteuid() && ::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
        TempDir dir;
        fs::path file = dir.write("Account.ini", "[Account0]\nPass=secret\n");
        ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        std::string bytes;
        // privacy starts as Exposed, so a call that never set it fails every case that expects
        // something else.
        FilePrivacy privacy = FilePrivacy::Exposed;
        EXPECT_EQ(ReadSecretFile(file, bytes, privacy), ReadStatus::Ok);
        EXPECT_EQ(privacy, c.privacy);
        EXPECT_EQ(bytes, "[Account0]\nPass=secret\n");
        EXPECT_EQ(ModeOf(file) & 07777, c.after);
    }
}

// Given the real file, RemoveStaleReplacements deletes only regular files of ours named dot, file
// name, dot and exactly sixteen lowercase hex digits. The kept names break one rule each: fifteen
// or seventeen digits, uppercase, another base name, no leading dot, or a space among the digits.
TEST(FileRead, StaleCopiesOfCutShortSavesAreRemoved) {
    TempDir dir;
    dir.write("Account.ini", "[Account0]\n");
    const std::vector<std::string> stale = {".Account.ini.0123456789abcdef", ".Account.ini.ffffffffffffffff"};
    for (const std::string& name : stale) dir.write(name, "[Account0]\nPass=copy\n");
    // Names that only look alike, a link and a folder under a copy's name,
    // and another user's copy stay.
    const std::vector<std::string> kept = {".Account.ini.0123456789abcde",  ".Account.ini.0123456789ABCDEF",
                                           ".Account.ini.0123456789abcdefa", ".Moltbell.ini.0123456789abcdef",
                                           "Account.ini.0123456789abcdef",  ".Account.ini.012345678 abcdef"};
    for (const std::string& name : kept) dir.write(name, "x");
    // A link and a folder under a valid copy name stay, so entries are judged by type as well as
    // by name.
    fs::create_symlink("Account.ini", dir / ".Account.ini.1111111111111111");
    fs::create_directory(dir / ".Account.ini.2222222222222222");
    fs::path foreign = dir.write(".Account.ini.3333333333333333", "x");
    // Without root the copy cannot be given away, so it stays ours and is expected to be removed
    // with the others.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(foreign.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
    }

    RemoveStaleReplacements(dir / "Account.ini");

    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"Account.ini", ".Account.ini.1111111111111111", ".Account.ini.2222222222222222"});
    if (root) expected.push_back(".Account.ini.3333333333333333");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(dir.path()), expected);
    EXPECT_EQ(readFile(dir / "Account.ini"), "[Account0]\n");
}

// Runs in a forked child so the change stays in a process that ends here. The child's exit code
// tells which step failed: 2 if it did not start dumpable, 3 if ForbidCoreDumps reported failure,
// 4 if the flag did not change.
TEST(FileRead, TheProcessCanBeMadeNonDumpable) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) ::_exit(2);
        if (!ForbidCoreDumps()) ::_exit(3);
        ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace moltbell
