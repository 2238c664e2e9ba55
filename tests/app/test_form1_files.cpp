// Files from outside at start-up: language and skin files that are devices,
// FIFOs or too large, language names that lead out of the language folder,
// the leftovers of cut-short saves, and an Account.ini open to others.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "form1_fixture.h"
#include "platform/file_read.h"
#include "settings/password_scramble.h"
#include "settings/settings_files.h"
#include "support/pop3_script_server.h"

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;

// Fixture for start-ups that meet odd files: helpers plant FIFOs and symlinks under the test
// folder `dir`, and `MenuCaptions` shows whether a language file was applied.
class FilesTest : public Form1Test {
protected:
    // Reads the Check Email, Config and Exit captions of the started form in that order, so any
    // applied language entry for them shows up as a changed text.
    std::vector<std::string> MenuCaptions() const {
        std::vector<std::string> texts;
        for (QAction* item : {form->CheckMail1, form->Config1, form->Exit1}) texts.push_back(item->text().toStdString());
        return texts;
    }
    // Parent folders are made first because mkfifo does not create them; the assertion stops the
    // test if the FIFO cannot be made.
    void Fifo(const std::string& name) {
        fs::create_directories((dir / name).parent_path());
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    }
    // create_symlink throws on failure instead of returning a code, so a failed link ends the test
    // with an exception.
    void Link(const std::string& name, const std::string& target) {
        fs::create_directories((dir / name).parent_path());
        fs::create_symlink(target, dir / name);
    }
    // Captions when no language file is in use; later tests compare against this member.
    const std::vector<std::string> builtIn{"Check Email", "Config", "Exit"};
};

// Each of these once ended the program at every start (2 GB and
// std::bad_alloc for /dev/zero) or hung it (a FIFO). Now it starts with the
// built-in captions and artwork and keeps running.
TEST_F(FilesTest, LanguageAndSkinFilesThatAreNoFilesStartAndLeaveTheProgramRunning) {
    // The Default skin carries Led_X=7, so the final step can tell from LedX that this skin, not a
    // broken one, was loaded.
    dir.write("Default/Skin.ini", "[Config]\r\nLed_X=7\r\n[About]\r\nskinname=Stock\r\n");
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string config;
    } cases[] = {
        {"language file linked to /dev/zero", [&] { Link("[Language]/Zero.ini", "/dev/zero"); }, "Language=Zero"},
        {"language file that is a FIFO", [&] { Fifo("[Language]/Pipe.ini"); }, "Language=Pipe"},
        {"language file of 2 MiB",
         [&] { dir.write("[Language]/Big.ini", "[Menu]\r\nm01=Big\r\n" + std::string(2 << 20, ';')); }, "Language=Big"},
        {"Skin.ini linked to /dev/zero", [&] { Link("Zero/Skin.ini", "/dev/zero"); }, "Folda=Zero"},
        {"Skin.ini that is a FIFO", [&] { Fifo("Pipe/Skin.ini"); }, "Folda=Pipe"},
        {"skin pictures that are /dev/zero and a FIFO",
         [&] {
             // Here only the pictures are odd: Skin.ini is a normal file, while the bitmaps read
             // endless zeros, endless random bytes, or block on a FIFO with no writer.
             dir.write("Odd/Skin.ini", "[Config]\r\nLed_X=9\r\n");
             Link("Odd/Empty.bmp", "/dev/zero");
             Link("Odd/Led.bmp", "/dev/urandom");
             Fifo("Odd/Full.bmp");
         },
         "Folda=Odd"},
    };
    // All cases share one folder, so earlier files stay behind; each config line names only its
    // own entry, which keeps the cases apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // Test mode with value 5 gives a cheap way to prove the started program still reacts.
        WriteConfig(c.config + "\r\nTestMode=1\r\nTestModeValue=5\r\n");
        TForm1& f = Start();
        // This local default-built package shadows the member `builtIn`, which is why the caption
        // check spells out this->builtIn.
        const TSkinPackage builtIn;
        EXPECT_EQ(MenuCaptions(), this->builtIn);
        EXPECT_EQ(f.Skin.ImaEmpty, builtIn.ImaEmpty);
        EXPECT_EQ(f.Skin.ImaLED, builtIn.ImaLED);
        EXPECT_EQ(f.LastCount, 0);
        // Still running: test mode shows its count.
        f.TestMode1Click();
        EXPECT_EQ(f.LastCount, 5);
        EXPECT_TRUE(errors.empty());
    }
    // A skin whose Skin.ini is no file is no skin: the Default one shows.
    WriteConfig("Folda=Zero\r\n");
    // The expected folder ends in a slash, as SkinFolder keeps it.
    EXPECT_EQ(Start().SkinFolder, dir.path().string() + "/Default/");
    EXPECT_EQ(form->LedX, 7);
}

TEST_F(FilesTest, ALanguageNameIsAnEntryOfTheLanguageFolderOnly) {
    // The same file sits outside the language folder, in a subfolder of it and in another
    // temporary folder, so every tried name could reach a copy if it were followed.
    const std::string evil = "[Menu]\r\nm01=Pwned\r\nm05=Pwned\r\n";
    dir.write("Evil.ini", evil);
    dir.write("[Language]/sub/Evil.ini", evil);
    TempDir elsewhere;
    elsewhere.write("Evil.ini", evil);
    dir.write("[Language]/Good.ini", "[Menu]\r\nm07=Quit\r\n");
    const std::string absolute = (elsewhere.path() / "Evil").string();
    // "sub/Evil" names a real file inside the language folder and is still expected to be refused:
    // only direct entries count as language names.
    for (const std::string& name : {absolute, std::string("../Evil"), std::string("sub/Evil"), std::string(".."),
                                    std::string("./../Evil")}) {
        SCOPED_TRACE(name);
        WriteConfig("Language=" + name + "\r\n");
        Start();
        EXPECT_EQ(MenuCaptions(), builtIn);
    }
    // A plain name is read: m07 renames the third caption from Exit to Quit.
    WriteConfig("Language=Good\r\n");
    Start();
    EXPECT_EQ(MenuCaptions(), (std::vector<std::string>{"Check Email", "Config", "Quit"}));
}

TEST_F(FilesTest, StartUpRemovesTheCopiesThatKilledSavesLeft) {
    dir.write("Account.ini", "[Account0]\r\nCheck=0\r\n");
    dir.write(".Account.ini.0123456789abcdef", "[Account0]\r\nPass=full copy\r\n");
    // The ".keep" suffix does not match the pattern of the other two leftovers, so only it of the
    // dot files is expected to survive.
    dir.write(".Moltbell.ini.00000000deadbeef", "[Config]\r\n");
    dir.write(".Moltbell.ini.keep", "not one of ours");
    Start();
    // The dot file sorts before Account.ini; no Moltbell.ini is listed because none was written.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{".Moltbell.ini.keep", "Account.ini"}));
}

class AccountFilePrivacy : public FilesTest {
protected:
    // Group is left unchanged by passing -1 to chown; giving the file to one's own uid needs no
    // privilege, another uid needs root.
    void WriteAccount(mode_t mode, uid_t owner) {
        fs::path file = dir.write("Account.ini", "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=u\r\nPass=" +
                                                     StorePassword("p") + "\r\nPort=" + server.PortText() + "\r\n");
        ASSERT_EQ(::chown(file.c_str(), owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    }
    // Masks with 07777 so only permission bits, not the file type, are compared.
    mode_t Mode() const {
        struct stat st {};
        EXPECT_EQ(::stat((dir / "Account.ini").c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    Pop3ScriptServer server{20000};
};

TEST_F(AccountFilePrivacy, AFileOfOursOpenToOthersIsNarrowedBeforeItsPasswordsAreRead) {
    // The script expects the stored password "p" to arrive, so the check proves the passwords were
    // still read after the mode was narrowed.
    server.Send("+OK\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
    server.Expect("STAT").Send("+OK 0 0\r\n").Expect("LAST").Send("-ERR\r\n").Expect("QUIT").Send("+OK\r\n");
    server.Start();
    WriteAccount(0644, ::geteuid());
    WriteConfig("MailMSG=1\r\n");
    TForm1& f = Start();
    // Narrowed already by Start, before any check ran.
    EXPECT_EQ(Mode(), 0600u);
    f.CheckMail1Click();
    WaitForCheck(f);
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Mismatches().empty());
    // A header line followed by "-" is what an account with zero messages leaves.
    EXPECT_EQ(f.MailLines, (TMailLines{"[ 127.0.0.1 ]", "-"}));
}

TEST_F(AccountFilePrivacy, AnotherUsersFileOpenToOthersGivesNoPasswordsAndSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    server.Start();  // would record anything the program sent
    WriteAccount(0644, 65534);
    WriteConfig("MailMSG=1\r\n");
    TForm1& f = Start();
    // The password is withheld at load time, so the later check has nothing to send.
    EXPECT_EQ(f.Passwords[0], "");
    f.CheckMail1Click();
    WaitForCheck(f);
    EXPECT_EQ(f.MailLines, (TMailLines{"![ 127.0.0.1 ] = " + std::string(kExposedAccountFileError), "-"}));
    // The server started but must have received nothing, not even a greeting reply.
    EXPECT_TRUE(server.Received().empty());
    EXPECT_EQ(Mode(), 0644u) << "another user's file is left as it is";
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace moltbell::test
