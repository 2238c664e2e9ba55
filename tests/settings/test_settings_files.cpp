/*
 * Tests reading and writing Account.ini and Moltbell.ini in two views. The watcher view holds
 * typed numbers and reads only the account slots whose Check is on. The dialog view keeps numbers
 * as text and shows all eight slots. WriteDialogSettings writes both files, and
 * WriteWindowPosition edits only the position keys. Passwords are stored scrambled and read back
 * through the password_scramble functions. The error tests require that a bad number throws
 * IntegerConvertError before either file changes, and that a refused write throws IniWriteError
 * naming the file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "settings/password_scramble.h"
#include "settings/settings_files.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::folderEntries;
using test::TempDir;

// std::getline drops each '\n' and yields no empty entry after a final newline. A '\r' would stay
// on the line, so this suits only the LF files written here.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Covers the edge cases: a password with blanks around it and a "?" (stored as the 7 characters
// "s3cret?"), one with bytes above 127, one that is empty, an unchecked slot, port and interval
// "0", a negative test value and a 64-character pin. Slots 2 to 6 keep their defaults.
DialogSettings SampleDialog() {
    DialogSettings s;
    s.Accounts[0] = {true, "pop.example.com", "alice", "  s3cret? ", "110"};
    s.Accounts[1] = {false, "old.example.com", "bob", "x\x82\xa0y", "995"};
    s.Accounts[7] = {true, "127.0.0.1", "carol", "", "0"};
    s.Security[1] = {2, std::string(64, 'c')};
    s.Security[7] = {1, ""};
    s.AutoUpdate = true;
    s.Interval = "0";
    s.PlaySound = true;
    s.WaveFile = "/home/a/ding.wav";
    s.Object = "5";
    s.MailApp = "/usr/bin/thunderbird";
    s.Alpha = 60;
    s.TrayIcon = false;
    s.TopMost = true;
    s.Position = true;
    s.MailMSG = true;
    s.TestMode = true;
    s.TestModeValue = "-7";
    s.Notify = false;
    return s;
}

// ReadWatcherSettings fills in an existing object. Slot 3 keeps its port of 995 because an
// unchecked or absent slot's port is left untouched.
TEST(SettingsFiles, MissingFilesGiveEveryDefault) {
    TempDir dir;
    WatcherSettings w;
    w.Accounts[3].Port = 995;
    ReadWatcherSettings(dir.path(), w);
    EXPECT_EQ(w.Accounts[3].Port, 995) << "an unused slot keeps its port";
    EXPECT_EQ(w.Accounts[0].Host, "");
    EXPECT_FALSE(w.AutoUpdate);
    EXPECT_EQ(w.Interval, 10);
    EXPECT_EQ(w.WaveFile, "");
    EXPECT_FALSE(w.PlaySound);
    EXPECT_EQ(w.Object, 30);
    EXPECT_EQ(w.Alpha, 100);
    EXPECT_TRUE(w.TrayIcon);
    EXPECT_FALSE(w.TopMost || w.Position || w.MailMSG || w.TestMode);
    EXPECT_EQ(w.TestModeValue, 123);
    EXPECT_EQ(w.Left, 500);
    EXPECT_EQ(w.Top, 300);
    EXPECT_EQ(w.Folda, "Default");
    EXPECT_EQ(w.Language, "English");
    EXPECT_TRUE(w.Notify);

    DialogSettings d = ReadDialogSettings(dir.path());
    for (const DialogAccountRow& row : d.Accounts) {
        EXPECT_FALSE(row.Check);
        EXPECT_EQ(row.Host + row.User + row.Password, "");
        EXPECT_EQ(row.Port, "110");
    }
    EXPECT_EQ(d.Interval, "10");
    EXPECT_EQ(d.Object, "30");
    EXPECT_EQ(d.Alpha, 100);
    EXPECT_TRUE(d.TrayIcon);
    EXPECT_EQ(d.TestModeValue, "123");
    EXPECT_TRUE(d.Notify);
    EXPECT_TRUE(folderEntries(dir.path()).empty()) << "reading writes nothing";
}

// Section and key names match in any letter case. Check=2 counts as on, as the host of slot 3
// shows. A Port such as abc in a checked slot falls back to 110.
TEST(SettingsFiles, WatcherReadsOnlyCheckedSlots) {
    TempDir dir;
    dir.write("Account.ini",
              "[Account0]\r\nCheck=1\r\nHost=pop.a\r\nUser=u0\r\nPass=03J1N127L3JC43S5JA\r\nPort=0x6E\r\n"
              "[account1]\r\ncheck=0\r\nhost=pop.b\r\nuser=u1\r\nport=111\r\n"
              "[ACCOUNT2]\r\nCHECK=yes\r\nHOST=pop.c\r\n"
              "[Account3]\r\nCheck=2\r\nHost=pop.d\r\nPass=hunter2\r\nPort=abc\r\n"
              "[Account4]\r\nCheck=$1\r\nHost=pop.e\r\nPass=   \r\nPort=$6E\r\n");
    WatcherSettings w;
    w.Accounts[1] = {"stale", "stale", "stale", 42};
    ReadWatcherSettings(dir.path(), w);
    EXPECT_EQ(w.Accounts[0].Host, "pop.a");
    EXPECT_EQ(w.Accounts[0].User, "u0");
    EXPECT_EQ(w.Accounts[0].Password, "pw");
    EXPECT_EQ(w.Accounts[0].Port, 110);
    // Slot 1 is unchecked, so its text fields are cleared, while its preset port of 42 survives.
    EXPECT_EQ(w.Accounts[1].Host + w.Accounts[1].User + w.Accounts[1].Password, "");
    EXPECT_EQ(w.Accounts[1].Port, 42);
    EXPECT_EQ(w.Accounts[2].Host, "") << "a Check of yes is no integer: off";
    EXPECT_EQ(w.Accounts[3].Host, "pop.d");
    EXPECT_EQ(w.Accounts[3].Password, "") << "plain text in the file does not decode";
    EXPECT_EQ(w.Accounts[3].Port, 110);
    EXPECT_EQ(w.Accounts[4].Password, "");
    EXPECT_EQ(w.Accounts[4].Port, 110);

    // The dialog ignores Check when loading, so it can show and edit a disabled account. Its port
    // is kept as the file's text.
    DialogSettings d = ReadDialogSettings(dir.path());
    EXPECT_FALSE(d.Accounts[1].Check);
    EXPECT_EQ(d.Accounts[1].Host, "pop.b") << "the dialog shows an unused slot's data";
    EXPECT_EQ(d.Accounts[1].Port, "111");
    EXPECT_EQ(d.Accounts[0].Password, "pw");
}

TEST(SettingsFiles, DialogSaveWritesEveryKeyInOrder) {
    TempDir dir;
    WriteDialogSettings(dir.path(), SampleDialog(), "Blue", "Japanese");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"Account.ini", "Moltbell.ini"}));

    struct stat st {};
    ASSERT_EQ(::stat((dir / "Account.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<std::string> lines = Lines(readFile(dir / "Account.ini"));
    // Each section is a header plus six keys, which makes 7 lines. 8 sections give 56 lines, the 7
    // blank separators add 7, and slot 1's pin line adds 1, for 64 in total.
    ASSERT_EQ(lines.size(), 8u * 7 + 7 + 1) << "eight sections of six keys and one pin, a blank line between them";
    const char* keys[] = {"Check=", "Host=", "User=", "Pass=", "Port=", "Security="};
    for (int n = 0; n < 8; ++n) {
        // Sections after slot 1 are pushed down one line by its pin line. For example, slot 2's
        // header is at 2*8+1 = 17, and slot 7's header is at 57.
        size_t at = static_cast<size_t>(n) * 8 + (n > 1 ? 1 : 0);
        EXPECT_EQ(lines[at], "[Account" + std::to_string(n) + "]");
        for (size_t k = 0; k < 6; ++k)
            EXPECT_EQ(lines[at + 1 + k].rfind(keys[k], 0), 0u) << lines[at + 1 + k];
    }
    EXPECT_EQ(lines[1], "Check=1");
    EXPECT_EQ(lines[2], "Host=pop.example.com");
    // Trimmed to "s3cret?", the password pads to two five-character blocks plus a count digit,
    // which is 11 characters. Three stored characters each gives 3*11 = 33.
    EXPECT_EQ(lines[4].size(), 5 + 33u) << "\"s3cret?\" is 7 characters: 33 stored";
    EXPECT_EQ(lines[6], "Security=0");
    EXPECT_EQ(lines[9], "Check=0");
    EXPECT_EQ(lines[13], "Port=995");
    EXPECT_EQ(lines[14], "Security=2");
    EXPECT_EQ(lines[15], "CertSha256=" + std::string(64, 'c')) << "written right after Security";
    EXPECT_EQ(lines[7 * 8 + 1 + 4], "Pass=") << "an empty password is stored empty";
    EXPECT_EQ(lines[7 * 8 + 1 + 5], "Port=0");
    EXPECT_EQ(lines[7 * 8 + 1 + 6], "Security=1");

    // Moltbell.ini is written with LF line ends in this fixed key order. Folda and Language come
    // from the call's arguments, not from DialogSettings, and Left and Top are not written.
    EXPECT_EQ(readFile(dir / "Moltbell.ini"),
              "[Config]\nAutoUpdate=1\nInterval=0\nPlaySound=1\nWaveFile=/home/a/ding.wav\nObject=5\n"
              "MailApp=/usr/bin/thunderbird\nAlpha=60\nTrayIcon=0\nTopMost=1\nPosition=1\nMailMSG=1\n"
              "TestMode=1\nTestModeValue=-7\nFolda=Blue\nLanguage=Japanese\nNotify=0\nAutostart=0\nKeyring=0\n");
}

// A missing key is plain POP3 as before; a damaged one is never plain.
TEST(SettingsFiles, SecurityKeyReadsStrictly) {
    const struct {
        const char* line;
        int32_t expected;
    } cases[] = {{"", 0}, {"Security=0\n", 0}, {"Security=1\n", 1}, {"Security=2\n", 2}, {"Security=\n", 2},
                 {"Security=01\n", 2}, {"Security=3\n", 2}, {"Security=-1\n", 2}, {"Security= 1 \n", 1},
                 {"Security=none\n", 2}};
    // A missing Security key reads as 0. Only exactly 0, 1 or 2 is accepted, optionally surrounded
    // by blanks. Any other text, including "01", reads as 2. CertSha256 is read whatever the mode
    // is.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        dir.write("Account.ini", std::string("[Account0]\nCheck=1\nHost=h\nUser=u\nPort=995\n") + c.line +
                                     "CertSha256=" + std::string(64, 'a') + "\n");
        ::chmod((dir / "Account.ini").c_str(), 0600);
        WatcherSettings w;
        ReadWatcherSettings(dir.path(), w);
        EXPECT_EQ(w.Security[0].Mode, c.expected);
        EXPECT_EQ(w.Security[0].CertSha256, std::string(64, 'a'));
        EXPECT_EQ(ReadDialogSettings(dir.path()).Security[0].Mode, c.expected);
    }
}

// Saving and then loading keeps every slot's fields. The password loses its surrounding blanks,
// and bytes above 127 come back unchanged.
TEST(SettingsFiles, DialogSaveReadsBack) {
    TempDir dir;
    const DialogSettings saved = SampleDialog();
    WriteDialogSettings(dir.path(), saved, "Blue", "Japanese");
    DialogSettings d = ReadDialogSettings(dir.path());
    for (size_t n = 0; n < 8; ++n) {
        EXPECT_EQ(d.Accounts[n].Check, saved.Accounts[n].Check) << n;
        EXPECT_EQ(d.Accounts[n].Host, saved.Accounts[n].Host) << n;
        EXPECT_EQ(d.Accounts[n].User, saved.Accounts[n].User) << n;
        EXPECT_EQ(d.Accounts[n].Port, saved.Accounts[n].Port) << n;
    }
    EXPECT_EQ(d.Accounts[0].Password, "s3cret?");
    EXPECT_EQ(d.Accounts[1].Password, "x\x82\xa0y");
    EXPECT_EQ(d.Interval, "0");
    EXPECT_EQ(d.WaveFile, saved.WaveFile);
    EXPECT_EQ(d.Alpha, 60);
    EXPECT_FALSE(d.TrayIcon);
    EXPECT_EQ(d.TestModeValue, "-7");

    WatcherSettings w;
    ReadWatcherSettings(dir.path(), w);
    EXPECT_EQ(w.Accounts[0].Password, "s3cret?");
    EXPECT_EQ(w.Accounts[1].Host, "") << "saved with Check off";
    // A stored port of 0 is read as 0 and not replaced by 110, unlike a non-numeric port.
    EXPECT_EQ(w.Accounts[7].Port, 0);
    EXPECT_EQ(w.Interval, 0);
    EXPECT_EQ(w.Folda, "Blue");
    EXPECT_EQ(w.Language, "Japanese");
    EXPECT_FALSE(w.Notify);
    EXPECT_FALSE(d.Notify);
    EXPECT_EQ(w.Left, 500) << "the dialog does not write the position";
}

// Every number is converted before anything is written: a field that does
// not convert leaves both files exactly as they were, and the message names
// the first such field in the order of writing.
TEST(SettingsFiles, ABadNumberLeavesBothFilesAsTheyWere) {
    struct Case {
        const char* what;
        void (*spoil)(DialogSettings&);
        const char* message;
    } cases[] = {
        {"empty port", [](DialogSettings& s) { s.Accounts[2].Port = ""; }, "'' is not a valid integer value"},
        {"last port", [](DialogSettings& s) { s.Accounts[7].Port = "99999999999"; },
         "'99999999999' is not a valid integer value"},
        {"much-mail count", [](DialogSettings& s) { s.Object = "12a"; }, "'12a' is not a valid integer value"},
        {"test value, interval first", [](DialogSettings& s) { s.TestModeValue = "x"; s.Interval = "2147483648"; },
         "'2147483648' is not a valid integer value"},
    };
    // Each case runs twice, once with no files and once with existing files, and the existing
    // files must keep their exact bytes, CRLF included. In the last case, Interval is converted
    // before TestModeValue, so its text is the one the message names.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool filesBefore : {false, true}) {
            TempDir dir;
            if (filesBefore) {
                dir.write("Account.ini", "[Account0]\r\nHost=kept\r\n");
                dir.write("Moltbell.ini", "[Config]\r\nLeft=7\r\n");
            }
            DialogSettings s = SampleDialog();
            c.spoil(s);
            try {
                WriteDialogSettings(dir.path(), s, "Default", "English");
                FAIL() << "accepted";
            } catch (const IntegerConvertError& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
            if (filesBefore) {
                EXPECT_EQ(readFile(dir / "Account.ini"), "[Account0]\r\nHost=kept\r\n");
                EXPECT_EQ(readFile(dir / "Moltbell.ini"), "[Config]\r\nLeft=7\r\n");
            } else {
                EXPECT_TRUE(folderEntries(dir.path()).empty());
            }
        }
    }
}

TEST(SettingsFiles, DialogNumberConversion) {
    struct Case {
        const char* text;
        int64_t expected;  // -1000 stands for the conversion error
    } cases[] = {
        {"0", 0},
        {"110", 110},
        {"  42", 42},
        {"-5", -5},
        {"+5", 5},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648LL},
        {"2147483648", -1000},
        {"", -1000},
        {" ", -1000},
        {"-", -1000},
        {"$6E", -1000},
        {"0x6E", -1000},
        {"12 ", -1000},
        {"1.5", -1000},
    };
    // Leading blanks and a sign are accepted, trailing blanks are not, and only decimal text
    // within the 32-bit signed range converts.
    for (const Case& c : cases) {
        if (c.expected == -1000) {
            EXPECT_THROW(DialogTextToInteger(c.text), IntegerConvertError) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(DialogTextToInteger(c.text), c.expected) << '"' << c.text << '"';
        }
    }
}

TEST(SettingsFiles, WindowPositionKeepsTheRestOfTheFile) {
    TempDir dir;
    const std::string before = "; mine\r\n[Config]\r\nTop=1\r\nAlpha=60\r\n\r\n[Extra]\r\nk=v\r\n";
    dir.write("Moltbell.ini", before);
    // Top is replaced where it stands, and the missing Left is added at the end of [Config],
    // before its blank line. The comment line, the other section and the CRLF line ends stay as
    // they were, and no second file is left behind.
    WriteWindowPosition(dir.path(), -1, 2000);
    EXPECT_EQ(readFile(dir / "Moltbell.ini"),
              "; mine\r\n[Config]\r\nTop=2000\r\nAlpha=60\r\nLeft=-1\r\n\r\n[Extra]\r\nk=v\r\n");
    WatcherSettings w;
    ReadWatcherSettings(dir.path(), w);
    EXPECT_EQ(w.Left, -1);
    EXPECT_EQ(w.Top, 2000);
    EXPECT_EQ(w.Alpha, 60);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Moltbell.ini"});
}

TEST(SettingsFiles, RefusedWritesNameTheFile) {
    TempDir dir;
    // A plain file stands where the folder should be, so the settings file inside it cannot be
    // created. The message names the full path of Moltbell.ini, and the blocking file itself must
    // stay unchanged.
    fs::path blocker = dir.write("program", "a file where the program folder should be");
    try {
        WriteWindowPosition(blocker, 1, 2);
        FAIL() << "the write was not refused";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + (blocker / "Moltbell.ini").string());
    }
    EXPECT_THROW(WriteDialogSettings(blocker, SampleDialog(), "Default", "English"), IniWriteError);
    EXPECT_EQ(readFile(blocker), "a file where the program folder should be");
}

}  // namespace
}  // namespace moltbell
