// The Accounts page's "Test" as a user meets it: real widgets on the
// offscreen platform, a real Dovecot (plain, and TLS with certificates made
// at test time), and the scriptable server for a server that goes silent.
// The question whether to trust a certificate is answered by clicking its
// buttons.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "config/account_details.h"
#include "config/account_test_captions.h"
#include "form2_fixture.h"
#include "platform/ini_file.h"
#include "settings/password_scramble.h"
#include "settings/settings_files.h"
#include "support/dovecot.h"
#include "support/pop3_script_server.h"
#include "support/test_certificates.h"

namespace moltbell::test {
namespace {

const TestCertificates& Certs() {
    static const TestCertificates certs;
    return certs;
}

// Trusts the test CA alone, as SSL_CERT_FILE tells every OpenSSL program.
class TrustFile {
public:
    explicit TrustFile(const std::filesystem::path& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
    ~TrustFile() { unsetenv("SSL_CERT_FILE"); }
};

struct Row {
    Row(std::string h, std::string p, int s = 0, std::string c = "", std::string pw = "secret")
        : host(std::move(h)), port(std::move(p)), security(s), pin(std::move(c)), password(std::move(pw)) {}
    std::string host;
    std::string port;
    int security;
    std::string pin;
    std::string password;
};

class AccountTestTest : public ::testing::Test {
protected:
    void WriteAccounts(const std::vector<Row>& rows) {
        std::string text;
        for (size_t n = 0; n < rows.size(); ++n) {
            const Row& r = rows[n];
            text += "[Account" + std::to_string(n) + "]\r\nCheck=1\r\nHost=" + r.host + "\r\nUser=alice\r\nPass=" +
                    (r.password.empty() ? std::string() : StorePassword(r.password)) + "\r\nPort=" + r.port +
                    "\r\nSecurity=" + std::to_string(r.security) + "\r\n";
            if (!r.pin.empty()) text += "CertSha256=" + r.pin + "\r\n";
        }
        host.folder.write("Account.ini", text);
    }
    IniFile Accounts() const { return IniFile(host.folder / "Account.ini"); }

    DialogHost host;
};

// Waits for the running test to end; the time bound only stops a broken
// test from hanging.
bool WaitForResult(TForm2& d) { return QTest::qWaitFor([&] { return !d.AccountTestRunning(); }, 60000); }

QMessageBox* TrustPrompt(TForm2& d) {
    QMessageBox* box = nullptr;
    const bool found =
        QTest::qWaitFor([&] { return (box = d.findChild<QMessageBox*>(QStringLiteral("TrustPrompt"))) != nullptr; }, 5000);
    EXPECT_TRUE(found) << "no question about the certificate";
    return box;
}

// The user clicks on the dialog again after answering a question (the
// offscreen platform does not hand the activation back by itself).
bool Activate(TForm2& d) {
    d.activateWindow();
    return QTest::qWaitForWindowActive(&d);
}

void Click(QMessageBox* box, QMessageBox::StandardButton which) {
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

TEST_F(AccountTestTest, CountsTheMessagesWithThePasswordTypedInTheRow) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "typed-pw", DovecotServer::SimpleMessages(3)}});
    WriteAccounts({{"127.0.0.1", dovecot.PortText(), 0, "", "stored-pw"}});
    RunDialog(host, [&](TForm2& d) {
        EXPECT_EQ(d.ButtonTest->text(), "Test");
        EXPECT_TRUE(d.ButtonTest->isVisible());
        // The password typed over the stored one counts, before OK.
        d.EditPass[0]->clear();
        QTest::keyClicks(d.EditPass[0], "typed-pw");
        d.ButtonTest->click();
        EXPECT_TRUE(d.AccountTestRunning());
        EXPECT_EQ(d.ButtonTest->text(), "Stop");
        EXPECT_EQ(d.AccountTestLine(), "Testing 127.0.0.1...");
        ASSERT_TRUE(WaitForResult(d));
        EXPECT_EQ(d.AccountTestLine(), "OK: 3 messages") << dovecot.LogText();
        EXPECT_EQ(d.LabelTestResult->text(), "OK: 3 messages");
        EXPECT_EQ(d.ButtonTest->text(), "Test");
        // The password is never shown.
        EXPECT_EQ(d.AccountTestLine().indexOf("typed-pw"), -1);
        // The button and its line belong to the Accounts page.
        d.PageControl1->setCurrentWidget(d.TabB);
        EXPECT_FALSE(d.ButtonTest->isVisible());
        EXPECT_FALSE(d.LabelTestResult->isVisible());
        d.PageControl1->setCurrentWidget(d.TabA);
        EXPECT_TRUE(d.ButtonTest->isVisible());
    });
}

// Each failure shows the line a check would show in the menu.
TEST_F(AccountTestTest, FailuresShowTheCheckErrorLine) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(1)}});
    Pop3ScriptServer refusing;
    refusing.Send("-ERR go away\r\n");
    refusing.Start();
    WriteAccounts({{"127.0.0.1", dovecot.PortText(), 0, "", "wrong"},
                   {"127.0.0.1", dovecot.PortText(), 0, "", "secret"},
                   {"127.0.0.1", refusing.PortText(), 0}});
    RunDialog(host, [&](TForm2& d) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        const struct {
            int row;
            const char* line;
        } cases[] = {{0, "Login Error"}, {1, "OK: 1 message"}, {2, "Connection Error"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.row);
            // Test acts on the row the user is in.
            d.EditUser[c.row]->setFocus();
            EXPECT_EQ(d.AccountTestRow(), c.row);
            d.ButtonTest->click();
            ASSERT_TRUE(WaitForResult(d));
            EXPECT_EQ(d.AccountTestLine(), c.line) << dovecot.LogText();
        }
    });
}

// A server that stops answering: the dialog keeps running while the test
// waits, Cancel ends it at once and closes the connection, and a time-out
// ends it with the check's words.
TEST_F(AccountTestTest, ASilentServerCanBeCancelledOrTimesOut) {
    Pop3ScriptServer server;
    server.Send("+OK ready\r\n").Expect("USER alice").Silent();
    server.NextSession().Send("+OK ready\r\n").Silent();
    server.NextSession().Send("+OK ready\r\n").Silent();
    server.Start();
    WriteAccounts({{"127.0.0.1", server.PortText(), 0}});
    RunDialog(host, [&](TForm2& d) {
        d.ButtonTest->click();
        ASSERT_TRUE(d.AccountTestRunning());
        // The event loop keeps turning: a timer fires and a box takes typing.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        QTest::qWait(500);
        d.EditHost[1]->setEnabled(true);
        QTest::keyClicks(d.EditHost[1], "typed while testing");
        EXPECT_EQ(d.EditHost[1]->text(), "typed while testing");
        EXPECT_GE(ticks, 10);
        EXPECT_TRUE(d.AccountTestRunning());
        EXPECT_EQ(d.ButtonTest->text(), "Stop");

        d.ButtonTest->click();
        // Nothing is left running once Cancel returns.
        EXPECT_FALSE(d.AccountTestRunning());
        EXPECT_EQ(d.ButtonTest->text(), "Test");
        EXPECT_EQ(d.AccountTestLine(), "Test cancelled");

        d.AccountTestTimeoutMs = 300;
        d.ButtonTest->click();
        ASSERT_TRUE(WaitForResult(d));
        EXPECT_EQ(d.AccountTestLine(), "Timed out");
    });
    // Every connection was closed by the client, the password never sent
    // (the first server refused CAPA; the second let it time out, so the
    // test went on in a third session, without CAPA).
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"CAPA", "USER alice", "CAPA", "USER alice"}));
}

// Closing the dialog in the middle of a test neither hangs nor crashes; a
// result that comes later finds no one to show it.
TEST_F(AccountTestTest, ClosingTheDialogWhileTestingStopsTheTest) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(2)}});
    Pop3ScriptServer silent;
    silent.Send("+OK ready\r\n").Silent();
    silent.Start();
    WriteAccounts({{"127.0.0.1", silent.PortText(), 0}, {"127.0.0.1", dovecot.PortText(), 0}});
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        bool closed = false;
        RunDialog(
            host,
            [&](TForm2& d) {
                d.EditHost[row]->setFocus();
                QApplication::processEvents();
                d.ButtonTest->click();
                ASSERT_TRUE(d.AccountTestRunning());
                if (row == 0) QTest::qWait(300);
                d.ButtonCancel->click();
            },
            &closed);
        EXPECT_TRUE(closed);
        // Let whatever the test might still post arrive.
        QTest::qWait(200);
    }
    EXPECT_TRUE(silent.WaitDone());
}

// A certificate that fails only for want of trust: the user sees what it is
// and may trust it for the account; the test then passes, and OK stores
// the fingerprint. "No" stores nothing.
TEST_F(AccountTestTest, AnUntrustedCertificateCanBeTrustedForTheAccount) {
    MOLTBELL_REQUIRE_DOVECOT();
    TrustFile trust(Certs().CaFile());
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(2)}},
                          test::TlsOptions(Certs().SelfSigned().Cert.string(), Certs().SelfSigned().Key.string()));
    const std::string sha256 = TestCertificates::Sha256(Certs().SelfSigned().Cert);
    ASSERT_EQ(sha256.size(), 64u);
    // Through TLS from the first byte and through STARTTLS: the same question.
    WriteAccounts({{"127.0.0.2", std::to_string(dovecot.TlsPort()), 2},
                   {"127.0.0.2", dovecot.PortText(), 1}});
    RunDialog(host, [&](TForm2& d) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        d.ButtonTest->click();
        ASSERT_TRUE(WaitForResult(d));
        EXPECT_EQ(d.AccountTestLine(), "Certificate not trusted");
        QMessageBox* box = TrustPrompt(d);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowTitle(), "Server certificate");
        EXPECT_EQ(box->text(),
                  "Account: alice on 127.0.0.2\n\nThe server's certificate is not trusted: it is self-signed, or its "
                  "issuer is not known to this computer.\n\nTrust this certificate for this account? Only this exact "
                  "certificate will then be accepted for it.");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        const QString details = box->informativeText();
        EXPECT_TRUE(details.contains("Subject: ")) << details.toStdString();
        EXPECT_TRUE(details.contains("Issuer: "));
        EXPECT_TRUE(details.contains("Valid from: "));
        EXPECT_TRUE(details.contains("Valid until: "));
        QString pairs = QString::fromStdString(sha256.substr(0, 2) + ":" + sha256.substr(2, 2));
        EXPECT_TRUE(details.contains(pairs)) << details.toStdString();
        EXPECT_EQ(QString(details).remove(':').remove('\n').right(64), QString::fromStdString(sha256));
        // "No" is the default answer.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "Yes");
        Click(box, QMessageBox::Yes);
        EXPECT_TRUE(d.AccountTestRunning());
        ASSERT_TRUE(WaitForResult(d));
        EXPECT_EQ(d.AccountTestLine(), "OK: 2 messages") << dovecot.LogText();

        ASSERT_TRUE(Activate(d));
        d.EditUser[1]->setFocus();
        ASSERT_EQ(d.AccountTestRow(), 1);
        d.ButtonTest->click();
        ASSERT_TRUE(WaitForResult(d));
        EXPECT_EQ(d.AccountTestLine(), "Certificate not trusted");
        Click(TrustPrompt(d), QMessageBox::No);
        QApplication::processEvents();
        EXPECT_FALSE(d.AccountTestRunning());
        EXPECT_EQ(d.AccountTestLine(), "Certificate not trusted");
        d.ButtonOK->click();
    });
    EXPECT_EQ(Accounts().ReadString("Account0", "CertSha256", "none"), sha256);
    EXPECT_EQ(Accounts().ReadString("Account1", "CertSha256", "none"), "none");

    // The stored pin is the one the next dialog tests with; Cancel of the
    // dialog drops a pin trusted in it, as it drops every other change.
    RunDialog(host, [&](TForm2& d) {
        d.ButtonTest->click();
        ASSERT_TRUE(WaitForResult(d));
        EXPECT_EQ(d.AccountTestLine(), "OK: 2 messages");
        ASSERT_TRUE(Activate(d));
        d.EditUser[1]->setFocus();
        ASSERT_EQ(d.AccountTestRow(), 1);
        d.ButtonTest->click();
        ASSERT_TRUE(WaitForResult(d));
        Click(TrustPrompt(d), QMessageBox::Yes);
        ASSERT_TRUE(WaitForResult(d));
        EXPECT_EQ(d.AccountTestLine(), "OK: 2 messages");
        d.ButtonCancel->click();
    });
    EXPECT_EQ(Accounts().ReadString("Account1", "CertSha256", "none"), "none");
}

// Under a pin, that certificate alone passes: another one fails even when
// the trust store would take it, and the user is asked again. A certificate
// with a fault that trusting cannot mend (expired) raises no question.
TEST_F(AccountTestTest, APinnedCertificateAloneIsAccepted) {
    MOLTBELL_REQUIRE_DOVECOT();
    TrustFile trust(Certs().CaFile());
    DovecotServer good({{"alice", "secret", DovecotServer::SimpleMessages(1)}},
                       test::TlsOptions(Certs().Good().Cert.string(), Certs().Good().Key.string()));
    DovecotServer self2({{"alice", "secret", DovecotServer::SimpleMessages(4)}},
                        test::TlsOptions(Certs().SelfSigned2().Cert.string(), Certs().SelfSigned2().Key.string()));
    DovecotServer expired({{"alice", "secret", DovecotServer::SimpleMessages(1)}},
                          test::TlsOptions(Certs().Expired().Cert.string(), Certs().Expired().Key.string()));
    const std::string pin = TestCertificates::Sha256(Certs().SelfSigned().Cert);
    WriteAccounts({{"127.0.0.2", std::to_string(good.TlsPort()), 2, pin},
                   {"127.0.0.2", std::to_string(self2.TlsPort()), 2, pin},
                   {"127.0.0.2", std::to_string(expired.TlsPort()), 2}});
    RunDialog(host, [&](TForm2& d) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        for (int row : {0, 1}) {
            SCOPED_TRACE(row);
            ASSERT_TRUE(Activate(d));
            d.EditUser[row]->setFocus();
            ASSERT_EQ(d.AccountTestRow(), row);
            d.ButtonTest->click();
            ASSERT_TRUE(WaitForResult(d));
            EXPECT_EQ(d.AccountTestLine(), "Certificate does not match the trusted one");
            Click(TrustPrompt(d), QMessageBox::No);
        }
        ASSERT_TRUE(Activate(d));
        d.EditUser[2]->setFocus();
        d.ButtonTest->click();
        ASSERT_TRUE(WaitForResult(d));
        EXPECT_EQ(d.AccountTestLine(), "Certificate expired");
        QTest::qWait(100);
        EXPECT_EQ(d.findChild<QMessageBox*>(QStringLiteral("TrustPrompt")), nullptr);
        d.ButtonOK->click();
    });
    EXPECT_EQ(Accounts().ReadString("Account0", "CertSha256", ""), pin);
    EXPECT_EQ(Accounts().ReadString("Account1", "CertSha256", ""), pin);
    EXPECT_EQ(Accounts().ReadString("Account2", "CertSha256", "none"), "none");
}

// The question in each of its three cases, in English and in Japanese: it
// names the account and says why, and a certificate that changed under a pin
// warns the strongest, shows both fingerprints and still answers "No" to
// Enter and Escape. "Yes" there trusts the new certificate instead of the
// old one.
class TrustQuestionTest : public AccountTestTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TrustQuestionTest, SaysWhichAccountAndWhy) {
    const bool japanese = std::string(GetParam()) == "Japanese";
    if (japanese) {
        host.folder.write("[Language]/Japanese.ini",
                          readFile(std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini"));
        host.languageName = "Japanese";
    }
    TrustFile trust(Certs().CaFile());
    Pop3ScriptServer selfSigned(30000, "127.0.0.2");
    selfSigned.UseTls(Certs().SelfSigned().Cert.string(), Certs().SelfSigned().Key.string());
    selfSigned.Start();
    Pop3ScriptServer otherName(30000, "127.0.0.2");
    otherName.UseTls(Certs().OtherName().Cert.string(), Certs().OtherName().Key.string());
    otherName.Start();
    // The second session, under the new pin, logs in.
    Pop3ScriptServer replaced(30000, "127.0.0.2");
    replaced.UseTls(Certs().SelfSigned2().Cert.string(), Certs().SelfSigned2().Key.string());
    replaced.Silent().NextSession().Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS secret");
    replaced.Send("+OK\r\n").Expect("STAT").Send("+OK 3 300\r\n").Expect("LAST").Send("-ERR\r\n").Expect("QUIT");
    replaced.Send("+OK\r\n");
    replaced.Start();
    const std::string oldPin = TestCertificates::Sha256(Certs().SelfSigned().Cert);
    const std::string newPin = TestCertificates::Sha256(Certs().SelfSigned2().Cert);
    WriteAccounts({{"127.0.0.2", selfSigned.PortText(), 2},
                   {"127.0.0.2", otherName.PortText(), 2},
                   {"127.0.0.2", replaced.PortText(), 2, oldPin}});
    auto u8 = [](const char* text) { return QString::fromUtf8(text); };
    const QString pinned = japanese ? u8("信頼済みの SHA-256 フィンガープリント:") : u8("Trusted SHA-256 fingerprint:");
    const QString question = japanese ? u8("この証明書をこのアカウントで信頼しますか?")
                                      : u8("Trust this certificate for this account?");
    const struct Case {
        int row;
        const char* user;  // typed into the row before the test
        QString account;
        QString why;
        QString question;
        QMessageBox::Icon icon;
    } cases[] = {
        {0, "al%sice", japanese ? u8("アカウント: 127.0.0.2 の al%sice") : u8("Account: al%sice on 127.0.0.2"),
         japanese ? u8("サーバーの証明書は信頼されていません: 自己署名か、")
                  : u8("The server's certificate is not trusted: it is self-signed, or its issuer is not known"),
         question, QMessageBox::Question},
        {1, "alice", japanese ? u8("アカウント: 127.0.0.2 の alice") : u8("Account: alice on 127.0.0.2"),
         japanese ? u8("サーバーの証明書は別の名前に発行されています: other.example.com")
                  : u8("The server's certificate was issued for another name: other.example.com"),
         question, QMessageBox::Question},
        {2, "alice", japanese ? u8("アカウント: 127.0.0.2 の alice") : u8("Account: alice on 127.0.0.2"),
         japanese ? u8("警告: このアカウントで信頼した後に、サーバーの証明書が変わりました。誰かが接続に割り込んで")
                  : u8("WARNING: the server's certificate has changed since it was trusted for this account. Someone "
                       "may be intercepting the connection"),
         japanese ? u8("古い証明書の代わりに、新しい証明書をこのアカウントで信頼しますか?")
                  : u8("Trust the new certificate for this account instead of the old one?"),
         QMessageBox::Warning},
    };
    RunDialog(host, [&](TForm2& d) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.row);
            ASSERT_TRUE(Activate(d));
            d.EditUser[c.row]->setFocus();
            d.EditUser[c.row]->setText(QString::fromUtf8(c.user));
            ASSERT_EQ(d.AccountTestRow(), c.row);
            d.ButtonTest->click();
            ASSERT_TRUE(WaitForResult(d));
            QMessageBox* box = TrustPrompt(d);
            ASSERT_NE(box, nullptr);
            const QString text = box->text();
            EXPECT_TRUE(text.startsWith(c.account + "\n\n")) << text.toStdString();
            EXPECT_TRUE(text.contains("\n\n" + c.why)) << text.toStdString();
            EXPECT_TRUE(text.contains("\n\n" + c.question)) << text.toStdString();
            EXPECT_EQ(box->icon(), c.icon);
            // Trusting is never the default.
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
            const QString details = QString(box->informativeText()).remove(':').remove('\n');
            if (c.row == 2) {
                // The trusted fingerprint first, then the new one.
                const qsizetype at = details.indexOf(QString::fromStdString(oldPin));
                EXPECT_GE(at, 0) << details.toStdString();
                EXPECT_GT(details.indexOf(QString::fromStdString(newPin)), at);
                EXPECT_TRUE(box->informativeText().contains(pinned));
                Click(box, QMessageBox::Yes);
                ASSERT_TRUE(WaitForResult(d));
                EXPECT_EQ(d.AccountTestLine(), japanese ? u8("OK: 3 通") : u8("OK: 3 messages"));
            } else {
                EXPECT_FALSE(box->informativeText().contains(pinned));
                Click(box, QMessageBox::No);
            }
        }
        d.ButtonOK->click();
    });
    EXPECT_EQ(Accounts().ReadString("Account0", "CertSha256", "none"), "none");
    EXPECT_EQ(Accounts().ReadString("Account1", "CertSha256", "none"), "none");
    EXPECT_EQ(Accounts().ReadString("Account2", "CertSha256", "none"), newPin);
    EXPECT_TRUE(replaced.Mismatches().empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, TrustQuestionTest, ::testing::Values("English", "Japanese"));

// The account's details show the whole host and user name and the pinned
// fingerprint; "Remove" clears the pin, which the dialog's OK saves (and its
// Cancel drops). The row's next test then meets the certificate as an
// unpinned account would.
TEST_F(AccountTestTest, ThePinIsShownInTheDetailsAndCanBeRemoved) {
    TrustFile trust(Certs().CaFile());
    Pop3ScriptServer server(30000, "127.0.0.2");
    server.UseTls(Certs().SelfSigned2().Cert.string(), Certs().SelfSigned2().Key.string());
    server.Start();
    const std::string pin = TestCertificates::Sha256(Certs().SelfSigned().Cert);
    WriteAccounts({{"127.0.0.1", "110", 0}, {"127.0.0.2", server.PortText(), 2, pin}});
    const QString longHost = "a-very-long-host-name-that-the-column-cannot-show.mail.example.org";
    const QString longUser = "someone.with.a.long.name@example.org";
    auto plain = [](const QLabel* label) { return QString(label->text()).remove(QChar(0x200B)); };
    TAccountDetailsDialog* details = nullptr;
    auto openDetails = [&](TForm2& d, int row) {
        d.ButtonDetails[row]->click();
        details = d.OpenAccountDetails();
        ASSERT_NE(details, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(details));
    };
    // Cancel of the details keeps the pin; the row without one shows "none".
    RunDialog(host, [&](TForm2& d) {
        openDetails(d, 0);
        EXPECT_EQ(details->windowTitle(), "Account details");
        EXPECT_EQ(plain(details->LabelPinValue), "none");
        EXPECT_FALSE(details->ButtonRemovePin->isEnabled());
        details->ButtonCancel->click();

        d.EditHost[1]->setText(longHost);
        d.EditUser[1]->setText(longUser);
        openDetails(d, 1);
        EXPECT_EQ(plain(details->LabelHostValue), longHost);
        EXPECT_EQ(plain(details->LabelUserValue), longUser);
        EXPECT_EQ(QString(details->LabelPinValue->text()).remove(':').remove('\n'), QString::fromStdString(pin));
        EXPECT_TRUE(details->ButtonRemovePin->isEnabled());
        details->ButtonRemovePin->click();
        EXPECT_EQ(details->LabelPinValue->text(), "none");
        details->ButtonCancel->click();
        openDetails(d, 1);
        EXPECT_EQ(QString(details->LabelPinValue->text()).remove(':').remove('\n'), QString::fromStdString(pin));
        details->ButtonRemovePin->click();
        details->ButtonOK->click();
        // Removed from the row, not yet from the file: Cancel drops it.
        EXPECT_EQ(Accounts().ReadString("Account1", "CertSha256", ""), pin);
        d.ButtonCancel->click();
    });
    EXPECT_EQ(Accounts().ReadString("Account1", "CertSha256", ""), pin);
    EXPECT_EQ(Accounts().ReadString("Account1", "Host", ""), "127.0.0.2");

    RunDialog(host, [&](TForm2& d) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        openDetails(d, 1);
        details->ButtonRemovePin->click();
        details->ButtonOK->click();
        ASSERT_TRUE(Activate(d));
        openDetails(d, 1);
        EXPECT_EQ(details->LabelPinValue->text(), "none");
        details->ButtonOK->click();
        // Unpinned, the row's certificate is judged by the trust store.
        ASSERT_TRUE(Activate(d));
        d.EditUser[1]->setFocus();
        d.ButtonTest->click();
        ASSERT_TRUE(WaitForResult(d));
        EXPECT_EQ(d.AccountTestLine(), "Certificate not trusted");
        QMessageBox* box = TrustPrompt(d);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        Click(box, QMessageBox::No);
        d.ButtonOK->click();
    });
    EXPECT_EQ(Accounts().ReadString("Account1", "CertSha256", "none"), "");
    WatcherSettings watcher;
    ReadWatcherSettings(host.folder.path(), watcher);
    EXPECT_EQ(watcher.Security[1].CertSha256, "");
    EXPECT_EQ(watcher.Security[1].Mode, 2);
    // A slot that never had a pin gets no key.
    EXPECT_EQ(Accounts().ReadString("Account0", "CertSha256", "none"), "none");
}

// The captions come from the language file; the shipped Japanese file
// translates every one of them.
TEST_F(AccountTestTest, CaptionsFollowTheLanguage) {
    const std::filesystem::path shipped = std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini";
    IniFile file(shipped);
    for (const TestCaptionKey& key : kTestCaptionKeys) {
        const std::string value = file.ReadString(key.Section, key.Key, "");
        EXPECT_FALSE(value.empty()) << key.Key;
        // The placeholders survive translation.
        for (const char* mark : {"%s", "%d", "%u"})
            EXPECT_EQ(key.BuiltIn.find(mark) != std::string_view::npos, value.find(mark) != std::string::npos) << key.Key;
    }
    host.folder.write("[Language]/Japanese.ini", readFile(shipped));
    host.languageName = "Japanese";
    Pop3ScriptServer server;
    server.Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS secret").Send("+OK\r\n");
    server.Expect("STAT").Send("+OK 5 500\r\n").Expect("LAST").Send("-ERR\r\n").Expect("QUIT").Send("+OK\r\n");
    server.NextSession().Send("+OK ready\r\n").Silent();
    server.NextSession().Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS secret");
    server.Send("-ERR [AUTH] failed\r\n");
    server.Start();
    WriteAccounts({{"127.0.0.1", server.PortText(), 0}});
    RunDialog(host, [&](TForm2& d) {
        EXPECT_EQ(d.ButtonTest->text(), QString::fromUtf8("テスト"));
        d.ButtonTest->click();
        ASSERT_TRUE(WaitForResult(d));
        EXPECT_EQ(d.AccountTestLine(), QString::fromUtf8("OK: 5 通"));
        d.ButtonTest->click();
        EXPECT_EQ(d.AccountTestLine(), QString::fromUtf8("127.0.0.1 をテスト中..."));
        EXPECT_EQ(d.ButtonTest->text(), QString::fromUtf8("中止"));
        // Stopped while the silent session waits (its CAPA is the seventh line).
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.Received().size() >= 7; }, 10000));
        d.ButtonTest->click();
        EXPECT_EQ(d.AccountTestLine(), QString::fromUtf8("テストをキャンセルしました"));
        // The error line in the language of the widget's menu.
        d.ButtonTest->click();
        ASSERT_TRUE(WaitForResult(d));
        EXPECT_EQ(d.AccountTestLine(), QString::fromUtf8("ログインエラー"));
    });
    EXPECT_TRUE(server.Mismatches().empty());
}

}  // namespace
}  // namespace moltbell::test

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
