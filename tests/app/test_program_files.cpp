// The real program started from a program folder whose language or skin
// files are no files: a link to /dev/zero once ended it at every start, a
// FIFO hung it. It must start, keep running and end cleanly on SIGTERM; and
// the copies that killed saves left are gone once it runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "child_process.h"
#include "support/temp_dir.h"

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;

struct Program {
    explicit Program(const TempDir& dir) : folder(dir / "program"), runtime(dir / "run"), tmp(dir / "tmp") {
        fs::create_directories(folder);
        fs::create_directories(tmp);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::copy_file(MOLTBELL_EXECUTABLE, folder / "moltbell");
        fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", folder / "Default",
                 fs::copy_options::recursive);
    }
    std::vector<std::string> Env() const {
        return {"XDG_RUNTIME_DIR=" + runtime.string(), "TMPDIR=" + tmp.string(), "QT_QPA_PLATFORM=offscreen"};
    }
    fs::path folder, runtime, tmp;
};

TEST(ProgramFiles, LanguageAndSkinFilesThatAreNoFilesLeaveTheProgramRunning) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* config;
    } cases[] = {
        {"language file linked to /dev/zero",
         [](const fs::path& p) {
             fs::create_directories(p / "[Language]");
             fs::create_symlink("/dev/zero", p / "[Language]/Zero.ini");
         },
         "Language=Zero"},
        {"language file that is a FIFO",
         [](const fs::path& p) {
             fs::create_directories(p / "[Language]");
             ASSERT_EQ(::mkfifo((p / "[Language]/Pipe.ini").c_str(), 0600), 0);
         },
         "Language=Pipe"},
        {"Skin.ini linked to /dev/zero",
         [](const fs::path& p) {
             fs::create_directories(p / "Zero");
             fs::create_symlink("/dev/zero", p / "Zero/Skin.ini");
         },
         "Folda=Zero"},
        {"skin files that are FIFOs",
         [](const fs::path& p) {
             fs::create_directories(p / "Pipe");
             ASSERT_EQ(::mkfifo((p / "Pipe/Skin.ini").c_str(), 0600), 0);
             ASSERT_EQ(::mkfifo((p / "Pipe/Empty.bmp").c_str(), 0600), 0);
         },
         "Folda=Pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Program program(dir);
        c.make(program.folder);
        dir.write("program/Moltbell.ini", std::string("[Config]\r\n") + c.config + "\r\n");
        dir.write("program/.Moltbell.ini.0123456789abcdef", "[Config]\r\n");
        ChildProcess widget({(program.folder / "moltbell").string()}, program.Env(),
                            (dir / "moltbell.log").string());
        // Long enough to have read every file; /dev/zero took about a second
        // to exhaust the memory.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_TRUE(widget.Running()) << readFile(dir / "moltbell.log");
        EXPECT_FALSE(fs::exists(program.folder / ".Moltbell.ini.0123456789abcdef"));
        widget.Signal(SIGTERM);
        ASSERT_TRUE(widget.Wait(20000)) << "SIGTERM did not end the program";
        EXPECT_TRUE(widget.exitedNormally()) << readFile(dir / "moltbell.log");
        EXPECT_EQ(widget.exitCode(), 0);
        EXPECT_EQ(readFile(program.folder / "Moltbell.ini"), std::string("[Config]\r\n") + c.config + "\r\n");
    }
}

}  // namespace
}  // namespace moltbell::test
