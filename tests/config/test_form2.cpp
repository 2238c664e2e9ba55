// The configuration dialog's flows, driven as a user would: real widgets on
// the offscreen platform, real settings files in a temporary program folder.

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "config/link_label.h"
#include "settings/password_scramble.h"
#include "settings/settings_files.h"
#include "form2_fixture.h"
#include "platform/ini_file.h"

namespace moltbell::test {
namespace {

// Two account sections with CRLF line ends. WriteSettings fills in the first one's %PASS% marker.
// The second section is unticked and has an empty password. Slots 2 to 7 have no section at all,
// so the dialog has to supply its own values for them.
const char kAccounts[] =
    "[Account0]\r\nCheck=1\r\nHost=pop.example.org\r\nUser=alice\r\nPass=%PASS%\r\nPort=110\r\n"
    "[Account1]\r\nCheck=0\r\nHost=mail.example.net\r\nUser=bob\r\nPass=\r\nPort=995\r\n";
// Main settings whose values differ from the defaults checked in the no-files test. For example,
// Interval=0 and Object=25 stand where those defaults are 10 and 30, so the first test can tell
// read values from defaults.
const char kMain[] =
    "[Config]\r\nAutoUpdate=1\r\nInterval=0\r\nWaveFile=/sounds/new.wav\r\nPlaySound=1\r\nObject=25\r\n"
    "MailApp=/usr/bin/mailer\r\nAlpha=60\r\nTrayIcon=1\r\nTopMost=0\r\nPosition=1\r\nMailMSG=1\r\n"
    "TestMode=0\r\nTestModeValue=7\r\nLeft=120\r\nTop=80\r\nFolda=Default\r\nLanguage=English\r\n";

// Each test gets its own DialogHost and so its own temporary program folder. Tests that loop over
// cases reuse that folder and rewrite or remove the files for each case.
class Form2Test : public ::testing::Test {
protected:
    // Settings files with a stored password for row 1.
    void WriteSettings(const std::string& password = "s3cret pw") {
        std::string accounts = kAccounts;
        // Six is the length of "%PASS%". The password goes through StorePassword, so the file
        // holds its stored form rather than the plain text.
        accounts.replace(accounts.find("%PASS%"), 6, StorePassword(password));
        host.folder.write("Account.ini", accounts);
        host.folder.write("Moltbell.ini", kMain);
    }
    // Builds a new IniFile on each call, so each read sees what the dialog last wrote to disk.
    IniFile Accounts() const { return IniFile(host.folder / "Account.ini"); }
    IniFile Main() const { return IniFile(host.folder / "Moltbell.ini"); }

    DialogHost host;
};

TEST_F(Form2Test, FillsEveryControlFromTheSettingsFiles) {
    WriteSettings();
    RunDialog(host, [](TForm2& d) {
        EXPECT_TRUE(d.CheckBox[0]->isChecked());
        EXPECT_EQ(d.EditHost[0]->text(), "pop.example.org");
        EXPECT_EQ(d.EditUser[0]->text(), "alice");
        EXPECT_EQ(d.EditPort[0]->text(), "110");
        // The password itself never reaches the screen: one "?" marks it.
        EXPECT_EQ(d.EditPass[0]->text(), " ");
        EXPECT_EQ(d.EditPass[0]->displayText(), "?");
        EXPECT_TRUE(d.EditPass[0]->toolTip().isEmpty());
        // An unused slot shows its data, disabled.
        EXPECT_FALSE(d.CheckBox[1]->isChecked());
        EXPECT_EQ(d.EditHost[1]->text(), "mail.example.net");
        EXPECT_EQ(d.EditPort[1]->text(), "995");
        EXPECT_FALSE(d.EditHost[1]->isEnabled());
        EXPECT_FALSE(d.EditPort[1]->isEnabled());
        // Row 1's Pass key is empty, so it gets no placeholder.
        EXPECT_EQ(d.EditPass[1]->text(), "");
        // Missing slots take the defaults.
        EXPECT_EQ(d.EditPort[7]->text(), "110");
        EXPECT_TRUE(d.CheckAutoUpdate->isChecked());
        // Read as stored, 0 rather than the default of 10.
        EXPECT_EQ(d.EditInterval->text(), "0");
        EXPECT_TRUE(d.CheckPlaySound->isChecked());
        EXPECT_EQ(d.EditWaveFile->text(), "/sounds/new.wav");
        EXPECT_EQ(d.EditMails->text(), "25");
        EXPECT_EQ(d.EditMailApp->text(), "/usr/bin/mailer");
        EXPECT_EQ(d.TrackBarAlpha->value(), 60);
        EXPECT_TRUE(d.CheckTrayIcon->isChecked());
        EXPECT_FALSE(d.CheckTopMost->isChecked());
        EXPECT_TRUE(d.CheckLock->isChecked());
        EXPECT_TRUE(d.CheckMSG->isChecked());
        EXPECT_FALSE(d.CheckTestMode->isChecked());
        EXPECT_EQ(d.EditTestMode->text(), "7");
        EXPECT_EQ(d.PageControl1->currentWidget(), d.TabA);
        EXPECT_EQ(d.windowTitle(), "Config");
        // The dialog opens at a fixed 508 by 304.
        EXPECT_EQ(d.size(), QSize(508, 304));
    });
}

TEST_F(Form2Test, WithoutSettingsFilesShowsTheDefaultsAndWritesNothing) {
    RunDialog(host, [](TForm2& d) {
        // With no files, every box takes its default. Cancel must then leave the folder without
        // either file.
        EXPECT_EQ(d.EditInterval->text(), "10");
        EXPECT_EQ(d.EditMails->text(), "30");
        EXPECT_EQ(d.EditTestMode->text(), "123");
        EXPECT_EQ(d.EditWaveFile->text(), "");
        EXPECT_EQ(d.EditMailApp->text(), "");
        EXPECT_TRUE(d.CheckTrayIcon->isChecked());
        EXPECT_TRUE(d.CheckNotify->isChecked());
        EXPECT_EQ(d.CheckNotify->text(), "Desktop notifications");
        EXPECT_EQ(d.CheckNotify->parentWidget(), d.TabC);
        EXPECT_EQ(d.LabelAlphaPer->text(), "100%");
        d.ButtonCancel->click();
    });
    EXPECT_FALSE(std::filesystem::exists(host.folder / "Account.ini"));
    EXPECT_FALSE(std::filesystem::exists(host.folder / "Moltbell.ini"));
}

// However the dialog is left without OK, nothing is written and the opacity
// preview is undone.
TEST_F(Form2Test, CancelAndTheCloseBoxLeaveFilesAndOpacityAsTheyWere) {
    // The same steps run twice, ending once by the close box and once by Cancel. WriteSettings
    // restores both files before each pass.
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        WriteSettings();
        const std::string accountsBefore = readFile(host.folder / "Account.ini");
        const std::string mainBefore = readFile(host.folder / "Moltbell.ini");
        bool closed = false;
        int result = RunDialog(
            host,
            [&](TForm2& d) {
                d.PageControl1->setCurrentWidget(d.TabB);
                d.TrackBarAlpha->setFocus();
                // PageDown moves the slider by its page step, here from 60 to 50. The preview then
                // gets 50 * 255 / 100 = 127.5, cut to 127.
                QTest::keyClick(d.TrackBarAlpha, Qt::Key_PageDown);  // 60 -> 50
                EXPECT_EQ(d.LabelAlphaPer->text(), "50%");
                EXPECT_EQ(host.alpha, 127);
                d.EditHost[0]->setText("changed.example.org");
                if (closeBox)
                    d.close();
                else
                    QTest::mouseClick(d.ButtonCancel, Qt::LeftButton);
            },
            &closed);
        // Set by RunDialog only when the steps themselves closed the dialog, not by its fallback
        // reject.
        EXPECT_TRUE(closed);
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(readFile(host.folder / "Account.ini"), accountsBefore);
        EXPECT_EQ(readFile(host.folder / "Moltbell.ini"), mainBefore);
        EXPECT_TRUE(host.alphaBlend);
        // Restored to the stored 60 percent: 60 * 255 / 100 = 153, with blending on.
        EXPECT_EQ(host.alpha, 153);
    }
}

TEST_F(Form2Test, OkWritesEveryControlAndKeepsTheWidgetPosition) {
    WriteSettings();
    int result = RunDialog(host, [](TForm2& d) {
        d.EditMailApp->setText("/opt/mail/bin/client");
        d.CheckTopMost->setChecked(true);
        d.EditTestMode->setText("42");
        d.CheckNotify->setChecked(false);
        QTest::mouseClick(d.ButtonOK, Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    IniFile main = Main();
    EXPECT_EQ(main.ReadString("Config", "MailApp", ""), "/opt/mail/bin/client");
    EXPECT_TRUE(main.ReadBool("Config", "TopMost", false));
    EXPECT_EQ(main.ReadInteger("Config", "TestModeValue", 0), 42);
    // Interval was 0 in the file and is written back unchanged, as the string "0".
    EXPECT_EQ(main.ReadString("Config", "Interval", ""), "0");
    EXPECT_EQ(main.ReadInteger("Config", "Alpha", 0), 60);
    // Left and Top have no control in the dialog, yet OK keeps the stored 120 and 80.
    EXPECT_EQ(main.ReadInteger("Config", "Left", 0), 120);
    EXPECT_EQ(main.ReadInteger("Config", "Top", 0), 80);
    EXPECT_EQ(main.ReadString("Config", "Folda", ""), "Default");
    EXPECT_EQ(main.ReadString("Config", "Language", ""), "English");
    // kMain has no Notify key. Unticking the box writes the key, as off.
    EXPECT_FALSE(main.ReadBool("Config", "Notify", true));
    // "Notify" follows "Language" in the file.
    const std::vector<std::string> keys = main.ReadSection("Config");
    const auto language = std::find(keys.begin(), keys.end(), "Language");
    ASSERT_NE(language, keys.end());
    ASSERT_NE(language + 1, keys.end());
    EXPECT_EQ(*(language + 1), "Notify");
}

TEST_F(Form2Test, PasswordBoxesKeepReplaceOrRemoveThePassword) {
    // Each case edits row 0's password box and then presses OK. The expected string is the plain
    // password that LoadPassword should recover.
    struct Case {
        const char* name;
        std::function<void(QLineEdit*)> edit;
        std::string expected;
    } cases[] = {
        {"untouched", [](QLineEdit*) {}, "s3cret pw"},
        {"emptied", [](QLineEdit* box) { QTest::keyClick(box, Qt::Key_Backspace); }, ""},
        {"retyped",
         [](QLineEdit* box) {
             // Selecting everything first makes the typed text replace the placeholder instead of
             // joining it.
             box->selectAll();
             QTest::keyClicks(box, "n");
             // Inserted directly, the way an input method's commit arrives, not as a key event.
             // The stored value must keep these bytes.
             box->insert(QString::fromUtf8("\xC3\xA9"));  // what an input method commits
             QTest::keyClicks(box, "w-pass");
         },
         "n\xC3\xA9w-pass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The files are rewritten per case, so every case starts from the same stored password.
        WriteSettings();
        const std::string storedBefore = Accounts().ReadString("Account0", "Pass", "");
        RunDialog(host, [&](TForm2& d) {
            d.EditPass[0]->setFocus();
            // Puts the cursor at the end without a selection. The "emptied" case's single
            // Backspace then removes the one-space placeholder and leaves the box empty.
            d.EditPass[0]->end(false);
            c.edit(d.EditPass[0]);
            d.ButtonOK->click();
        });
        const std::string stored = Accounts().ReadString("Account0", "Pass", "");
        EXPECT_EQ(LoadPassword(stored), c.expected);
        if (c.expected.empty()) {
            // An emptied box is saved as an empty value, not as the stored form of an empty
            // string.
            EXPECT_EQ(stored, "");
        } else {
            // The stored length depends only on whether the password has more than five bytes.
            // "s3cret pw" and the nine-byte retyped value both give 18 + 15 = 33.
            EXPECT_EQ(stored.size(), 18u + (c.expected.size() > 5 ? 15u : 0u));
        }
        // Confirms that WriteSettings stored a non-empty value, so the "untouched" case proves the
        // value was kept and not just matched as empty.
        EXPECT_NE(storedBefore, "");
    }
}

// Another user's Account.ini that others may read: its passwords are not
// used or shown, but they are not the dialog's to wipe either. OK writes a
// password the user did not touch back as it was stored; one typed over,
// or emptied, is saved as typed.
TEST_F(Form2Test, PasswordsOfAnotherUsersFileAreKeptUnlessTyped) {
    // Giving a file to another owner needs root; otherwise the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    // Four rows, each with a stored password. Rows 0 and 1 are left alone, row 2 is typed over and
    // row 3 is emptied.
    std::string accounts = "[Account0]\r\nCheck=1\r\nHost=pop.example.org\r\nUser=alice\r\nPass=" +
                           StorePassword("alice pw") + "\r\nPort=110\r\n";
    accounts += "[Account1]\r\nCheck=0\r\nHost=mail.example.net\r\nUser=bob\r\nPass=" +
                StorePassword("bob pw") + "\r\nPort=995\r\n";
    accounts += "[Account2]\r\nCheck=1\r\nHost=pop.example.com\r\nUser=carol\r\nPass=" +
                StorePassword("carol pw") + "\r\nPort=110\r\n";
    accounts += "[Account3]\r\nCheck=1\r\nHost=pop.example.com\r\nUser=dave\r\nPass=" +
                StorePassword("dave pw") + "\r\nPort=110\r\n";
    const std::filesystem::path file = host.folder.write("Account.ini", accounts);
    host.folder.write("Moltbell.ini", kMain);
    // Hands the file to another owner, with the group left unchanged by -1. Mode 0644 then lets
    // others read it.
    ASSERT_EQ(::chown(file.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    std::string stored[4];
    // The raw stored values, kept to compare byte for byte after OK.
    for (int n = 0; n < 4; ++n) stored[n] = Accounts().ReadString(AccountSection(n), "Pass", "");
    // In this state ReadDialogSettings gives no password for the file's accounts.
    ASSERT_EQ(ReadDialogSettings(host.folder.path()).Accounts[0].Password, "") << "the file's passwords are not used";

    RunDialog(host, [](TForm2& d) {
        for (int n = 0; n < 4; ++n) {
            // Every row still gets the placeholder, even though the dialog will not use the
            // password.
            EXPECT_EQ(d.EditPass[n]->text(), " ") << n;  // a stored password, not shown
            EXPECT_TRUE(d.EditPass[n]->toolTip().isEmpty()) << n;
        }
        // Test does not try a password the program may not use.
        d.EditUser[0]->setFocus();
        // Test on row 0 reports kExposedAccountFileError on its status line instead of trying the
        // stored password.
        d.ButtonTest->click();
        EXPECT_EQ(d.AccountTestLine().toStdString(), kExposedAccountFileError);
        // Changing row 0's host must leave its Pass value as stored.
        d.EditHost[0]->setText("pop.example.net");  // the host changes, the password stays
        d.EditPass[2]->setFocus();
        d.EditPass[2]->selectAll();
        QTest::keyClicks(d.EditPass[2], "typed pw");
        d.EditPass[3]->setFocus();
        d.EditPass[3]->end(false);
        // Cursor at the end, then one Backspace removes the placeholder, so row 3 becomes an
        // emptied box.
        QTest::keyClick(d.EditPass[3], Qt::Key_Backspace);
        d.ButtonOK->click();
    });
    EXPECT_EQ(Accounts().ReadString("Account0", "Host", ""), "pop.example.net");
    // Untouched rows keep their stored values exactly, including row 0 whose host changed.
    EXPECT_EQ(Accounts().ReadString("Account0", "Pass", ""), stored[0]);
    EXPECT_EQ(Accounts().ReadString("Account1", "Pass", ""), stored[1]);
    EXPECT_EQ(LoadPassword(Accounts().ReadString("Account2", "Pass", "")), "typed pw");
    // The emptied row is saved as empty, even in another user's file.
    EXPECT_EQ(Accounts().ReadString("Account3", "Pass", ""), "");
}

// A pasted line break (or NUL) would let the rest of a value pass for a
// POP3 command of its own: the account boxes refuse such text whole, and OK
// keeps what was there.
TEST_F(Form2Test, AccountBoxesRefuseLineBreaks) {
    WriteSettings();
    const std::string hostBefore = Accounts().ReadString("Account0", "Host", "");
    const std::string userBefore = Accounts().ReadString("Account0", "User", "");
    RunDialog(host, [](TForm2& d) {
        // Covers every account box, including the password box with its placeholder.
        for (QLineEdit* box : {d.EditHost[0], d.EditUser[0], d.EditPass[0]}) {
            SCOPED_TRACE(box->objectName().toStdString());
            const QString before = box->text();
            // The four texts carry CR LF, a lone LF, a lone CR, and a NUL.
            for (const QString& text : {QStringLiteral("pw\r\nDELE 1"), QStringLiteral("pw\nDELE 1"),
                                        QStringLiteral("pw\rDELE 1"), QString::fromUtf8("pw\0DELE 1", 9)}) {
                box->setFocus();
                box->end(false);
                QApplication::clipboard()->setText(text);
                // A paste by Ctrl+V and an insert() from code must both leave the text as it was;
                // keeping only the part before the break would also fail.
                QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
                EXPECT_EQ(box->text(), before);
                box->insert(text);
                EXPECT_EQ(box->text(), before);
            }
        }
        d.ButtonOK->click();
    });
    // OK after the refused pastes saves the original values.
    EXPECT_EQ(LoadPassword(Accounts().ReadString("Account0", "Pass", "")), "s3cret pw");
    EXPECT_EQ(Accounts().ReadString("Account0", "Host", ""), hostBefore);
    EXPECT_EQ(Accounts().ReadString("Account0", "User", ""), userBefore);
}

// The Security column: a stored mode shows, the usual port follows a change
// of mode (a port typed otherwise stays), a new row starts at SSL/TLS and 995
// once the user types its host, and OK stores the modes right after "Port".
TEST_F(Form2Test, SecurityColumnFollowsPortsAndIsStored) {
    WriteSettings();
    {
        // Gives row 0 STARTTLS (index 1) and a 64-character pin, which OK must keep although the
        // dialog never shows it.
        IniFile accounts = Accounts();
        accounts.WriteInteger("Account0", "Security", 1);
        accounts.WriteString("Account0", "CertSha256", std::string(64, 'b'));
    }
    RunDialog(host, [](TForm2& d) {
        EXPECT_EQ(d.ComboSecurity[0]->currentIndex(), 1);
        EXPECT_EQ(d.ComboSecurity[0]->currentText(), "STARTTLS");
        EXPECT_EQ(d.ComboSecurity[1]->currentIndex(), 0);
        auto choose = [&](int row, int index) {
            d.ComboSecurity[row]->setCurrentIndex(index);
            // setCurrentIndex on its own does not emit activated, which Qt sends only for a user's
            // choice. Emitting it runs the dialog's handler as a real pick would.
            emit d.ComboSecurity[row]->activated(index);
        };
        // From 110, index 2 moves the port to 995 and index 1 moves it back to 110.
        d.EditPort[0]->setText("110");
        choose(0, 2);
        EXPECT_EQ(d.EditPort[0]->text(), "995");
        choose(0, 1);
        EXPECT_EQ(d.EditPort[0]->text(), "110");
        // 1995 is not the usual port of any mode, so a change of mode leaves it alone.
        d.EditPort[0]->setText("1995");
        choose(0, 2);
        EXPECT_EQ(d.EditPort[0]->text(), "1995");
        // Row 7 is new: its first typed host brings SSL/TLS and 995.
        QTest::mouseClick(d.CheckBox[7], Qt::LeftButton);
        ASSERT_TRUE(d.EditHost[7]->text().isEmpty());
        QTest::keyClicks(d.EditHost[7], "pop.gmail.com");
        EXPECT_EQ(d.ComboSecurity[7]->currentIndex(), 2);
        EXPECT_EQ(d.EditPort[7]->text(), "995");
        d.ButtonOK->click();
    });
    IniFile accounts = Accounts();
    // Security is saved as the chosen index, here 2 for SSL/TLS.
    EXPECT_EQ(accounts.ReadString("Account0", "Security", ""), "2");
    EXPECT_EQ(accounts.ReadString("Account0", "CertSha256", ""), std::string(64, 'b')) << "the pin is kept";
    EXPECT_EQ(accounts.ReadString("Account7", "Security", ""), "2");
    EXPECT_EQ(accounts.ReadString("Account7", "Port", ""), "995");
}

TEST_F(Form2Test, UncheckingARowDisablesItAndOkKeepsItsData) {
    WriteSettings();
    RunDialog(host, [](TForm2& d) {
        // Unticks row 0. Each box of the row is disabled but keeps its text.
        QTest::mouseClick(d.CheckBox[0], Qt::LeftButton);
        for (QLineEdit* box : {d.EditHost[0], d.EditUser[0], d.EditPass[0], d.EditPort[0]})
            EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
        EXPECT_EQ(d.EditHost[0]->text(), "pop.example.org");
        // Ticking a row enables its boxes again.
        QTest::mouseClick(d.CheckBox[1], Qt::LeftButton);
        // Row 1 was unticked in the file, so its boxes start disabled.
        EXPECT_TRUE(d.EditHost[1]->isEnabled());
        EXPECT_TRUE(d.EditPass[1]->isEnabled());
        d.ButtonOK->click();
    });
    IniFile accounts = Accounts();
    EXPECT_EQ(accounts.ReadString("Account0", "Check", ""), "0");
    EXPECT_EQ(accounts.ReadString("Account0", "Host", ""), "pop.example.org");
    EXPECT_EQ(accounts.ReadString("Account0", "User", ""), "alice");
    EXPECT_EQ(LoadPassword(accounts.ReadString("Account0", "Pass", "")), "s3cret pw");
    EXPECT_EQ(accounts.ReadInteger("Account0", "Port", 0), 110);
    EXPECT_EQ(accounts.ReadString("Account1", "Check", ""), "1");
    EXPECT_EQ(accounts.ReadInteger("Account1", "Port", 0), 995);
    // Every slot is written, used or not.
    EXPECT_EQ(accounts.ReadString("Account7", "Check", "?"), "0");
    EXPECT_EQ(accounts.ReadString("Account7", "Port", ""), "110");
}

TEST_F(Form2Test, AnEmptyPortStopsTheSaveWithTheConversionErrorAndKeepsTheDialogOpen) {
    // Row 3 is unused: its port is converted all the same.
    RunDialog(host, [&](TForm2& d) {
        // Ticks row 2 to enable its boxes, fills the host and empties the port, then unticks the
        // row again.
        QTest::mouseClick(d.CheckBox[2], Qt::LeftButton);
        d.EditHost[2]->setText("third.example.org");
        d.EditPort[2]->selectAll();
        QTest::keyClick(d.EditPort[2], Qt::Key_Delete);
        ASSERT_EQ(d.EditPort[2]->text(), "");
        QTest::mouseClick(d.CheckBox[2], Qt::LeftButton);
        // The error appears in a modal box; ClickExpectingMessage reads its text and closes it.
        EXPECT_EQ(ClickExpectingMessage(d.ButtonOK), "'' is not a valid integer value");
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.EditHost[2]->text(), "third.example.org");
        // Nothing is written: every number is checked first.
        EXPECT_FALSE(std::filesystem::exists(host.folder / "Account.ini"));
        EXPECT_FALSE(std::filesystem::exists(host.folder / "Moltbell.ini"));
        // Corrected, OK writes everything.
        QTest::mouseClick(d.CheckBox[2], Qt::LeftButton);
        QTest::keyClicks(d.EditPort[2], "995");
        EXPECT_EQ(ClickExpectingMessage(d.ButtonOK), "");
    });
    EXPECT_EQ(Accounts().ReadInteger("Account2", "Port", 0), 995);
    // The Language key shows that the main file was written as well.
    EXPECT_EQ(Main().ReadString("Config", "Language", ""), "English");
}

TEST_F(Form2Test, AFileThatCannotBeWrittenIsReportedAndKeepsTheDialogOpen) {
    // A folder where the file should be: the write fails for root as well.
    std::filesystem::create_directory(host.folder / "Moltbell.ini");
    RunDialog(host, [&](TForm2& d) {
        // The message names the full path.
        const std::string expected = "Unable to write to " + (host.folder / "Moltbell.ini").string();
        EXPECT_EQ(ClickExpectingMessage(d.ButtonOK).toStdString(), expected);
        EXPECT_TRUE(d.isVisible());
    });
    // Account.ini is still written, because the accounts are saved before the main file's write
    // fails.
    EXPECT_TRUE(std::filesystem::exists(host.folder / "Account.ini"));
}

TEST_F(Form2Test, NumberBoxesTakeOnlyTypedDigitsButPastedTextPasses) {
    RunDialog(host, [](TForm2& d) {
        // With no files, this click ticks row 0 and enables its port box; otherwise the typing
        // below would not reach it.
        QTest::mouseClick(d.CheckBox[0], Qt::LeftButton);
        for (QLineEdit* box : {d.EditPort[0], d.EditInterval, d.EditMails, d.EditTestMode}) {
            SCOPED_TRACE(box->objectName().toStdString());
            box->clear();
            // Only the digits 1, 2 and 3 survive the typing.
            QTest::keyClicks(box, "1a-2 .3x");
            EXPECT_EQ(box->text(), "123");
            QTest::keyClick(box, Qt::Key_Backspace);
            EXPECT_EQ(box->text(), "12");
            QApplication::clipboard()->setText("x9");
            // Pasted text is not filtered, so "x9" lands whole.
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(box->text(), "12x9");
        }
        // Other boxes are not filtered.
        d.EditHost[0]->clear();
        QTest::keyClicks(d.EditHost[0], "a-1.b");
        EXPECT_EQ(d.EditHost[0]->text(), "a-1.b");
    });
}

TEST_F(Form2Test, EnterPressesOkAndEscapeDoesNothing) {
    bool closed = false;
    int result = RunDialog(
        host,
        [](TForm2& d) {
            d.EditHost[0]->setFocus();
            // Escape inside a box, and then on the dialog itself, must not reject it.
            QTest::keyClick(d.EditHost[0], Qt::Key_Escape);
            QTest::keyClick(&d, Qt::Key_Escape);
            EXPECT_TRUE(d.isVisible());
            // Return in a line edit triggers the default OK button, which saves and accepts.
            QTest::keyClick(d.EditHost[0], Qt::Key_Return);
        },
        &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(result, QDialog::Accepted);
    // No files existed before, so OK created Moltbell.ini.
    EXPECT_TRUE(std::filesystem::exists(host.folder / "Moltbell.ini"));
}

// "Alpha" as stored; the slider and its label while the dialog is open; the
// widget's alpha while open and after it closes. Outside 20..100 the close
// restores what the main form shows for that value: an opaque widget.
TEST_F(Form2Test, AlphaPreviewAndRestore) {
    struct Case {
        int stored;
        int slider;
        bool previewCalled;
        int previewAlpha;
        bool blendAfter;
        int alphaAfter;
    } cases[] = {
        {100, 100, false, 255, false, 255}, {10, 20, true, 51, false, 255},   {60, 60, true, 153, true, 153},
        {20, 20, true, 51, true, 51},       {150, 100, false, 255, false, 255}, {-5, 20, true, 51, false, 255},
    };
    // In the range 20..100, the preview is percent * 255 / 100 (60 gives 153, 20 gives 51), and
    // Cancel keeps it. Values 100 and 150 show 100 on the slider and make no preview call. Values
    // 10 and -5 clamp to 20 and preview at 51. Cancel then restores an opaque 255 with no
    // blending.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The file holds only the Alpha key, with LF line ends.
        host.folder.write("Moltbell.ini", "[Config]\nAlpha=" + std::to_string(c.stored) + "\n");
        host.alphaCalls.clear();
        // Each case starts opaque. The call log is then cleared so that only the dialog's calls
        // are recorded.
        host.SetWidgetAlpha(false, 255);
        host.alphaCalls.clear();
        RunDialog(host, [&](TForm2& d) {
            EXPECT_EQ(d.TrackBarAlpha->value(), c.slider);
            EXPECT_EQ(d.LabelAlphaPer->text(), QString::number(c.slider) + "%");
            // LoadedAlpha holds the raw stored value, even when it is outside the slider's range.
            EXPECT_EQ(d.LoadedAlpha, c.stored);
            EXPECT_EQ(!host.alphaCalls.empty(), c.previewCalled);
            EXPECT_EQ(host.alpha, c.previewAlpha);
            if (c.previewCalled) {
                EXPECT_TRUE(host.alphaBlend);
            }
            d.ButtonCancel->click();
        });
        EXPECT_EQ(host.alphaBlend, c.blendAfter);
        EXPECT_EQ(host.alpha, c.alphaAfter);
    }
}

TEST_F(Form2Test, BrowseButtonsFillThePathBoxes) {
    // Real files on disk, because the file dialog picks its selection from disk.
    host.folder.write("sounds/ding.wav", "RIFF");
    host.folder.write("bin/mail.exe", "MZ");
    struct Case {
        const char* button;
        std::string file;
        QString filter;
        bool programsOnly;
        // A pointer to the member box that each button should fill.
        QLineEdit* TForm2::*box;
    } cases[] = {
        {"SpeedOpen1", (host.folder / "sounds/ding.wav").string(), "*.wav (*.wav)", false, &TForm2::EditWaveFile},
        {"SpeedOpen2", (host.folder / "bin/mail.exe").string(), "Programs (*)", true, &TForm2::EditMailApp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        RunDialog(host, [&](TForm2& d) {
            QStringList filters;
            QDir::Filters entries;
            // The timer fires inside the file dialog's modal loop, which the click below starts.
            // It records the dialog's filters, selects the file and accepts.
            QTimer::singleShot(0, &d, [&] {
                auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(files, nullptr);
                filters = files->nameFilters();
                entries = files->filter();
                files->selectFile(QString::fromStdString(c.file));
                static_cast<QDialog*>(files)->accept();
            });
            Find<QToolButton>(d, c.button)->click();
            EXPECT_EQ(filters, QStringList{c.filter});
            // A mail program on Linux has no ".exe": the dialog lists what may run.
            EXPECT_EQ(bool(entries & QDir::Executable), c.programsOnly);
            EXPECT_TRUE(entries & QDir::AllDirs);
            EXPECT_EQ((d.*c.box)->text().toStdString(), c.file);
        });
    }
}

// A link opens only web addresses; a caption naming a local file or program
// (a skin's "url" can say anything) is not handed to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot by its name "open". Each URL the dialog hands to the
    // desktop is appended, in order.
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(Form2Test, LinksOpenWebAddressesOnly) {
    UrlRecorder recorder;
    // Catches file URLs too, so a local path handed to the desktop would be recorded and counted.
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    // The skin's address is a program path, which LabelAURL must not treat as a link.
    host.skinAboutUrl = "/usr/bin/xterm";
    RunDialog(host, [&](TForm2& d) {
        // LabelURL is a link, and its click records the first URL.
        QTest::mouseClick(d.LabelURL, Qt::LeftButton);
        EXPECT_TRUE(d.LabelURL->IsLink());
        // Nothing is recorded for the program path.
        QTest::mouseClick(d.LabelAURL, Qt::LeftButton);
        // A skin without an address says "none": plain text, no link.
        for (const char* text : {"none", "/usr/bin/xterm", "mailto:kei@example.org", ""}) {
            d.LabelAURL->SetLinkText(QString::fromLatin1(text));
            EXPECT_FALSE(d.LabelAURL->IsLink()) << text;
            EXPECT_FALSE(d.LabelAURL->font().underline()) << text;
            QTest::mouseClick(d.LabelAURL, Qt::LeftButton);
        }
        // A bare host with no scheme becomes a link, and its click records the second URL.
        d.LabelAURL->SetLinkText("www.example.com/skins");
        EXPECT_TRUE(d.LabelAURL->font().underline());
        QTest::mouseClick(d.LabelAURL, Qt::LeftButton);
    });
    // Unset before the asserts, so a failed assert cannot leave handlers pointing at the recorder
    // once it is gone.
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    ASSERT_EQ(recorder.opened.size(), 2);
    EXPECT_EQ(recorder.opened[0], QUrl("https://moltbell.example.org/"));
    EXPECT_EQ(recorder.opened[1].host(), "www.example.com");
}

// Tab walks a row from left to right, then on to the next row.
TEST_F(Form2Test, TabOrderFollowsTheRows) {
    WriteSettings();
    RunDialog(host, [](TForm2& d) {
        // Ticks row 1 so its boxes are enabled and in the tab chain.
        QTest::mouseClick(d.CheckBox[1], Qt::LeftButton);
        d.activateWindow();
        d.CheckBox[0]->setFocus();
        const QWidget* expected[] = {d.EditHost[0],      d.EditUser[0],      d.EditPass[0], d.EditPort[0],
                                     d.ComboSecurity[0], d.ButtonDetails[0], d.CheckBox[1], d.EditHost[1]};
        for (const QWidget* next : expected) {
            ASSERT_NE(d.focusWidget(), nullptr);
            // Each Tab must move to the next widget. The Details button follows the Security box,
            // and the chain then continues with row 1's tick box.
            QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(d.focusWidget(), next) << next->objectName().toStdString();
        }
    });
}

// A first run (no Moltbell.ini, no account in use) opens on the Accounts
// page with a hint, and offers automatic checks and the Messages menu: OK
// writes them on unless the user switched them off. Where Moltbell.ini
// exists, or an account is in use, the dialog is as before and a missing
// key keeps its old default (off).
TEST_F(Form2Test, AFirstRunOffersAutomaticChecksAndTheMessagesMenu) {
    // An account in use, with no Pass key.
    const std::string account = "[Account0]\r\nCheck=1\r\nHost=pop.example.org\r\nUser=alice\r\nPort=110\r\n";
    const struct Case {
        const char* what;
        const char* main;      // Moltbell.ini, or null for none
        std::string accounts;  // Account.ini, or empty for none
        bool firstRun;
        bool untickAutoUpdate;
        bool autoUpdate;  // as saved
        bool mailMsg;
    } cases[] = {
        {"no files", nullptr, "", true, false, true, true},
        {"no files, automatic checks switched off", nullptr, "", true, true, false, true},
        {"accounts that are all off", nullptr, "[Account0]\r\nCheck=0\r\nHost=pop.example.org\r\n", true, false, true,
         true},
        {"an account in use", nullptr, account, false, false, false, false},
        {"Moltbell.ini without the keys", "[Config]\r\nInterval=5\r\n", "", false, false, false, false},
        {"an empty Moltbell.ini", "", "", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed for each case; removing a file that is already gone just returns
        // false.
        std::filesystem::remove(host.folder / "Moltbell.ini");
        std::filesystem::remove(host.folder / "Account.ini");
        // A non-null "" writes an empty Moltbell.ini, and even that file ends the first run.
        if (c.main) host.folder.write("Moltbell.ini", c.main);
        if (!c.accounts.empty()) host.folder.write("Account.ini", c.accounts);
        RunDialog(host, [&](TForm2& d) {
            EXPECT_EQ(d.FirstRun(), c.firstRun);
            EXPECT_EQ(d.LabelFirstRun->isVisible(), c.firstRun);
            EXPECT_EQ(d.PageControl1->currentWidget(), d.TabA);
            EXPECT_EQ(d.CheckAutoUpdate->isChecked(), c.firstRun);
            EXPECT_EQ(d.CheckMSG->isChecked(), c.firstRun);
            if (c.firstRun) {
                EXPECT_EQ(d.LabelFirstRun->text(), "Add the mailbox to watch: its server, user name and password.");
                // The line sits above the pages, inside the dialog.
                EXPECT_LE(d.LabelFirstRun->geometry().bottom(), d.PageControl1->y());
                EXPECT_TRUE(d.rect().contains(d.ButtonOK->geometry()));
            }
            if (c.untickAutoUpdate) QTest::mouseClick(d.CheckAutoUpdate, Qt::LeftButton);
            QTest::mouseClick(d.ButtonOK, Qt::LeftButton);
        });
        // Each case ends by pressing OK, so both keys are written, including on runs that are not
        // first runs.
        EXPECT_EQ(Main().ReadString("Config", "AutoUpdate", "missing"), c.autoUpdate ? "1" : "0");
        EXPECT_EQ(Main().ReadString("Config", "MailMSG", "missing"), c.mailMsg ? "1" : "0");
    }
    // Once saved, the files exist: the next dialog is no first run, and
    // shows what was saved.
    std::filesystem::remove(host.folder / "Moltbell.ini");
    std::filesystem::remove(host.folder / "Account.ini");
    // A first-run dialog saved with the Messages menu switched off.
    RunDialog(host, [](TForm2& d) {
        QTest::mouseClick(d.CheckMSG, Qt::LeftButton);
        QTest::mouseClick(d.ButtonOK, Qt::LeftButton);
    });
    // The saved files now exist, so this dialog is not a first run and shows the saved choices.
    RunDialog(host, [](TForm2& d) {
        EXPECT_FALSE(d.FirstRun());
        EXPECT_FALSE(d.LabelFirstRun->isVisible());
        EXPECT_TRUE(d.CheckAutoUpdate->isChecked());
        EXPECT_FALSE(d.CheckMSG->isChecked());
    });
}

TEST_F(Form2Test, TitleFollowsTheMenuCaptionAndTheIconIsTheProgramsOwn) {
    // A non-ASCII caption, which the title must match exactly.
    host.configCaption = QString::fromUtf8("\xE8\xA8\xAD\xE5\xAE\x9A");
    RunDialog(host, [&](TForm2& d) {
        EXPECT_EQ(d.windowTitle(), host.configCaption);
        EXPECT_FALSE(d.windowIcon().isNull());
        // The icon rendered at 32 by 32 must equal the logo's pixmap.
        EXPECT_EQ(d.windowIcon().pixmap(32, 32).toImage(), d.ImaLOGO->pixmap().toImage());
    });
}

}  // namespace
}  // namespace moltbell::test

int main(int argc, char** argv) {
    // QApplication must exist before any widget; every test runs inside this one instance.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "test_form2.moc"
