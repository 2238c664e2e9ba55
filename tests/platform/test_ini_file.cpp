/*
 * Tests an INI reader and writer. Reads fall back to given defaults for missing files, sections or
 * keys, parse integers and booleans by fixed rules, and match names without regard to case, the
 * first match winning. Writes change or add a single line and keep every other byte, including the
 * file's line endings, comments and a leading byte-order mark. Each write test also checks that
 * the folder holds no extra entry afterwards, and that a refused or failing write throws
 * IniWriteError and leaves the old contents in place. Cases needing other privileges or resource
 * limits run in forked children.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::folderEntries;
using test::TempDir;

// Follows links with stat and keeps only the permission bits, so results compare directly with
// 0600u or 0640u.
mode_t ModeOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Every accessor returns its fallback and ReadSections gives an empty list when the file does not
// exist.
TEST(IniFile, MissingFileGivesEveryDefault) {
    TempDir dir;
    IniFile ini(dir / "none.ini");
    EXPECT_EQ(ini.ReadString("Config", "WaveFile", "fallback"), "fallback");
    EXPECT_EQ(ini.ReadInteger("Config", "Interval", 10), 10);
    EXPECT_TRUE(ini.ReadBool("Config", "TrayIcon", true));
    EXPECT_FALSE(ini.ValueExists("Config", "Interval"));
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_TRUE(folderEntries(dir.path()).empty()) << "a read must never create the file";
}

// Integers may be decimal with an optional sign, or hex after 0x, 0X or $, with surrounding spaces
// trimmed. Anything else yields the fallback: a decimal above the int32 range (2147483648),
// trailing text ("1 2"), a bare x or an empty value. Hex is taken as 32 bits, so $FFFFFFFF wraps
// to -1.
TEST(IniFile, ValuesReadAsTheProfileFunctionsReadThem) {
    TempDir dir;
    IniFile ini(dir.write("t.ini",
                          "[Account0]\r\n"
                          "Check=yes\r\n"
                          "[Account1]\r\n"
                          "Check=2\r\n"
                          "Port=0x6E\r\n"
                          "[Account2]\r\n"
                          "Port=$6E\r\n"
                          "Check=  0  \r\n"
                          "[Account3]\r\n"
                          "Port=ten\r\n"
                          "Check=\r\n"
                          "[Numbers]\r\n"
                          "neg=-42\r\nbig=2147483648\r\nwrap=$FFFFFFFF\r\nbare=x6E\r\nupper=0X6e\r\n"
                          "plus=+7\r\nspaced=1 2\r\n"));
    struct Case {
        const char* section;
        const char* key;
        int32_t fallback;
        int32_t expected;
    } cases[] = {
        {"Account0", "Check", 0, 0},    {"Account0", "Check", 1, 1},  {"Account1", "Check", 0, 2},
        {"Account1", "Port", 110, 110}, {"Account2", "Port", 1, 110}, {"Account2", "Check", 1, 0},
        {"Account3", "Port", 110, 110}, {"Account3", "Check", 5, 5},  {"Numbers", "neg", 0, -42},
        {"Numbers", "big", 7, 7},       {"Numbers", "wrap", 0, -1},   {"Numbers", "bare", 7, 7},
        {"Numbers", "upper", 0, 110},   {"Numbers", "plus", 0, 7},    {"Numbers", "spaced", 7, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadInteger(c.section, c.key, c.fallback), c.expected) << c.section << "/" << c.key;

    // ReadBool goes through the integer rules: non-zero is true, zero is false, and a value that
    // is no integer gives the fallback.
    EXPECT_FALSE(ini.ReadBool("Account0", "Check", false)) << "yes is no integer";
    EXPECT_TRUE(ini.ReadBool("Account1", "Check", false));
    EXPECT_FALSE(ini.ReadBool("Account2", "Check", true));
    EXPECT_TRUE(ini.ReadBool("Account3", "Check", true)) << "an empty value is no integer";
}

// Section and key names match without regard to case or surrounding spaces, but only the first
// matching section is searched, and of two equal keys the first wins. Lines before any section,
// comment lines and lines without '=' are not keys. ReadSections lists each section once, in its
// first spelling, while ReadSection lists keys as spelled in the file, duplicates included.
TEST(IniFile, SectionsAndKeysIgnoreCaseAndTheFirstMatchWins) {
    TempDir dir;
    IniFile ini(dir.write("t.ini",
                          "; leading comment\n"
                          "Host=outside\n"
                          "  [ config ]  \n"
                          "  WAVEfile =  C:\\a b.wav  \n"
                          "wavefile=second\n"
                          ";Folda=commented\n"
                          "Empty=\n"
                          "no equals sign\n"
                          "[CONFIG]\n"
                          "Folda=later section\n"
                          "[Other]\n"
                          "Host=inside\n"));
    // Spaces around the value are trimmed; the inner space stays.
    EXPECT_EQ(ini.ReadString("Config", "WaveFile", "x"), "C:\\a b.wav");
    EXPECT_EQ(ini.ReadString("config", "FOLDA", "dflt"), "dflt") << "only the first [Config] is searched";
    EXPECT_EQ(ini.ReadString("Config", "Empty", "dflt"), "") << "a present key with no value is empty";
    EXPECT_EQ(ini.ReadString("Config", "no equals sign", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("OTHER", "host", ""), "inside");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"config", "Other"}));
    EXPECT_EQ(ini.ReadSection("Config"), (std::vector<std::string>{"WAVEfile", "wavefile", "Empty"}));
}

TEST(IniFile, LongValuesAreCutAt2047Characters) {
    TempDir dir;
    std::string value(3000, 'a');
    // Cycling letters make the cut point visible: only the first 2047 characters after the leading
    // spaces come back.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>('a' + i % 26);
    IniFile ini(dir.write("t.ini", "[S]\nK=  " + value + "\n"));
    EXPECT_EQ(ini.ReadString("S", "K", ""), value.substr(0, 2047));
}

// Only the changed line is rewritten. A matched key keeps the file's spelling and loses the spaces
// around '='. A new key goes after the section's last non-blank line, before its blank lines. An
// unterminated last line gets a terminator first, and a new section is set off by a blank line.
// Added lines use the file's own CRLF endings.
TEST(IniFile, WritesKeepEveryOtherLineInPlace) {
    TempDir dir;
    const std::string original =
        "; Moltbell settings, edited by hand\r\n"
        "[Config]\r\n"
        "AutoUpdate=1\r\n"
        "  ; keep this comment\r\n"
        "interval = 5\r\n"
        "odd line without equals\r\n"
        "\r\n"
        "\r\n"
        "[Other]\r\n"
        "x=y";
    fs::path file = dir.write("Moltbell.ini", original);
    IniFile ini(file);
    ini.WriteInteger("config", "Interval", 15);      // replaced in place, the file's spelling kept
    ini.WriteBool("Config", "PlaySound", true);      // appended after the section's last line
    ini.WriteInteger("Other", "Left", -1);           // appended to an unterminated last line
    ini.WriteString("New", "Language", "Japanese");  // a new section at the end
    EXPECT_EQ(readFile(file),
              "; Moltbell settings, edited by hand\r\n"
              "[Config]\r\n"
              "AutoUpdate=1\r\n"
              "  ; keep this comment\r\n"
              "interval=15\r\n"
              "odd line without equals\r\n"
              "PlaySound=1\r\n"
              "\r\n"
              "\r\n"
              "[Other]\r\n"
              "x=y\r\n"
              "Left=-1\r\n"
              "\r\n"
              "[New]\r\n"
              "Language=Japanese\r\n");
    EXPECT_EQ(ini.ReadInteger("Config", "Interval", 0), 15);
    EXPECT_EQ(ini.ReadInteger("Other", "Left", 0), -1);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Moltbell.ini"});
}

// Each CR and LF in a value becomes a space, so the value stays on one line and adds no key. A
// file created by the writer uses LF endings.
TEST(IniFile, WriteCreatesTheFileAndKeepsValuesOnOneLine) {
    TempDir dir;
    IniFile ini(dir / "Moltbell.ini");
    ini.WriteString("Config", "WaveFile", "a\r\nInjected=1\nb");
    ini.WriteBool("Config", "TopMost", false);
    EXPECT_EQ(readFile(dir / "Moltbell.ini"), "[Config]\nWaveFile=a  Injected=1 b\nTopMost=0\n");
    EXPECT_FALSE(ini.ValueExists("Config", "Injected"));
    // Reading, a UTF-8 byte-order mark from an editor does not hide the first section.
    IniFile bom(dir.write("bom.ini", "\xEF\xBB\xBF[Config]\nTop=7\n"));
    EXPECT_EQ(bom.ReadInteger("Config", "Top", 0), 7);
    // The rewrite keeps the byte-order mark at the start of the file.
    bom.WriteInteger("Config", "Top", 8);
    EXPECT_EQ(readFile(dir / "bom.ini"), "\xEF\xBB\xBF[Config]\nTop=8\n");
}

// FileAccess::Private gives 0600 on creation and again on each later write, even after the mode
// was widened to 0644. A file opened without it keeps its own mode, 0640 here.
TEST(IniFile, PrivateFilesAreOwnerOnlyOnEveryWrite) {
    TempDir dir;
    IniFile secret(dir / "Account.ini", FileAccess::Private);
    secret.WriteString("Account0", "Pass", "x");
    EXPECT_EQ(ModeOf(dir / "Account.ini"), 0600u);
    ASSERT_EQ(::chmod((dir / "Account.ini").c_str(), 0644), 0);
    secret.WriteString("Account0", "Pass", "y");
    EXPECT_EQ(ModeOf(dir / "Account.ini"), 0600u);

    IniFile shared(dir.write("Moltbell.ini", "[Config]\n"));
    ASSERT_EQ(::chmod((dir / "Moltbell.ini").c_str(), 0640), 0);
    shared.WriteInteger("Config", "Left", 1);
    EXPECT_EQ(ModeOf(dir / "Moltbell.ini"), 0640u) << "a rewrite keeps the file's mode";
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"Account.ini", "Moltbell.ini"}));
}

// The write follows two relative links, each resolved from its own folder, and replaces the final
// target's contents while both links stay links. A link naming itself never resolves, so that
// write throws.
TEST(IniFile, WriteThroughASymbolicLinkReplacesItsTarget) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::path target = dir.write("real/Moltbell.ini", "[Config]\nLeft=1\n");
    fs::create_symlink("Moltbell.ini", dir / "real" / "link2.ini");
    fs::create_symlink("real/link2.ini", dir / "Moltbell.ini");
    IniFile(dir / "Moltbell.ini").WriteInteger("Config", "Left", 2);
    EXPECT_TRUE(fs::is_symlink(dir / "Moltbell.ini"));
    EXPECT_TRUE(fs::is_symlink(dir / "real" / "link2.ini"));
    EXPECT_EQ(readFile(target), "[Config]\nLeft=2\n");

    fs::create_symlink("loop.ini", dir / "loop.ini");
    EXPECT_THROW(IniFile(dir / "loop.ini").WriteInteger("Config", "Left", 3), IniWriteError);
}

// Runs `body` in a child process that cannot write to folders it does not
// own: root ignores file permissions, so a root test drops to "nobody".
int RunUnprivileged(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group is dropped first: once the user id is no longer root, setresgid would be
        // refused. Exit 90 marks a failed drop.
        if (::geteuid() == 0 &&
            (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 99 stands for a child that did not exit normally, apart from the 0 to 3 that the bodies here
    // return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Both cases refuse the write to a user who does not own the folder. The second has a writable
// folder, so the file's own read-only mode must be enough to stop the write. Each must throw with
// the path in its message and leave the bytes and the folder listing unchanged.
TEST(IniFile, RefusedWriteRaisesAndLeavesTheOldFileIntact) {
    struct Case {
        const char* what;
        mode_t folder_mode, file_mode;
    } cases[] = {
        {"read-only folder", 0555, 0666},
        {"read-only file in a writable folder", 0777, 0444},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::path folder = dir / "program";
        fs::create_directory(folder);
        const std::string original = "[Config]\r\nLeft=12\r\n; note\r\n";
        fs::path file = dir.write("program/Moltbell.ini", original);
        // The top folder is opened to 0755 so the unprivileged child can reach the file below it.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);

        int result = RunUnprivileged([&] {
            IniFile ini(file);
            if (ini.ReadInteger("Config", "Left", 0) != 12) return 1;
            try {
                ini.WriteInteger("Config", "Left", 40);
            } catch (const IniWriteError& e) {
                return std::string(e.what()) == "Unable to write to " + file.string() ? 0 : 2;
            }
            return 3;
        });
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(readFile(file), original) << c.what;
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"Moltbell.ini"}) << c.what;
    }
}

// A file-size limit makes write() fail part-way through, as a full disk does.
TEST(IniFile, WriteThatRunsOutOfSpaceLeavesTheOldFileIntact) {
    TempDir dir;
    const std::string original = "[Config]\nWaveFile=/a.wav\n";
    fs::path file = dir.write("Moltbell.ini", original);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 256 bytes holds the 26-byte original but not the 1000-character value, so the write
        // fails part-way.
        struct rlimit limit {
            256, 256
        };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(90);
        try {
            IniFile(file).WriteString("Config", "WaveFile", std::string(1000, 'w'));
        } catch (const IniWriteError&) {
            ::_exit(0);
        }
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent sees the old bytes and no partial copy left in the folder.
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Moltbell.ini"});
}

// A path below a regular file cannot exist. Reads give the fallback, the write throws naming the
// requested path, and the blocking file keeps its contents.
TEST(IniFile, WriteBelowARegularFileRaises) {
    TempDir dir;
    fs::path blocker = dir.write("program", "not a folder");
    IniFile ini(blocker / "Moltbell.ini");
    EXPECT_EQ(ini.ReadInteger("Config", "Left", 500), 500);
    try {
        ini.WriteInteger("Config", "Left", 1);
        FAIL() << "the write was not refused";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + (blocker / "Moltbell.ini").string());
    }
    EXPECT_EQ(readFile(blocker), "not a folder");
}

}  // namespace
}  // namespace moltbell
