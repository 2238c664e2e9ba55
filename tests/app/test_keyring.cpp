// Passwords in the desktop keyring, against a real GNOME Keyring on the
// test's own session bus: the dialog moves them in and out, a check logs in
// to Dovecot with a password only the keyring holds, and a stopped or locked
// keyring fails the accounts without sending a password.

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>

#include "../config/form2_fixture.h"
#include "form1_fixture.h"
#include "desktop/keyring.h"
#include "platform/ini_file.h"
#include "settings/password_scramble.h"
#include "settings/settings_files.h"
#include "settings/token_store.h"
#include "support/dovecot.h"
#include "support/keyring_daemon.h"
#include "support/pop3_script_server.h"
#include "support/token_script_server.h"

namespace moltbell::test {
namespace {

// Asks KeyringDaemon::Unavailability for a reason the keyring cannot be used; an empty reason
// means it can. When the environment variable CI is exactly "true" the test fails instead of
// skipping, so a CI run cannot pass without ever touching a keyring. GTEST_SKIP and FAIL return
// from the enclosing function, so the macro belongs directly in a test body, and the
// do/while(false) wrapper lets it stand as one statement.
#define MOLTBELL_REQUIRE_KEYRING()                                                             \
    do {                                                                                       \
        std::string why_ = KeyringDaemon::Unavailability();                                    \
        if (!why_.empty()) {                                                                   \
            const char* ci_ = std::getenv("CI");                                               \
            if (ci_ != nullptr && std::string(ci_) == "true") FAIL() << "keyring needed: " << why_; \
            GTEST_SKIP() << "keyring not available: " << why_;                                 \
        }                                                                                      \
    } while (false)

// Builds one "[Account<slot>]" section with CRLF line endings, and callers concatenate rows to
// make a file with several accounts. For example, Row(2, "h", "u", "", 110) gives
// "[Account2]\r\nCheck=1\r\nHost=h\r\nUser=u\r\nPass=\r\nPort=110\r\n". Pass is written as given,
// so callers pass StorePassword output or "" for a password the keyring holds.
std::string Row(int slot, const std::string& host, const std::string& user, const std::string& pass, int port,
                bool check = true) {
    return "[Account" + std::to_string(slot) + "]\r\nCheck=" + (check ? "1" : "0") + "\r\nHost=" + host +
           "\r\nUser=" + user + "\r\nPass=" + pass + "\r\nPort=" + std::to_string(port) + "\r\n";
}

// The default "?" keeps an absent Pass key from reading as "", so a check for "" only passes when
// the key is present and empty.
std::string PassOf(const TempDir& dir, int slot) {
    return IniFile(dir / "Account.ini").ReadString(AccountSection(slot), "Pass", "?");
}

// Reads the Keyring flag from the config section of Moltbell.ini, where a missing key counts as
// off.
bool KeyringSetting(const TempDir& dir) {
    return IniFile(dir / "Moltbell.ini").ReadBool(kConfigSection, "Keyring", false);
}

// Stores a password the way the program does.
void Keep(const std::string& key, const std::string& password) {
    // Writes through TDesktopKeyring, the class the program itself uses, so the entry has the key
    // and attributes the program looks for. ASSERT_TRUE in a void helper only returns from the
    // helper, and the calling test goes on after a failed write.
    TDesktopKeyring keyring;
    ASSERT_TRUE(keyring.Write(key, password));
}

class KeyringDialogTest : public ::testing::Test {
protected:
    // Holds the folder that the dialog reads its Account.ini and Moltbell.ini from and writes them
    // back to.
    DialogHost host;
};

// Switching the box on moves each stored password into the keyring under "user@host:port" and
// empties Pass. Switching it off scrambles them back into the file and removes the keyring
// entries.
TEST_F(KeyringDialogTest, PasswordsMoveInAndOutWithTheCheckBox) {
    MOLTBELL_REQUIRE_KEYRING();
    // Lookup reads an entry straight from the daemon and yields "" when there is none, which the
    // carol and cleared-entry checks rely on.
    KeyringDaemon keyring;
    const std::string alice = "s3cret pw", bob = "p\xC3\xA4ss?";  // a trailing "?" and a non-ASCII letter
    host.folder.write("Account.ini", Row(0, "pop.example.org", "alice", StorePassword(alice), 110) +
                                         Row(1, "mail.example.net", "bob", StorePassword(bob), 995, false) +
                                         Row(2, "empty.example.org", "carol", "", 110));
    host.folder.write("Moltbell.ini", "[Config]\r\nLanguage=English\r\n");

    // RunDialog opens the dialog, runs the callback against it and returns the dialog's result,
    // here Accepted because OK was clicked.
    EXPECT_EQ(RunDialog(host, [](TForm2& d) {
                  EXPECT_FALSE(d.CheckKeyring->isChecked());
                  d.CheckKeyring->click();
                  d.ButtonOK->click();
              }),
              QDialog::Accepted);
    EXPECT_TRUE(KeyringSetting(host.folder));
    // This covers every slot: slot 1 is moved although its Check=0, and slot 2 had nothing to
    // move.
    for (int slot : {0, 1, 2}) EXPECT_EQ(PassOf(host.folder, slot), "") << slot;
    EXPECT_EQ(keyring.Lookup("alice@pop.example.org:110"), alice);
    EXPECT_EQ(keyring.Lookup("bob@mail.example.net:995"), bob);
    EXPECT_EQ(keyring.Lookup("carol@empty.example.org:110"), "");
    // "Keyring" follows the keys of the original format.
    const std::string main = readFile(host.folder / "Moltbell.ini");
    // The new Keyring key is written after the Language key that was already in the file, not
    // before it.
    EXPECT_LT(main.find("Language="), main.find("Keyring=1"));

    // The dialog marks the passwords the keyring holds, as it marks stored ones.
    EXPECT_EQ(RunDialog(host, [](TForm2& d) {
                  EXPECT_TRUE(d.CheckKeyring->isChecked());
                  // A single space marks a password that exists but is not shown, whether the
                  // keyring or the file holds it. Slot 2 shows "" because no password exists for
                  // it.
                  EXPECT_EQ(d.EditPass[0]->text(), " ");
                  EXPECT_EQ(d.EditPass[1]->text(), " ");
                  EXPECT_EQ(d.EditPass[2]->text(), "");
                  d.CheckKeyring->click();
                  d.ButtonOK->click();
              }),
              QDialog::Accepted);
    EXPECT_FALSE(KeyringSetting(host.folder));
    // LoadPassword undoes StorePassword, so this proves the exact original bytes came back,
    // including the trailing "?" and the non-ASCII letter.
    EXPECT_EQ(LoadPassword(PassOf(host.folder, 0)), alice);
    EXPECT_EQ(LoadPassword(PassOf(host.folder, 1)), bob);
    EXPECT_EQ(PassOf(host.folder, 2), "");
    EXPECT_EQ(keyring.Lookup("alice@pop.example.org:110"), "");
    EXPECT_EQ(keyring.Lookup("bob@mail.example.net:995"), "");
}

// A changed host or port changes the key "user@host:port", so on OK the password moves from the
// old key to the new one and nothing is left under the old key.
TEST_F(KeyringDialogTest, AnAccountsNewAddressTakesItsPasswordAlong) {
    MOLTBELL_REQUIRE_KEYRING();
    KeyringDaemon keyring;
    host.folder.write("Account.ini", Row(0, "pop.example.org", "alice", "", 110));
    host.folder.write("Moltbell.ini", "[Config]\r\nKeyring=1\r\n");
    // The setting is already on and the file holds no password, so the keyring must hold it before
    // the dialog opens.
    Keep("alice@pop.example.org:110", "pw");
    RunDialog(host, [](TForm2& d) {
        d.EditHost[0]->setText(QStringLiteral("pop.example.net"));
        d.EditPort[0]->setText(QStringLiteral("995"));
        d.ButtonOK->click();
    });
    EXPECT_EQ(keyring.Lookup("alice@pop.example.net:995"), "pw");
    EXPECT_EQ(keyring.Lookup("alice@pop.example.org:110"), "");
    EXPECT_EQ(PassOf(host.folder, 0), "");
}

// With the keyring locked and then stopped, neither direction of the switch may touch the files.
// The dialog reports the failure in a message box.
TEST_F(KeyringDialogTest, AKeyringThatCannotAnswerChangesNothing) {
    MOLTBELL_REQUIRE_KEYRING();
    KeyringDaemon keyring;
    host.folder.write("Account.ini", Row(0, "pop.example.org", "alice", "", 110));
    host.folder.write("Moltbell.ini", "[Config]\r\nKeyring=1\r\n");
    Keep("alice@pop.example.org:110", "pw");
    // Locked comes first and stopped second, so the switching-on part after the loop runs against
    // a stopped keyring.
    for (bool locked : {true, false}) {
        if (locked)
            keyring.StartLocked();
        else
            keyring.Stop();
        // The snapshots are taken after the keyring changed state and just before the dialog, so
        // equal files afterwards prove that OK wrote nothing.
        const std::string accounts = readFile(host.folder / "Account.ini");
        const std::string main = readFile(host.folder / "Moltbell.ini");
        // Switching off needs every password back from the keyring.
        QString message;
        RunDialog(host, [&](TForm2& d) {
            // The marker still shows while the keyring cannot be read, so showing it does not
            // depend on reading the password.
            EXPECT_EQ(d.EditPass[0]->text(), " ") << "locked " << locked;
            d.CheckKeyring->click();
            // ClickExpectingMessage clicks OK and returns the text of the message box that the
            // click brings up.
            message = ClickExpectingMessage(d.ButtonOK);
        });
        EXPECT_EQ(message, "Keyring not available") << "locked " << locked;
        EXPECT_EQ(readFile(host.folder / "Account.ini"), accounts);
        EXPECT_EQ(readFile(host.folder / "Moltbell.ini"), main);
    }
    // Switching on needs the keyring to take them.
    host.folder.write("Account.ini", Row(0, "pop.example.org", "alice", StorePassword("pw"), 110));
    host.folder.write("Moltbell.ini", "[Config]\r\nKeyring=0\r\n");
    const std::string accounts = readFile(host.folder / "Account.ini");
    QString message;
    RunDialog(host, [&](TForm2& d) {
        d.CheckKeyring->click();
        message = ClickExpectingMessage(d.ButtonOK);
    });
    EXPECT_EQ(message, "Keyring not available");
    EXPECT_EQ(readFile(host.folder / "Account.ini"), accounts);
    EXPECT_FALSE(KeyringSetting(host.folder));
}

using KeyringCheckTest = Form1Test;

// Dovecot accepts alice only with a password that exists nowhere but in the keyring. A successful
// login therefore proves the check read it from there.
TEST_F(KeyringCheckTest, ACheckLogsInWithThePasswordFromTheKeyring) {
    MOLTBELL_REQUIRE_KEYRING();
    MOLTBELL_REQUIRE_DOVECOT();
    KeyringDaemon keyring;
    DovecotServer dovecot({{"alice", "only-in-the-keyring", DovecotServer::SimpleMessages(2)}});
    dir.write("Account.ini", Row(0, "127.0.0.1", "alice", "", dovecot.Port()));
    WriteConfig("Keyring=1\r\nMailMSG=1\r\n");
    Keep("alice@127.0.0.1:" + dovecot.PortText(), "only-in-the-keyring");
    TForm1& f = Start();
    // Passwords[0] stays empty after start, so the keyring password is not loaded into the form up
    // front.
    EXPECT_EQ(f.Passwords[0], "");
    f.CheckMail1Click();
    WaitForCheck(f);
    EXPECT_EQ(f.LastCount, 2) << dovecot.LogText();
    // One header line per account, a three-digit numbered line per message, and "-" closing the
    // account.
    const std::vector<std::string> expected = {"[ 127.0.0.1 ]", "001: Message 1", "002: Message 2", "-"};
    EXPECT_EQ(f.MailLines, expected);
    // With the setting off the keyring is not asked: no password, no login.
    WriteConfig("Keyring=0\r\nMailMSG=1\r\n");
    // LoadSettings makes the running form pick up the rewritten config without a restart.
    f.LoadSettings();
    f.CheckMail1Click();
    WaitForCheck(f);
    EXPECT_EQ(f.LastCount, 0);
    ASSERT_FALSE(f.MailLines.empty());
    EXPECT_EQ(f.MailLines[0], "![ 127.0.0.1 ] = Login Error");
}

// Two accounts on one server differ only by host, so their keys differ. Both must fail with the
// keyring stopped and with it locked, and the check button must come back each time.
TEST_F(KeyringCheckTest, AStoppedOrLockedKeyringFailsTheAccountsWithoutAPassword) {
    MOLTBELL_REQUIRE_KEYRING();
    KeyringDaemon keyring;
    Pop3ScriptServer server;
    // The script would accept the login with "pw", so a password that did reach the server would
    // change the lines. The empty Received() at the end is what proves nothing reached it.
    server.Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS pw").Send("+OK\r\n");
    server.Start();
    dir.write("Account.ini", Row(0, "127.0.0.1", "alice", "", server.Port()) +
                                 Row(1, "localhost", "bob", "", server.Port()));
    WriteConfig("Keyring=1\r\nMailMSG=1\r\n");
    Keep("alice@127.0.0.1:" + server.PortText(), "pw");
    Keep("bob@localhost:" + server.PortText(), "pw");
    // The snapshot lets the end of the test show that the failed checks wrote nothing into the
    // account file.
    const std::string accounts = readFile(dir / "Account.ini");
    TForm1& f = Start();
    for (bool locked : {false, true}) {
        if (locked)
            keyring.StartLocked();
        else
            keyring.Stop();
        f.CheckMail1Click();
        WaitForCheck(f);
        const std::vector<std::string> expected = {"![ 127.0.0.1 ] = Keyring not available", "-",
                                                   "![ localhost ] = Keyring not available", "-"};
        EXPECT_EQ(f.MailLines, expected) << "locked " << locked;
        EXPECT_TRUE(f.CheckMail1->isEnabled());
    }
    // Nothing reached the server, least of all an empty PASS.
    EXPECT_TRUE(server.Received().empty());
    EXPECT_EQ(readFile(dir / "Account.ini"), accounts);
}

// GNOME Keyring shows its unlock prompt through a prompter on the bus
// (org.gnome.keyring.SystemPrompter). This one counts the prompts the
// keyring asks for and shows none: to the keyring that is a prompt the user
// cancelled (it ends the Secret Service prompt as dismissed).
class CancellingPrompter : public QDBusVirtualObject {
public:
    // Returns no introspection data; the keyring only calls the prompter's methods and does not
    // need it.
    QString introspect(const QString&) const override { return {}; }
    // Answers every call with an AccessDenied error but counts only BeginPrompting. Returning true
    // marks the message handled, so Qt sends no reply of its own.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QStringLiteral("BeginPrompting")) ++prompts;
        connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("cancelled")));
        return true;
    }
    // Read by the test after each step as the running total of unlock prompts the keyring asked
    // for.
    int prompts = 0;
};

// After the user cancelled the unlock prompt, the checks that come by
// themselves (timer, wake) do not bring it up again; the next manual check
// does. Meanwhile a keyring that was unlocked elsewhere serves them again.
TEST_F(KeyringCheckTest, ACancelledUnlockPromptIsRaisedAgainOnlyByAManualCheck) {
    // Checks that arrive by themselves must not raise the prompt again once the user cancelled it.
    // A manual check may raise it, and an unlocked keyring serves every kind of check.
    MOLTBELL_REQUIRE_KEYRING();
    MOLTBELL_REQUIRE_DOVECOT();
    KeyringDaemon keyring;
    DovecotServer dovecot({{"alice", "only-in-the-keyring", DovecotServer::SimpleMessages(2)}});
    dir.write("Account.ini", Row(0, "127.0.0.1", "alice", "", dovecot.Port()));
    WriteConfig("Keyring=1\r\nMailMSG=1\r\n");
    Keep("alice@127.0.0.1:" + dovecot.PortText(), "only-in-the-keyring");
    // The keyring is locked before the form starts, so the first check can only get the password
    // through an unlock prompt.
    keyring.StartLocked();
    const QString name = QStringLiteral("cancelling-prompter");
    {
        // The prompter lives on its own named connection, which is registered here and closed by
        // name at the end.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        CancellingPrompter prompter;
        // SubPath sends calls for object paths below the prompter's path to the same object.
        ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/gnome/keyring/Prompter"), &prompter,
                                              QDBusConnection::SubPath));
        // Owning this bus name is what makes the keyring route its unlock prompts to this object.
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")));
        TForm1& f = Start();
        // AutoUpdate lets the timer check run, and a zero wake delay lets WakeCheck start its
        // check at once.
        f.AutoUpdate = true;
        f.WakeCheckDelayMs = 0;
        const std::vector<std::string> unavailable = {"![ 127.0.0.1 ] = Keyring not available", "-"};
        // Clears Status, wakes the form and processes events for up to 20 s until Status.Checked
        // holds a value. It returns whether a check ran at all, like WaitForCheck does for the
        // other steps.
        auto wake = [&f] {
            f.Status = {};
            f.WakeCheck();
            QElapsedTimer clock;
            clock.start();
            while (!f.Status.Checked && clock.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return f.Status.Checked.has_value();
        };
        // Each step is a label, an action that starts a check and reports whether it ran, and the
        // total number of prompts expected after it.
        struct Step {
            const char* what;
            std::function<bool()> check;
            int prompts;  // asked for so far
        };
        // The prompt count goes 1, 1, 1, 2, 2: only the first check after start and the manual
        // check raise a prompt. The timer check after the manual one does not raise it again.
        const Step steps[] = {
            // Nothing turned down yet: an automatic check may ask (the first
            // after start does).
            {"timer", [&f] { return f.Timer1Timer(), WaitForCheck(f); }, 1},
            {"timer again", [&f] { return f.Timer1Timer(), WaitForCheck(f); }, 1},
            {"wake", wake, 1},
            {"manual", [&f] { return f.CheckMail1Click(), WaitForCheck(f); }, 2},
            {"timer after the manual check", [&f] { return f.Timer1Timer(), WaitForCheck(f); }, 2},
        };
        // Every step still ends with the keyring unavailable, because each prompt is cancelled.
        for (const Step& step : steps) {
            ASSERT_TRUE(step.check()) << step.what << ": no check ran";
            EXPECT_EQ(prompter.prompts, step.prompts) << step.what;
            EXPECT_EQ(f.MailLines, unavailable) << step.what;
        }
        // Unlocked meanwhile (here: started unlocked): the timer's check reads
        // the password without asking anything.
        keyring.StartUnlocked();
        f.Timer1Timer();
        WaitForCheck(f);
        EXPECT_EQ(f.LastCount, 2) << dovecot.LogText();
        EXPECT_EQ(prompter.prompts, 2);
        // The service name and object are dropped before the block ends and destroys the prompter,
        // so the connection has nothing left to send to it.
        bus.unregisterService(QStringLiteral("org.gnome.keyring.SystemPrompter"));
        bus.unregisterObject(QStringLiteral("/org/gnome/keyring/Prompter"), QDBusConnection::UnregisterTree);
    }
    // Closes the named connection once the block has ended and no QDBusConnection copy of it is
    // left.
    QDBusConnection::disconnectFromBus(name);
}

// An entry's label in the keyring's manager names its account; the key the
// program finds it by stays "user@host:port".
TEST(DesktopKeyring, EntriesAreLabelledWithTheirAccount) {
    MOLTBELL_REQUIRE_KEYRING();
    KeyringDaemon keyring;
    // Each label is "Moltbell: " plus the key without its final ":port". The third key shows that
    // only the last colon part goes, even with an "@" in the user name and an IPv6 host in
    // brackets.
    const std::pair<std::string, std::string> entries[] = {
        {"alice@pop.example.org:110", "Moltbell: alice@pop.example.org"},
        {"bob@mail.example.net:995", "Moltbell: bob@mail.example.net"},
        {"carol@example.org@[::1]:110", "Moltbell: carol@example.org@[::1]"},
    };
    using Attributes = QMap<QString, QString>;
    // Registering the two types lets Qt marshal the attribute map as a string-to-string dict and
    // demarshal the list of object paths in the reply.
    qDBusRegisterMetaType<Attributes>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    for (const auto& [key, label] : entries) {
        // Writing the same key a second time must replace the entry rather than add one, which the
        // single search hit checks below.
        Keep(key, "old");  // written again: still one entry, labelled
        Keep(key, "pw");
        EXPECT_EQ(keyring.Lookup(key), "pw");
        // Searches the Secret Service with the attributes the program stores its entries under:
        // server "Moltbell" and user set to the whole key.
        QDBusMessage search = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
        Attributes attributes;
        attributes.insert(QStringLiteral("server"), QStringLiteral("Moltbell"));
        attributes.insert(QStringLiteral("user"), QString::fromStdString(key));
        search << QVariant::fromValue(attributes);
        const QDBusMessage found = QDBusConnection::sessionBus().call(search);
        // SearchItems answers with two lists, unlocked items and locked items; the first one is
        // read here.
        ASSERT_EQ(found.arguments().size(), 2) << key;
        const QList<QDBusObjectPath> items = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
        ASSERT_EQ(items.size(), 1) << key;
        // Reads the item's Label through the standard Properties interface.
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), items[0].path(),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
        ASSERT_EQ(reply.arguments().size(), 1) << key;
        // Get returns the value wrapped in a variant, which is unwrapped to compare it as text.
        EXPECT_EQ(qdbus_cast<QDBusVariant>(reply.arguments().at(0)).variant().toString().toStdString(),
                  label);
    }
}

// A keyring with no login keyring finds nothing because it can hold
// nothing: that is no keyring to log in from, least of all with an empty
// password.
TEST_F(KeyringCheckTest, AKeyringWithNowhereToKeepPasswordsFailsTheAccounts) {
    MOLTBELL_REQUIRE_KEYRING();
    KeyringDaemon keyring;
    // StartEmpty runs the daemon without a login keyring, so no entry can exist. The test writes
    // none.
    keyring.StartEmpty();
    Pop3ScriptServer server;
    server.Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS ").Send("-ERR\r\n");
    server.Start();
    dir.write("Account.ini", Row(0, "127.0.0.1", "alice", "", server.Port()));
    WriteConfig("Keyring=1\r\nMailMSG=1\r\n");
    TForm1& f = Start();
    f.CheckMail1Click();
    WaitForCheck(f);
    const std::vector<std::string> expected = {"![ 127.0.0.1 ] = Keyring not available", "-"};
    EXPECT_EQ(f.MailLines, expected);
    EXPECT_TRUE(server.Received().empty());
}

// A keyring that takes every request and never answers, as one that waits
// for its unlock prompt does.
class SilentKeyring : public QDBusVirtualObject {
public:
    // Takes each call and never replies, so a caller waits until its own timeout runs out.
    QString introspect(const QString&) const override { return {}; }
    // Returning true marks the call handled, which keeps Qt from answering it with an error of its
    // own.
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

// With a keyring that never answers, two accounts share one bounded wait rather than waiting in
// turn, and both fail without any contact with the server.
TEST_F(KeyringCheckTest, AKeyringThatDoesNotAnswerIsWaitedForOnlyUpToTheBound) {
    MOLTBELL_REQUIRE_KEYRING();
    const QString name = QStringLiteral("silent-keyring");
    {
        // This test starts no KeyringDaemon, so this connection can take the Secret Service name
        // itself.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        SilentKeyring silent;
        ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &silent,
                                              QDBusConnection::SubPath));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
        Pop3ScriptServer server;
        server.Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS ").Send("-ERR\r\n");
        server.Start();
        dir.write("Account.ini", Row(0, "127.0.0.1", "alice", "", server.Port()) +
                                     Row(1, "localhost", "alice", "", server.Port()));
        WriteConfig("Keyring=1\r\n");
        TForm1& f = Start();
        // The bound is set after Start and before the click, so this check uses 1000 ms.
        f.KeyringTimeoutMs = 1000;
        QElapsedTimer clock;
        clock.start();
        f.CheckMail1Click();
        WaitForCheck(f);
        // One bounded wait for the whole check, well before the bus itself
        // would give up on the call (25 s).
        EXPECT_LT(clock.elapsed(), 15000);
        const std::vector<std::string> expected = {"![ 127.0.0.1 ] = Keyring not available", "-",
                                                   "![ localhost ] = Keyring not available", "-"};
        EXPECT_EQ(f.MailLines, expected);
        EXPECT_TRUE(server.Received().empty());
        bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/secrets"), QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(name);
}

// The keyring's answer is waited for on the window's own event loop, never
// inside the click: while a keyring that does not answer keeps the check
// waiting, the window goes on as during any check, and "Exit" ends it at
// once with nothing applied and nothing sent.
TEST_F(KeyringCheckTest, AKeyringThatDoesNotAnswerLeavesTheWindowFree) {
    MOLTBELL_REQUIRE_KEYRING();
    const QString name = QStringLiteral("silent-keyring-window");
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        SilentKeyring silent;
        ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &silent,
                                              QDBusConnection::SubPath));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
        Pop3ScriptServer server;
        server.Send("+OK ready\r\n");
        server.Start();
        dir.write("Account.ini", Row(0, "127.0.0.1", "alice", "", server.Port()));
        WriteConfig("Keyring=1\r\n");
        TForm1& f = Start();
        // The timeout is longer than anything the test waits, so the check is still waiting when
        // Exit comes and only Exit can end it.
        f.KeyringTimeoutMs = 60000;
        // The count from before the click is compared with the count after Exit to prove that no
        // result of the cut-off check was applied.
        const uint64_t applied = f.ChecksApplied();
        bool eventRan = false;
        // A zero-delay single shot only runs when events are processed. If it has not run after
        // the click returns, the click did not spin an event loop of its own.
        QTimer::singleShot(0, [&eventRan] { eventRan = true; });
        f.CheckMail1Click();
        EXPECT_FALSE(eventRan) << "the click waited for the keyring on a nested event loop";
        EXPECT_TRUE(f.CheckRunning());
        int ticks = 0;
        // A 20 ms timer over about 500 ms would tick about 25 times, and five ticks is enough to
        // show the loop was not held up.
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(20);
        QElapsedTimer clock;
        clock.start();
        WaitUntil([&] { return clock.elapsed() >= 500; }, 5000);
        EXPECT_TRUE(eventRan);
        EXPECT_GE(ticks, 5) << "a timer on the window's thread was held back";
        EXPECT_TRUE(f.CheckRunning());
        // While the check runs, the check and config items stay disabled, as during any check.
        EXPECT_FALSE(f.CheckMail1->isEnabled());
        EXPECT_FALSE(f.Config1->isEnabled());
        clock.restart();
        // Exit must stop the waiting check at once, well under a second, and hide the window.
        f.Exit1Click();
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_FALSE(f.CheckRunning());
        EXPECT_FALSE(f.isVisible());
        // Events keep running another 300 ms so that a late result would have had time to be
        // applied and counted.
        WaitUntil([&] { return clock.elapsed() >= 300; }, 5000);
        EXPECT_EQ(f.ChecksApplied(), applied);
        EXPECT_TRUE(server.Received().empty());
        bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/secrets"), QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(name);
}

// A keyring that finds nothing for qtkeychain, then takes the program's own
// question (is the entry locked?) and never answers it.
class KeyringSilentOnSecondSearch : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // Records each member name, answers OpenSession with an empty output and a session path, and
    // answers only the first SearchItems, with two empty lists. Later SearchItems calls get no
    // reply at all; every other member gets a NotSupported error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.push_back(message.member().toStdString());
        if (message.member() == QStringLiteral("OpenSession")) {
            connection.send(message.createReply(
                {QVariant::fromValue(QDBusVariant(QString())),
                 QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1")))}));
        } else if (message.member() == QStringLiteral("SearchItems") && ++searches == 1) {
            connection.send(message.createReply({QVariant::fromValue(QList<QDBusObjectPath>()),
                                                 QVariant::fromValue(QList<QDBusObjectPath>())}));
        } else if (message.member() != QStringLiteral("SearchItems")) {
            connection.send(message.createErrorReply(QDBusError::NotSupported, QStringLiteral("no")));
        }
        return true;
    }
    // The first search is answered and the second is not, so the test can tell which wait the
    // cancel ended.
    int searches = 0;
    std::vector<std::string> calls;
};

// A cancel callback must end a keyring read that waits for a call with no reply. The read must not
// run to its 20 s timeout, and it must report Unavailable with the password cleared.
TEST(DesktopKeyring, ACancelEndsTheWaitForTheLockedQuestion) {
    MOLTBELL_REQUIRE_KEYRING();
    const QString name = QStringLiteral("slow-keyring");
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        KeyringSilentOnSecondSearch standIn;
        ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &standIn,
                                              QDBusConnection::SubPath));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
        TDesktopKeyring keyring;
        // The timeout is much longer than the 5 s bound below, so only the cancel can end the read
        // in time.
        keyring.TimeoutMs = 20000;
        QElapsedTimer clock;
        clock.start();
        // Cancelling only after the second search, and 300 ms in, makes it cut off the unanswered
        // call and not the answered first one.
        keyring.Cancelled = [&] { return standIn.searches >= 2 && clock.elapsed() > 300; };
        // The preset text shows that Read clears the output on failure instead of leaving an old
        // value.
        std::string password = "left over";
        EXPECT_EQ(keyring.Read("alice@127.0.0.1:110", password), KeyringRead::Unavailable);
        EXPECT_EQ(standIn.searches, 2) << "calls: " << ::testing::PrintToString(standIn.calls);
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(password, "");
        bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/secrets"), QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(name);
}

// OAuth2 refresh tokens go with the passwords when the box is switched,
// into the keyring (key "oauth:user@host:port") and back into the file,
// and "OK" leaves them where they are.
TEST_F(KeyringDialogTest, RefreshTokensMoveInAndOutWithTheCheckBox) {
    MOLTBELL_REQUIRE_KEYRING();
    KeyringDaemon keyring;
    // A token over 1500 characters, so the move must carry a long value through whole.
    const std::string token = std::string(1500, 'T') + "-refresh";
    host.folder.write("Account.ini", Row(0, "pop.example.org", "alice", StorePassword("pw"), 995) +
                                         "Auth=1\r\nOAuthProvider=microsoft\r\nOAuthClientId=c\r\n");
    host.folder.write("Moltbell.ini", "[Config]\r\nKeyring=0\r\n");
    {
        // The block ends the IniFile before the dialog opens the same file.
        IniFile file(host.folder / "Account.ini");
        WriteFileToken(file, "Account0", token);
    }
    // Loads the file anew on each call, so each check sees what the last dialog wrote.
    auto fileToken = [this] {
        return ReadFileToken(IniFile(host.folder / "Account.ini").Load(), "Account0");
    };
    const std::string key = OAuthKeyringKey("alice", "pop.example.org", 995);
    // OK without touching the box leaves the token in the file.
    RunDialog(host, [](TForm2& d) { d.ButtonOK->click(); });
    EXPECT_EQ(fileToken(), token);
    RunDialog(host, [](TForm2& d) {
        d.CheckKeyring->click();
        d.ButtonOK->click();
    });
    EXPECT_TRUE(KeyringSetting(host.folder));
    EXPECT_EQ(keyring.Lookup(key), token);
    EXPECT_EQ(fileToken(), "");
    // OK with the box already on leaves the token in the keyring.
    RunDialog(host, [](TForm2& d) { d.ButtonOK->click(); });
    EXPECT_EQ(keyring.Lookup(key), token);
    RunDialog(host, [](TForm2& d) {
        d.CheckKeyring->click();
        d.ButtonOK->click();
    });
    EXPECT_FALSE(KeyringSetting(host.folder));
    EXPECT_EQ(fileToken(), token);
    EXPECT_EQ(keyring.Lookup(key), "");
}

// An OAuth2 account in keyring mode: its refresh token comes from the
// keyring with the check, and the one the provider renews goes back there
// (the file never holds one).
TEST_F(KeyringCheckTest, AnOAuthAccountsTokenComesFromAndGoesBackToTheKeyring) {
    // Logs in by OAuth2 with a refresh token only the keyring holds, and stores the renewed
    // refresh token back there, never in the file.
    MOLTBELL_REQUIRE_KEYRING();
    MOLTBELL_REQUIRE_DOVECOT();
    KeyringDaemon keyring;
    const std::string first = "mbK-refresh-first-Zq7xK2pW9vR4Zq7xK2pW9vR4";
    const std::string renewed = "mbK-refresh-renewed-Zq7xK2pW9vR4Zq7xK2pW9vR4";
    const std::string access = "mbK-access-Zq7xK2pW9vR4Zq7xK2pW9vR4";
    // Serves one token response carrying the access token and a renewed refresh token. It also
    // maps that access token to alice for introspection.
    TokenScriptServer mock(R"({"routes": {"/token": [{"body": "{\"access_token\": \")" + access +
                           R"(\", \"expires_in\": 3600, \"refresh_token\": \")" + renewed +
                           R"(\"}"}]}, "introspect": {"/introspect": {")" + access + R"(": "alice"}}})");
    DovecotOptions options;
    // Dovecot checks the access token by asking the mock's introspection URL, so only the mock's
    // access token logs alice in.
    options.oauth2IntrospectionUrl = mock.Url("/introspect");
    DovecotServer dovecot({{"alice", "alice-password", DovecotServer::SimpleMessages(3)}}, options);
    // Pass is empty and Auth=1 selects OAuth2, with the authorize and token URLs pointing at the
    // mock.
    dir.write("Account.ini", Row(0, "127.0.0.1", "alice", "", dovecot.Port()) +
                                 "Auth=1\r\nOAuthProvider=custom\r\nOAuthClientId=c\r\nOAuthScope=mail\r\n"
                                 "OAuthAuthUrl=" +
                                 mock.Url("/authorize") + "\r\nOAuthTokenUrl=" + mock.Url("/token") + "\r\n");
    WriteConfig("Keyring=1\r\nMailMSG=1\r\n");
    const std::string key = OAuthKeyringKey("alice", "127.0.0.1", dovecot.Port());
    Keep(key, first);
    TForm1& f = Start();
    // Each of the two checks must log in with three messages and leave the renewed token in the
    // keyring.
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        f.CheckMail1Click();
        ASSERT_TRUE(WaitForCheck(f));
        EXPECT_EQ(f.LastCount, 3) << (f.MailLines.empty() ? "" : f.MailLines[0]) << dovecot.LogText();
        EXPECT_TRUE(WaitUntil([&] { return keyring.Lookup(key) == renewed; }, 10000));
    }
    // Only one token request is made over both checks, and it carries the first refresh token from
    // the keyring.
    size_t tokenRequests = 0;
    for (const auto& request : mock.Requests())
        if (request.path == "/token") {
            ++tokenRequests;
            EXPECT_NE(request.body.find("refresh_token=" + first), std::string::npos);
        }
    EXPECT_EQ(tokenRequests, 1u);
    const std::string file = readFile(dir / "Account.ini");
    // No line in the account file starts with "Token", so no token was written there.
    EXPECT_EQ(file.find("\nToken"), std::string::npos) << file;
    EXPECT_TRUE(errors.empty());
    // Without a keyring the account is not checked at all.
    keyring.Stop();
    f.CheckMail1Click();
    ASSERT_TRUE(WaitForCheck(f));
    ASSERT_FALSE(f.MailLines.empty());
    EXPECT_EQ(f.MailLines[0], "![ 127.0.0.1 ] = Keyring not available");
}

}  // namespace
}  // namespace moltbell::test
