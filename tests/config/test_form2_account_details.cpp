// An account's details as a user meets them: opened from the row's "..."
// button of the real dialog (offscreen), changed with the keyboard and the
// mouse, and saved (or not) into a real Account.ini.

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <string>
#include <vector>

#include "config/account_details.h"
#include "form2_fixture.h"
#include "platform/ini_file.h"
#include "settings/account_options.h"
#include "settings/password_scramble.h"
#include "support/dovecot.h"
#include "support/pop3_script_server.h"

namespace moltbell::test {
namespace {

class AccountDetailsTest : public ::testing::Test {
protected:
    IniFile Accounts() const { return IniFile(host.folder / "Account.ini"); }

    // Opens row `row`'s details and waits until they show.
    TAccountDetailsDialog* Open(TForm2& d, int row) {
        d.ButtonDetails[row]->click();
        TAccountDetailsDialog* details = d.OpenAccountDetails();
        EXPECT_NE(details, nullptr);
        if (details) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(details));
        }
        return details;
    }

    DialogHost host;
};

// Picks an item with the keyboard, as a user would: the combo then reports
// the choice as the user's (activated), not only a changed index.
void Choose(QComboBox* combo, int index) {
    ASSERT_TRUE(combo->isEnabled()) << combo->objectName().toStdString();
    combo->setFocus();
    if (combo->currentIndex() < 0) QTest::keyClick(combo, Qt::Key_Home);
    while (combo->currentIndex() < index) QTest::keyClick(combo, Qt::Key_Down);
    while (combo->currentIndex() > index) QTest::keyClick(combo, Qt::Key_Up);
    ASSERT_EQ(combo->currentIndex(), index);
}

void Type(QLineEdit* edit, const QString& text) {
    ASSERT_TRUE(edit->isEnabled()) << edit->objectName().toStdString();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

const char kTwoPopAccounts[] =
    "[Account0]\nCheck=1\nHost=mail.example.org\nUser=alice\nPass=\nPort=110\nSecurity=0\n"
    "[Account1]\nCheck=1\nHost=pop.example.net\nUser=bob\nPass=\nPort=995\nSecurity=2\n";

// A POP3 account becomes an IMAP account signing in with Microsoft: the
// fields open up as the choices need them, and the dialog's OK writes the
// keys (and nothing for the other account).
TEST_F(AccountDetailsTest, ChangedDetailsAreSavedByTheDialogsOk) {
    host.folder.write("Account.ini", kTwoPopAccounts);
    RunDialog(host, [&](TForm2& d) {
        TAccountDetailsDialog* details = Open(d, 0);
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->ComboProtocol->currentIndex(), 0);
        EXPECT_EQ(details->EditPort->text(), "110");
        EXPECT_EQ(details->EditFolders->text(), "INBOX");
        for (QWidget* w :
             std::vector<QWidget*>{details->EditFolders, details->ComboCount, details->CheckPush,
                                   details->ComboProvider, details->EditClientId, details->EditAuthUrl,
                                   details->EditTokenCommand, details->ButtonSignIn})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

        Choose(details->ComboProtocol, 1);
        EXPECT_EQ(details->EditPort->text(), "143");
        Type(details->EditFolders, QStringLiteral(" INBOX , \"Smith, John\", Lists/"));
        // What an input method commits.
        details->EditFolders->insert(QString::fromUtf8("\xE5\x8F\x97\xE4\xBF\xA1 "));
        Choose(details->ComboCount, 1);
        QTest::mouseClick(details->CheckPush, Qt::LeftButton, {},
                          QPoint(8, details->CheckPush->height() / 2));
        EXPECT_FALSE(details->CheckPush->isChecked());

        Choose(details->ComboAuth, 1);
        EXPECT_TRUE(details->ComboProvider->isEnabled());
        EXPECT_FALSE(details->ButtonSignIn->isEnabled()) << "no provider chosen yet";
        Choose(details->ComboProvider, 1);
        EXPECT_TRUE(details->ButtonSignIn->isEnabled());
        // Microsoft's own addresses and scope, shown, not editable.
        EXPECT_FALSE(details->EditTokenUrl->isEnabled());
        EXPECT_EQ(details->EditTokenUrl->text(),
                  "https://login.microsoftonline.com/common/oauth2/v2.0/token");
        EXPECT_EQ(details->EditScope->text(),
                  "https://outlook.office.com/IMAP.AccessAsUser.All offline_access");
        Type(details->EditClientId, "11111111-2222-3333-4444-555555555555");
        Type(details->EditTokenCommand, "  ");
        details->ButtonOK->click();

        // Handed back to the row, not written yet.
        EXPECT_EQ(d.EditPort[0]->text(), "143");
        EXPECT_FALSE(Accounts().ValueExists("Account0", "Protocol"));
        d.ButtonOK->click();
    });
    IniFile file = Accounts();
    const struct {
        const char* key;
        std::string value;
    } written[] = {{"Port", "143"},
                   {"Protocol", "1"},
                   {"Folders", "INBOX,\"Smith, John\",Lists/\xE5\x8F\x97\xE4\xBF\xA1"},
                   {"Count", "1"},
                   {"Push", "0"},
                   {"Auth", "1"},
                   {"OAuthProvider", "microsoft"},
                   {"OAuthClientId", "11111111-2222-3333-4444-555555555555"}};
    for (const auto& w : written)
        EXPECT_EQ(file.ReadString("Account0", w.key, "(missing)"), w.value) << w.key;
    // The built-in provider's addresses are not copied into the file, and
    // empty fields add no keys.
    for (const char* key : {"OAuthAuthUrl", "OAuthTokenUrl", "OAuthDeviceUrl", "OAuthScope",
                            "OAuthClientSecret", "TokenCommand"})
        EXPECT_FALSE(file.ValueExists("Account0", key)) << key;
    for (const char* key : {"Protocol", "Folders", "Count", "Push", "Auth", "OAuthProvider"})
        EXPECT_FALSE(file.ValueExists("Account1", key)) << key;

    // Opened again, the details show what was saved.
    RunDialog(host, [&](TForm2& d) {
        TAccountDetailsDialog* details = Open(d, 0);
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->ComboProtocol->currentIndex(), 1);
        EXPECT_EQ(details->EditFolders->text(),
                  QString::fromUtf8("INBOX,\"Smith, John\",Lists/\xE5\x8F\x97\xE4\xBF\xA1"));
        EXPECT_EQ(details->ComboCount->currentIndex(), 1);
        EXPECT_FALSE(details->CheckPush->isChecked());
        EXPECT_EQ(details->ComboAuth->currentIndex(), 1);
        EXPECT_EQ(details->ComboProvider->currentIndex(), 1);
        EXPECT_EQ(details->EditClientId->text(), "11111111-2222-3333-4444-555555555555");
        details->ButtonCancel->click();
        d.ButtonCancel->click();
    });
}

// Cancel of the details drops their changes; the dialog's Cancel drops what
// the details handed to the row: the file stays as it was, byte for byte.
TEST_F(AccountDetailsTest, CancelWritesNothing) {
    host.folder.write("Account.ini", kTwoPopAccounts);
    RunDialog(host, [&](TForm2& d) {
        TAccountDetailsDialog* details = Open(d, 0);
        ASSERT_NE(details, nullptr);
        Choose(details->ComboProtocol, 1);
        Choose(details->ComboAuth, 1);
        details->ButtonCancel->click();
        EXPECT_EQ(d.EditPort[0]->text(), "110");
        details = Open(d, 0);
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->ComboProtocol->currentIndex(), 0) << "the cancelled choice is gone";
        EXPECT_EQ(details->ComboAuth->currentIndex(), 0);
        details->ButtonCancel->click();
        d.ButtonOK->click();
    });
    // OK of the dialog writes the rows as before, none of the new keys.
    const std::string afterOk = readFile(host.folder / "Account.ini");
    for (const char* key : {"Protocol", "Folders", "Count", "Push", "Auth", "OAuth", "TokenCommand"})
        EXPECT_EQ(afterOk.find(key), std::string::npos) << key;

    RunDialog(host, [&](TForm2& d) {
        TAccountDetailsDialog* details = Open(d, 1);
        ASSERT_NE(details, nullptr);
        Choose(details->ComboProtocol, 1);
        Type(details->EditFolders, "Work");
        details->ButtonOK->click();
        EXPECT_EQ(d.EditPort[1]->text(), "993");
        d.ButtonCancel->click();
    });
    EXPECT_EQ(readFile(host.folder / "Account.ini"), afterOk);
}

// The usual port follows the protocol in the details and the security on
// the row, for POP3 and IMAP alike; a port typed by hand stays.
TEST_F(AccountDetailsTest, ThePortFollowsProtocolAndSecurity) {
    host.folder.write("Account.ini",
                      "[Account0]\nCheck=1\nHost=a\nPort=110\nSecurity=0\n"
                      "[Account1]\nCheck=1\nHost=b\nPort=995\nSecurity=2\n"
                      "[Account2]\nCheck=1\nHost=c\nPort=2525\nSecurity=2\n"
                      "[Account3]\nCheck=1\nHost=d\nPort=993\nSecurity=2\nProtocol=1\n"
                      "[Account4]\nCheck=1\nHost=e\nSecurity=1\nProtocol=1\n");
    const struct {
        int row;
        int protocol;
        const char* before;
        const char* after;
    } protocolChanges[] = {{0, 1, "110", "143"},
                           {1, 1, "995", "993"},
                           {2, 1, "2525", "2525"},
                           {3, 0, "993", "995"},
                           {4, 0, "143", "110"}};
    RunDialog(host, [&](TForm2& d) {
        for (const auto& c : protocolChanges) {
            SCOPED_TRACE(c.row);
            TAccountDetailsDialog* details = Open(d, c.row);
            ASSERT_NE(details, nullptr);
            EXPECT_EQ(details->EditPort->text(), c.before);
            Choose(details->ComboProtocol, c.protocol);
            EXPECT_EQ(details->EditPort->text(), c.after);
            details->ButtonOK->click();
            EXPECT_EQ(d.EditPort[c.row]->text(), c.after);
        }
        // Row 0 is IMAP now: its security moves its port between 143 and 993.
        const struct {
            int security;
            const char* port;
        } securityChanges[] = {{2, "993"}, {1, "143"}, {2, "993"}, {0, "143"}};
        for (const auto& c : securityChanges) {
            Choose(d.ComboSecurity[0], c.security);
            EXPECT_EQ(d.EditPort[0]->text(), c.port) << c.security;
        }
        // Row 3 is POP3 now: 995 and 110 as before.
        Choose(d.ComboSecurity[3], 0);
        EXPECT_EQ(d.EditPort[3]->text(), "110");
        d.ButtonOK->click();
    });
    IniFile file = Accounts();
    EXPECT_EQ(file.ReadString("Account0", "Port", ""), "143");
    EXPECT_EQ(file.ReadString("Account0", "Protocol", ""), "1");
    EXPECT_EQ(file.ReadString("Account3", "Port", ""), "110");
    EXPECT_EQ(file.ReadString("Account3", "Protocol", ""), "0");
    EXPECT_EQ(file.ReadString("Account4", "Port", ""), "110");
}

// A provider of the user's own: its addresses are typed in; choosing a
// built-in provider shows that one's instead, and the typed ones come back
// with "Custom" and are kept in the file.
TEST_F(AccountDetailsTest, CustomProviderAddressesAreKeptAside) {
    host.folder.write("Account.ini", "[Account0]\nCheck=1\nHost=mail.example.org\nUser=alice\nPort=110\n");
    RunDialog(host, [&](TForm2& d) {
        TAccountDetailsDialog* details = Open(d, 0);
        ASSERT_NE(details, nullptr);
        Choose(details->ComboAuth, 1);
        Choose(details->ComboProvider, 2);
        Type(details->EditAuthUrl, "https://sso.example.org/authorize");
        Type(details->EditTokenUrl, "http://127.0.0.1:8080/token");
        Type(details->EditScope, "pop mail.read");
        Type(details->EditClientSecret, "public-secret");
        EXPECT_NE(details->EditClientSecret->echoMode(), QLineEdit::Normal);
        Choose(details->ComboProvider, 0);
        EXPECT_EQ(details->EditAuthUrl->text(), "https://accounts.google.com/o/oauth2/v2/auth");
        EXPECT_EQ(details->EditScope->text(), "https://mail.google.com/");
        EXPECT_FALSE(details->EditAuthUrl->isEnabled());
        EXPECT_EQ(details->CurrentDetails().Options.OAuthAuthUrl, "https://sso.example.org/authorize");
        Choose(details->ComboProvider, 2);
        EXPECT_EQ(details->EditAuthUrl->text(), "https://sso.example.org/authorize");
        EXPECT_TRUE(details->EditAuthUrl->isEnabled());
        details->ButtonOK->click();
        d.ButtonOK->click();
    });
    IniFile file = Accounts();
    EXPECT_EQ(file.ReadString("Account0", "OAuthProvider", ""), "custom");
    EXPECT_EQ(file.ReadString("Account0", "OAuthAuthUrl", ""), "https://sso.example.org/authorize");
    EXPECT_EQ(file.ReadString("Account0", "OAuthTokenUrl", ""), "http://127.0.0.1:8080/token");
    EXPECT_EQ(file.ReadString("Account0", "OAuthScope", ""), "pop mail.read");
    EXPECT_EQ(file.ReadString("Account0", "OAuthClientSecret", ""), "public-secret");
    EXPECT_FALSE(file.ValueExists("Account0", "OAuthDeviceUrl"));
}

// "Sign in..." asks whoever listens, with the details as they stand (not
// saved); the answer shows in the details. It writes nothing by itself.
TEST_F(AccountDetailsTest, SignInIsAskedForWithTheDetailsAsTheyStand) {
    host.folder.write("Account.ini", kTwoPopAccounts);
    const std::string before = readFile(host.folder / "Account.ini");
    RunDialog(host, [&](TForm2& d) {
        std::vector<std::pair<int, AccountOptions>> asked;
        TAccountDetailsDialog* asking = nullptr;
        QObject::connect(&d, &TForm2::AccountSignInRequested, &d,
                         [&](int row, TAccountDetailsDialog* details) {
                             asked.emplace_back(row, details->CurrentDetails().Options);
                             asking = details;
                         });
        TAccountDetailsDialog* details = Open(d, 1);
        ASSERT_NE(details, nullptr);
        EXPECT_FALSE(details->ButtonSignIn->isEnabled());
        Choose(details->ComboAuth, 1);
        Choose(details->ComboProvider, 0);
        Type(details->EditClientId, "desktop-client.apps.example");
        QTest::mouseClick(details->ButtonSignIn, Qt::LeftButton);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, 1);
        EXPECT_EQ(asked[0].second.Auth, SignInMethod::OAuth2);
        EXPECT_EQ(asked[0].second.Provider, OAuthProviderId::Google);
        EXPECT_EQ(asked[0].second.OAuthClientId, "desktop-client.apps.example");
        EXPECT_EQ(asking, details);
        details->ShowSignInOutcome(QStringLiteral("Signed in"));
        EXPECT_EQ(details->LabelSignInResult->text(), "Signed in");
        EXPECT_EQ(readFile(host.folder / "Account.ini"), before);
        details->ButtonCancel->click();
        d.ButtonCancel->click();
    });
    EXPECT_EQ(readFile(host.folder / "Account.ini"), before);
}

// Stored values the program does not know show as no choice and are saved
// back as they were, unless the user picks one.
TEST_F(AccountDetailsTest, UnknownStoredValuesStayUntilChanged) {
    host.folder.write("Account.ini",
                      "[Account0]\nCheck=1\nHost=a\nPort=110\nProtocol=3\nAuth=2\nOAuthProvider=yahoo\n"
                      "[Account1]\nCheck=1\nHost=b\nPort=110\nProtocol=3\nAuth=2\nOAuthProvider=yahoo\n");
    RunDialog(host, [&](TForm2& d) {
        TAccountDetailsDialog* details = Open(d, 0);
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->ComboProtocol->currentIndex(), -1);
        EXPECT_EQ(details->ComboAuth->currentIndex(), -1);
        EXPECT_EQ(details->ComboProvider->currentIndex(), -1);
        EXPECT_FALSE(details->ButtonSignIn->isEnabled());
        details->ButtonOK->click();
        details = Open(d, 1);
        ASSERT_NE(details, nullptr);
        Choose(details->ComboProtocol, 1);
        EXPECT_EQ(details->EditPort->text(), "143") << "an unknown protocol's port counts as POP3's";
        Choose(details->ComboAuth, 0);
        details->ButtonOK->click();
        d.ButtonOK->click();
    });
    IniFile file = Accounts();
    EXPECT_EQ(file.ReadString("Account0", "Protocol", ""), "3");
    EXPECT_EQ(file.ReadString("Account0", "Auth", ""), "2");
    EXPECT_EQ(file.ReadString("Account0", "OAuthProvider", ""), "yahoo");
    EXPECT_EQ(file.ReadString("Account1", "Protocol", ""), "1");
    EXPECT_EQ(file.ReadString("Account1", "Auth", ""), "0");
    EXPECT_EQ(file.ReadString("Account1", "OAuthProvider", ""), "yahoo");
}

// "Test" of an IMAP row checks its folders over IMAP (a real Dovecot) and
// counts what the row's Count asks for; a row whose settings keep it from
// contacting anyone shows why and contacts no one.
TEST_F(AccountDetailsTest, TestChecksImapAccountsAndRefusesUnknownSettings) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotOptions options;
    options.imap = true;
    options.folders = {{"alice", "INBOX", DovecotServer::SimpleMessages(3), 1},
                       {"alice", "Work", DovecotServer::SimpleMessages(4), 2}};
    DovecotServer dovecot({{"alice", "secret", {}}}, options);
    Pop3ScriptServer silent;  // a POP3 server that records whatever reaches it
    silent.Send("+OK ready\r\n").Silent();
    silent.Start();
    const std::string imapPort = std::to_string(dovecot.ImapPort());
    host.folder.write("Account.ini", "[Account0]\nCheck=1\nHost=127.0.0.1\nUser=alice\nPass=" +
                                         StorePassword("secret") + "\nPort=" + imapPort +
                                         "\nProtocol=1\nFolders=INBOX,Work\n"
                                         "[Account1]\nCheck=1\nHost=127.0.0.1\nUser=alice\nPass=" +
                                         StorePassword("secret") + "\nPort=" + silent.PortText() +
                                         "\nProtocol=4\n"
                                         "[Account2]\nCheck=1\nHost=127.0.0.1\nUser=alice\nPass=" +
                                         StorePassword("secret") + "\nPort=" + silent.PortText() +
                                         "\nAuth=1\nOAuthProvider=other\n");
    auto test = [](TForm2& d, int row) {
        d.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
        d.EditUser[row]->setFocus();
        EXPECT_EQ(d.AccountTestRow(), row);
        d.ButtonTest->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.AccountTestRunning(); }, 60000));
        return d.AccountTestLine();
    };
    RunDialog(host, [&](TForm2& d) {
        EXPECT_EQ(test(d, 0), "OK: 4 messages") << "2 unseen in INBOX, 2 in Work";
        TAccountDetailsDialog* details = Open(d, 0);
        ASSERT_NE(details, nullptr);
        Choose(details->ComboCount, 1);
        details->ButtonOK->click();
        EXPECT_EQ(test(d, 0), "OK: 7 messages");
        details = Open(d, 0);
        ASSERT_NE(details, nullptr);
        Type(details->EditFolders, "INBOX, Missing");
        details->ButtonOK->click();
        EXPECT_EQ(test(d, 0), "OK: 3 messages") << "a folder the server refuses fails alone";
        EXPECT_EQ(test(d, 1), "Unknown protocol");
        EXPECT_EQ(test(d, 2), "Unknown sign-in provider");
        d.ButtonCancel->click();
    });
    EXPECT_TRUE(silent.Received().empty());
}

// The details speak the dialog's language.
TEST_F(AccountDetailsTest, CaptionsFollowTheLanguage) {
    host.folder.write("[Language]/Japanese.ini",
                      readFile(std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini"));
    host.languageName = "Japanese";
    host.folder.write("Account.ini", kTwoPopAccounts);
    RunDialog(host, [&](TForm2& d) {
        TAccountDetailsDialog* details = Open(d, 0);
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->GroupSignIn->title(), QString::fromUtf8("サインイン"));
        EXPECT_EQ(details->ButtonSignIn->text(), QString::fromUtf8("サインイン..."));
        EXPECT_EQ(details->ComboCount->itemText(1), QString::fromUtf8("すべてのメッセージ"));
        EXPECT_EQ(details->ComboProvider->itemText(2), QString::fromUtf8("カスタム"));
        EXPECT_EQ(details->ButtonCancel->text(), QString::fromUtf8("キャンセル"));
        details->ButtonCancel->click();
        d.ButtonCancel->click();
    });
}

}  // namespace
}  // namespace moltbell::test

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
