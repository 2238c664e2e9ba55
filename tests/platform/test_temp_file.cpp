/*
 * Tests the temporary-file helpers with TMPDIR aimed at a fresh folder, which the fixture restores
 * afterwards. MakeTempFileName only picks free names with a "kep" prefix in that folder, or in
 * /tmp when TMPDIR is unset or empty, and creates nothing. TempFile::Create opens a 0600 file
 * whose ownership moves with the object and which disappears when the last owner is destroyed.
 * TempFile::CreateUnlinked leaves no name behind at all. TempFileGuard removes an existing file at
 * scope exit unless Dismiss was called. A folder that cannot hold files surfaces as a
 * std::system_error that names that folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "platform/temp_file.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a fresh folder for the test and puts it back afterwards.
class TempFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // saved_ stays empty when TMPDIR was unset, so TearDown can tell "unset" from "set to
        // empty" and restore either one.
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            setenv("TMPDIR", saved_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    size_t FilesInFolder() const {
        // The number of entries directly in the test folder, used to prove that nothing was
        // created or left behind.
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
    }

    test::TempDir dir_;
    std::optional<std::string> saved_;
};

TEST_F(TempFileTest, NamesAreUniqueInTheFolderAndFree) {
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        fs::path name = MakeTempFileName();
        EXPECT_EQ(name.parent_path(), dir_.path());
        // rfind from position 0 matches only at the start, so this checks the "kep" prefix.
        EXPECT_EQ(name.filename().string().rfind("kep", 0), 0u) << name;
        EXPECT_FALSE(fs::exists(name)) << name;
        names.insert(name.string());
    }
    EXPECT_EQ(names.size(), 200u);
    // Asking for names creates no files.
    EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(TempFileTest, FolderDefaultsToTmp) {
    unsetenv("TMPDIR");
    EXPECT_EQ(TempFolder(), "/tmp");
    // An empty TMPDIR is treated like an unset one.
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(TempFolder(), "/tmp");
    // The /tmp fallback also decides where new names are placed.
    EXPECT_EQ(fs::path(MakeTempFileName()).parent_path(), "/tmp");
}

TEST_F(TempFileTest, CreateOpensAPrivateFileAndDeletesItAfterwards) {
    std::string name;
    {
        TempFile file = TempFile::Create();
        name = file.Name();
        EXPECT_EQ(fs::path(name).parent_path(), dir_.path());
        struct stat st {};
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        // Only the owner may read or write the file.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_GE(file.Descriptor(), 0);
        ASSERT_EQ(write(file.Descriptor(), "+OK\r\n", 5), 5);
        EXPECT_EQ(test::readFile(name), "+OK\r\n");

        TempFile moved = std::move(file);  // ownership moves; the file stays
        EXPECT_TRUE(fs::exists(name));
        // Close drops the descriptor but keeps the file; the name is removed only when the object
        // is destroyed.
        moved.Close();
        EXPECT_EQ(moved.Descriptor(), -1);
        EXPECT_TRUE(fs::exists(name));
    }
    // The moved-from object at the end of the scope must not remove anything a second time.
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(TempFileTest, AnUnlinkedFileIsUsedThroughItsDescriptorOnly) {
    TempFile file = TempFile::CreateUnlinked();
    EXPECT_TRUE(file.Name().empty());
    EXPECT_EQ(FilesInFolder(), 0u) << "nothing to leave behind if the process is killed";
    ASSERT_GE(file.Descriptor(), 0);
    ASSERT_EQ(pwrite(file.Descriptor(), "+OK\r\n", 5, 0), 5);
    char back[5] = {};
    ASSERT_EQ(pread(file.Descriptor(), back, 5, 0), 5);
    EXPECT_EQ(std::string(back, 5), "+OK\r\n");
    struct stat st {};
    ASSERT_EQ(fstat(file.Descriptor(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A link count of 0 shows the file has no name; its data lives only as long as the descriptor.
    EXPECT_EQ(st.st_nlink, 0u);
}

TEST_F(TempFileTest, CreatedNamesNeverClash) {
    std::set<std::string> names;
    std::vector<TempFile> files;
    for (int i = 0; i < 100; ++i) {
        files.push_back(TempFile::Create());
        names.insert(files.back().Name());
    }
    EXPECT_EQ(names.size(), 100u);
    EXPECT_EQ(FilesInFolder(), 100u);
    // Destroying each TempFile removes its file.
    files.clear();
    EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(TempFileTest, FolderThatCannotHoldFilesIsAClearError) {
    std::string missing = (dir_.path() / "gone").string();
    setenv("TMPDIR", missing.c_str(), 1);
    try {
        TempFile::Create();
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        // The error keeps the ENOENT from the failed open as well as the folder in its text.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    // The name service still answers, with a name nobody holds.
    fs::path name = MakeTempFileName();
    // Picking a name still works when the folder is missing, since nothing is created.
    EXPECT_EQ(name.parent_path(), missing);
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(TempFileTest, GuardDeletesOnScopeExitUnlessDismissed) {
    std::string kept;
    std::string dropped;
    {
        TempFileGuard first(dir_.write("one", "x").string());
        TempFileGuard second(dir_.write("two", "y").string());
        kept = first.Name();
        dropped = second.Name();
        first.Dismiss();
        TempFileGuard taken = std::move(second);
        // The moved-from guard is left without a name, so only `taken` removes "two".
        EXPECT_TRUE(second.Name().empty());
    }
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(dropped));
}

}  // namespace
}  // namespace moltbell
