// The dialog as it appears on a real X server (Xvfb): every page in English
// and in Japanese is captured into the build folder for review, and checked
// for captions that do not fit their control and controls that overlap.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>

#include "config/account_details.h"
#include "skin/artwork.h"
#include "settings/password_scramble.h"
#include "form2_fixture.h"
#include "support/pop3_script_server.h"
#include "support/test_certificates.h"

namespace moltbell::test {
namespace {

// The width a control needs to show its whole caption.
int NeededWidth(const QWidget* w) {
    // A label showing a picture needs the picture's width. A text label needs its text advance
    // plus the margin on both sides, and a group box its title plus a fixed 16 pixels. Any other
    // widget needs its sizeHint width.
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (!label->pixmap().isNull()) return label->pixmap().width();
        return label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin();
    }
    if (auto* group = qobject_cast<const QGroupBox*>(w))
        return group->fontMetrics().horizontalAdvance(group->title()) + 16;
    return w->sizeHint().width();
}

// Labels count when they have text or a picture, buttons only with text, and every group box
// counts; line edits and other widgets are not width-checked.
bool HasCaption(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return !label->text().isEmpty() || !label->pixmap().isNull();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return !button->text().isEmpty();
    return qobject_cast<const QGroupBox*>(w) != nullptr;
}

// Captions fit and stay inside their parent; siblings do not overlap.
void CheckPage(QWidget* page) {
    // Takes the page's direct children, then the direct children of every group box at any depth
    // (findChildren is recursive), so controls inside groups are checked too.
    QList<QWidget*> widgets = page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* group : page->findChildren<QGroupBox*>()) widgets += group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* w : widgets) {
        // Hidden and unnamed widgets are skipped.
        if (!w->isVisible() || w->objectName().isEmpty()) continue;
        const std::string name = w->objectName().toStdString();
        // Geometry is in parent coordinates, so it must lie inside the parent's own rect.
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << name << " leaves its parent";
        if (HasCaption(w)) {
            EXPECT_LE(NeededWidth(w), w->width()) << name << " cuts its caption";
        }
        for (QWidget* other : widgets) {
            if (other == w || !other->isVisible() || other->parentWidget() != w->parentWidget()) continue;
            // Only siblings are compared, and only when the other name sorts at or before this
            // one, so each pair of differently named siblings is checked once.
            if (other->objectName().isEmpty() || other->objectName() > w->objectName()) continue;
            EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                << name << " overlaps " << other->objectName().toStdString();
        }
    }
}

// Each test runs once per language named in the instantiation.
class ScreensTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ScreensTest, EveryPageFitsAndIsCaptured) {
    const std::string language = GetParam();
    DialogHost host;
    host.languageName = language;
    // The caption the host supplies follows the language as well.
    host.configCaption = language == "Japanese" ? QString::fromUtf8("\xE8\xA8\xAD\xE5\xAE\x9A") : "Config";
    host.folder.write("[Language]/Japanese.ini",
                      readFile(std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini"));
    // These folders only fill the skin list; only Default gets real artwork.
    for (const char* skin : {"Aqua", "Classic"}) std::filesystem::create_directories(host.folder / skin);
    host.folder.write("Account.ini",
                      "[Account0]\nCheck=1\nHost=pop.example.org\nUser=alice\nPass=" + StorePassword("pw") +
                          "\nPort=110\n[Account1]\nCheck=0\nHost=mail.example.net\nUser=bob\nPort=65535\n");
    std::string error;
    // WriteDefaultSkin reports failure through its return value and fills `error`.
    ASSERT_TRUE(artwork::WriteDefaultSkin(host.folder / "Default", error)) << error;
    host.emptyPicture = QPixmap::fromImage(artwork::SkinPicture(artwork::SkinRole::Empty));

    const QString folder = QStringLiteral(MOLTBELL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    RunDialog(host, [&](TForm2& d) {
        // Waiting for exposure makes grabWindow capture a painted window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        // Every tab must fit without the tab bar's scroll arrows.
        EXPECT_LE(d.PageControl1->tabBar()->sizeHint().width(), d.PageControl1->width()) << "tabs need scrolling";
        for (int page = 0; page < d.PageControl1->count(); ++page) {
            SCOPED_TRACE(page);
            d.PageControl1->setCurrentIndex(page);
            // Processing events and waiting lets the new page lay out and paint before it is
            // checked and captured.
            QApplication::processEvents();
            QTest::qWait(50);
            CheckPage(d.PageControl1->widget(page));
            // Grabbing by winId takes the client area only, which is why the shot must equal
            // d.size().
            QImage shot = d.screen()->grabWindow(d.winId()).toImage();
            // Page index 0 with a widget named X gives folder/form2_English_1_X.png.
            const QString file = QStringLiteral("%1/form2_%2_%3_%4.png")
                                     .arg(folder, QString::fromStdString(language))
                                     .arg(page + 1)
                                     .arg(d.PageControl1->widget(page)->objectName());
            EXPECT_EQ(shot.size(), d.size());
            EXPECT_TRUE(shot.save(file)) << file.toStdString();
        }
        // The dialog's own direct children, such as the buttons outside the pages, are checked
        // last.
        CheckPage(&d);
    });
}

// The account test's states on the Accounts page: running, its results,
// and the question whether to trust a self-signed certificate.
TEST_P(ScreensTest, AccountTestStatesFitAndAreCaptured) {
    const std::string language = GetParam();
    DialogHost host;
    host.languageName = language;
    host.folder.write("[Language]/Japanese.ini",
                      readFile(std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini"));
    std::string error;
    ASSERT_TRUE(artwork::WriteDefaultSkin(host.folder / "Default", error)) << error;
    TestCertificates certs;
    Pop3ScriptServer plain;
    // The first session's script ends after the greeting, and the capture after the first click is
    // taken as "running". The next session logs in and reports a mailbox count, and the third
    // rejects the password with a long error line, whose fit is checked.
    plain.Send("+OK ready\r\n").Silent();
    plain.NextSession().Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS pw").Send("+OK\r\n");
    plain.Expect("STAT").Send("+OK 12 1200\r\n").Expect("LAST").Send("-ERR\r\n").Expect("QUIT").Send("+OK\r\n");
    plain.NextSession().Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS pw");
    plain.Send("-ERR [AUTH] Authentication failed: the password is not the one this mailbox has\r\n");
    plain.Start();
    // A second server on another address presents a self-signed certificate; Security=2 on
    // Account1 sends that account to it.
    Pop3ScriptServer tls(30000, "127.0.0.2");
    tls.UseTls(certs.SelfSigned().Cert.string(), certs.SelfSigned().Key.string());
    tls.Start();
    host.folder.write("Account.ini", "[Account0]\nCheck=1\nHost=127.0.0.1\nUser=alice\nPass=" + StorePassword("pw") +
                                         "\nPort=" + plain.PortText() + "\n[Account1]\nCheck=1\nHost=127.0.0.2\nUser=alice\nPass=" +
                                         StorePassword("pw") + "\nPort=" + tls.PortText() + "\nSecurity=2\n");
    const QString folder = QStringLiteral(MOLTBELL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    // Grabs a screen area from window 0 that joins the dialog's frame with every visible top-level
    // window parented to it, so a message box shows up in the picture.
    auto capture = [&](QWidget& d, const char* name) {
        QApplication::processEvents();
        QTest::qWait(100);
        QRect area = d.frameGeometry();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->parentWidget() == &d) area |= w->frameGeometry();
        QImage shot = d.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        const QString file = QStringLiteral("%1/form2_%2_test_%3.png").arg(folder, QString::fromStdString(language), name);
        EXPECT_TRUE(shot.save(file)) << file.toStdString();
    };
    RunDialog(host, [&](TForm2& d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        CheckPage(&d);
        capture(d, "1_idle");
        d.ButtonTest->click();
        CheckPage(&d);
        capture(d, "2_running");
        d.ButtonTest->click();
        d.ButtonTest->click();
        // Each run is awaited for up to 30 seconds before its result is checked and captured.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d.AccountTestRunning(); }, 30000));
        CheckPage(&d);
        capture(d, "3_ok");
        d.ButtonTest->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d.AccountTestRunning(); }, 30000));
        CheckPage(&d);
        capture(d, "4_error");
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        // Focus on the second row's field makes the click test that row's account, the TLS one,
        // which leads to the trust question.
        d.EditHost[1]->setFocus();
        d.ButtonTest->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d.AccountTestRunning(); }, 30000));
        QMessageBox* box = nullptr;
        // The prompt is found by its object name and polled for up to 5 seconds, because it
        // appears after the run ends.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (box = d.findChild<QMessageBox*>("TrustPrompt")) && box->isVisible(); }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        capture(d, "5_trust");
        // Declining closes the prompt without trusting the certificate.
        box->button(QMessageBox::No)->click();
    });
}

// The dialog and the windows it has open, as one picture in the build folder.
void CaptureWithChildren(QWidget& d, const std::string& language, const char* name) {
    // The 150 ms wait gives the newly shown windows time to paint.
    QApplication::processEvents();
    QTest::qWait(150);
    QRect area = d.frameGeometry();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->parentWidget() == &d) area |= w->frameGeometry();
    QImage shot = d.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    const QString folder = QStringLiteral(MOLTBELL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString file = QStringLiteral("%1/form2_%2_%3.png").arg(folder, QString::fromStdString(language), name);
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
}

// Every caption of a window fits it, nothing leaves it.
void CheckWindowFits(QWidget* window) {
    // Text that does not wrap is measured line by line, and the widest line must fit the label.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->wordWrap() || label->text().isEmpty()) continue;
        int widest = 0;
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        EXPECT_LE(widest, label->width()) << label->text().toStdString();
    }
    // Direct children must lie inside the window's rect; nested widgets are covered when groups
    // are passed in themselves.
    for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isVisible()) continue;
        EXPECT_TRUE(window->rect().contains(w->geometry())) << w->objectName().toStdString();
    }
}

// The certificate question in its three cases (no trusted issuer, another
// name, changed under a pin), an account's details with its pin and with
// the pin removed, and the first run's dialog.
TEST_P(ScreensTest, CertificateQuestionsDetailsAndFirstRunAreCaptured) {
    const std::string language = GetParam();
    const std::string shipped = readFile(std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini");
    std::string error;
    TestCertificates certs;
    // Pointing SSL_CERT_FILE at the test CA file sets which issuers count as trusted for the
    // connections made here.
    setenv("SSL_CERT_FILE", certs.CaFile().c_str(), 1);
    Pop3ScriptServer selfSigned(30000, "127.0.0.2");
    selfSigned.UseTls(certs.SelfSigned().Cert.string(), certs.SelfSigned().Key.string());
    selfSigned.Start();
    Pop3ScriptServer otherName(30000, "127.0.0.2");
    otherName.UseTls(certs.OtherName().Cert.string(), certs.OtherName().Key.string());
    otherName.Start();
    Pop3ScriptServer replaced(30000, "127.0.0.2");
    replaced.UseTls(certs.SelfSigned2().Cert.string(), certs.SelfSigned2().Key.string());
    replaced.Start();
    {
        DialogHost host;
        host.languageName = language;
        host.folder.write("[Language]/Japanese.ini", shipped);
        ASSERT_TRUE(artwork::WriteDefaultSkin(host.folder / "Default", error)) << error;
        // The pin is the first self-signed certificate's hash, but the third server presents
        // another certificate, so that account's certificate has changed under its pin.
        const std::string pin = TestCertificates::Sha256(certs.SelfSigned().Cert);
        std::string accounts;
        const std::pair<const Pop3ScriptServer*, std::string> rows[] = {
            {&selfSigned, ""}, {&otherName, ""}, {&replaced, pin}};
        for (int n = 0; n < 3; ++n) {
            accounts += "[Account" + std::to_string(n) + "]\nCheck=1\nHost=127.0.0.2\nUser=alice@example.org\nPass=" +
                        StorePassword("pw") + "\nPort=" + rows[n].first->PortText() + "\nSecurity=2\n";
            // Only the third account gets a CertSha256 line.
            if (!rows[n].second.empty()) accounts += "CertSha256=" + rows[n].second + "\n";
        }
        host.folder.write("Account.ini", accounts);
        RunDialog(host, [&](TForm2& d) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
            const char* names[] = {"trust_1_untrusted", "trust_2_other_name", "trust_3_changed"};
            for (int row = 0; row < 3; ++row) {
                SCOPED_TRACE(row);
                d.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
                // Focus on a row's user field makes the test button act on that row's account.
                d.EditUser[row]->setFocus();
                d.ButtonTest->click();
                ASSERT_TRUE(QTest::qWaitFor([&] { return !d.AccountTestRunning(); }, 30000));
                QMessageBox* box = nullptr;
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return (box = d.findChild<QMessageBox*>("TrustPrompt")) && box->isVisible(); }, 5000));
                ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
                CheckWindowFits(box);
                CaptureWithChildren(d, language, names[row]);
                box->button(QMessageBox::No)->click();
            }
            d.activateWindow();
            // The third account is the pinned one; OpenAccountDetails returns the window this
            // click opened.
            d.ButtonDetails[2]->click();
            TAccountDetailsDialog* details = d.OpenAccountDetails();
            ASSERT_NE(details, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(details));
            CheckWindowFits(details);
            CaptureWithChildren(d, language, "details_1_pinned");
            // Removing the pin changes the window in place, so it is checked and captured again.
            details->ButtonRemovePin->click();
            CheckWindowFits(details);
            CaptureWithChildren(d, language, "details_2_removed");
            details->ButtonCancel->click();
        });
    }
    {
        // A fresh host without Account.ini is what makes FirstRun() true.
        DialogHost host;
        host.languageName = language;
        host.folder.write("[Language]/Japanese.ini", shipped);
        ASSERT_TRUE(artwork::WriteDefaultSkin(host.folder / "Default", error)) << error;
        RunDialog(host, [&](TForm2& d) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
            ASSERT_TRUE(d.FirstRun());
            CheckPage(&d);
            CheckPage(d.TabA);
            CaptureWithChildren(d, language, "first_run");
        });
    }
    // The variable is cleared so later tests do not see the test CA file.
    unsetenv("SSL_CERT_FILE");
}

// An account's details: an IMAP account signing in with a provider of its
// own (every field in use), and a POP3 account with its password (the IMAP
// and OAuth2 fields greyed).
TEST_P(ScreensTest, AccountDetailsAreCaptured) {
    const std::string language = GetParam();
    DialogHost host;
    host.languageName = language;
    host.folder.write("[Language]/Japanese.ini",
                      readFile(std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini"));
    std::string error;
    ASSERT_TRUE(artwork::WriteDefaultSkin(host.folder / "Default", error)) << error;
    // The IMAP account uses every OAuth field, and its folder list quotes a name that contains a
    // comma.
    host.folder.write("Account.ini",
                      "[Account0]\nCheck=1\nHost=imap.mail.example.org\nUser=alice@example.org\nPort=993\n"
                      "Security=2\nProtocol=1\nFolders=INBOX,Lists/Debian,\"Smith, John\"\nPush=1\nAuth=1\n"
                      "OAuthProvider=custom\nOAuthClientId=moltbell-desktop\nOAuthClientSecret=s3cr3t\n"
                      "OAuthAuthUrl=https://login.example.org/oauth2/authorize\n"
                      "OAuthTokenUrl=https://login.example.org/oauth2/token\n"
                      "OAuthDeviceUrl=https://login.example.org/oauth2/device\nOAuthScope=mail offline_access\n"
                      "TokenCommand=\n"
                      "[Account1]\nCheck=1\nHost=pop.example.net\nUser=bob\nPass=" +
                          StorePassword("pw") + "\nPort=110\n");
    RunDialog(host, [&](TForm2& d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        const char* names[] = {"details_3_imap_oauth2", "details_4_pop3_password"};
        for (int row = 0; row < 2; ++row) {
            SCOPED_TRACE(row);
            d.activateWindow();
            d.ButtonDetails[row]->click();
            TAccountDetailsDialog* details = d.OpenAccountDetails();
            ASSERT_NE(details, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(details));
            CheckWindowFits(details);
            // CheckWindowFits tests only direct children for containment, so each group box is
            // checked as a window of its own.
            for (QGroupBox* group : details->findChildren<QGroupBox*>()) CheckWindowFits(group);
            // Details must also fit the screen height.
            EXPECT_LE(details->height(), d.screen()->availableGeometry().height());
            CaptureWithChildren(d, language, names[row]);
            details->ButtonCancel->click();
        }
    });
}

// Runs every ScreensTest once with "English" and once with "Japanese".
INSTANTIATE_TEST_SUITE_P(Languages, ScreensTest, ::testing::Values("English", "Japanese"));

}  // namespace
}  // namespace moltbell::test

int main(int argc, char** argv) {
    // The QApplication must outlive every test, since the tests build widgets and connect to the X
    // server.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
