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
#include <gtest/gtest.h>

#include "skin/artwork.h"
#include "settings/password_scramble.h"
#include "form2_fixture.h"
#include "support/pop3_script_server.h"
#include "support/test_certificates.h"

namespace moltbell::test {
namespace {

// The width a control needs to show its whole caption.
int NeededWidth(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (!label->pixmap().isNull()) return label->pixmap().width();
        return label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin();
    }
    if (auto* group = qobject_cast<const QGroupBox*>(w))
        return group->fontMetrics().horizontalAdvance(group->title()) + 16;
    return w->sizeHint().width();
}

bool HasCaption(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return !label->text().isEmpty() || !label->pixmap().isNull();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return !button->text().isEmpty();
    return qobject_cast<const QGroupBox*>(w) != nullptr;
}

// Captions fit and stay inside their parent; siblings do not overlap.
void CheckPage(QWidget* page) {
    QList<QWidget*> widgets = page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* group : page->findChildren<QGroupBox*>()) widgets += group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* w : widgets) {
        if (!w->isVisible() || w->objectName().isEmpty()) continue;
        const std::string name = w->objectName().toStdString();
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << name << " leaves its parent";
        if (HasCaption(w)) {
            EXPECT_LE(NeededWidth(w), w->width()) << name << " cuts its caption";
        }
        for (QWidget* other : widgets) {
            if (other == w || !other->isVisible() || other->parentWidget() != w->parentWidget()) continue;
            if (other->objectName().isEmpty() || other->objectName() > w->objectName()) continue;
            EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                << name << " overlaps " << other->objectName().toStdString();
        }
    }
}

class ScreensTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ScreensTest, EveryPageFitsAndIsCaptured) {
    const std::string language = GetParam();
    DialogHost host;
    host.languageName = language;
    host.configCaption = language == "Japanese" ? QString::fromUtf8("\xE8\xA8\xAD\xE5\xAE\x9A") : "Config";
    host.folder.write("[Language]/Japanese.ini",
                      readFile(std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini"));
    for (const char* skin : {"Aqua", "Classic"}) std::filesystem::create_directories(host.folder / skin);
    host.folder.write("Account.ini",
                      "[Account0]\nCheck=1\nHost=pop.example.org\nUser=alice\nPass=" + StorePassword("pw") +
                          "\nPort=110\n[Account1]\nCheck=0\nHost=mail.example.net\nUser=bob\nPort=65535\n");
    std::string error;
    ASSERT_TRUE(artwork::WriteDefaultSkin(host.folder / "Default", error)) << error;
    host.emptyPicture = QPixmap::fromImage(artwork::SkinPicture(artwork::SkinRole::Empty));

    const QString folder = QStringLiteral(MOLTBELL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    RunDialog(host, [&](TForm2& d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        EXPECT_LE(d.PageControl1->tabBar()->sizeHint().width(), d.PageControl1->width()) << "tabs need scrolling";
        for (int page = 0; page < d.PageControl1->count(); ++page) {
            SCOPED_TRACE(page);
            d.PageControl1->setCurrentIndex(page);
            QApplication::processEvents();
            QTest::qWait(50);
            CheckPage(d.PageControl1->widget(page));
            QImage shot = d.screen()->grabWindow(d.winId()).toImage();
            const QString file = QStringLiteral("%1/form2_%2_%3_%4.png")
                                     .arg(folder, QString::fromStdString(language))
                                     .arg(page + 1)
                                     .arg(d.PageControl1->widget(page)->objectName());
            EXPECT_EQ(shot.size(), d.size());
            EXPECT_TRUE(shot.save(file)) << file.toStdString();
        }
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
    plain.Send("+OK ready\r\n").Silent();
    plain.NextSession().Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS pw").Send("+OK\r\n");
    plain.Expect("STAT").Send("+OK 12 1200\r\n").Expect("LAST").Send("-ERR\r\n").Expect("QUIT").Send("+OK\r\n");
    plain.NextSession().Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS pw");
    plain.Send("-ERR [AUTH] Authentication failed: the password is not the one this mailbox has\r\n");
    plain.Start();
    Pop3ScriptServer tls(30000, "127.0.0.2");
    tls.UseTls(certs.SelfSigned().Cert.string(), certs.SelfSigned().Key.string());
    tls.Start();
    host.folder.write("Account.ini", "[Account0]\nCheck=1\nHost=127.0.0.1\nUser=alice\nPass=" + StorePassword("pw") +
                                         "\nPort=" + plain.PortText() + "\n[Account1]\nCheck=1\nHost=127.0.0.2\nUser=alice\nPass=" +
                                         StorePassword("pw") + "\nPort=" + tls.PortText() + "\nSecurity=2\n");
    const QString folder = QStringLiteral(MOLTBELL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d.AccountTestRunning(); }, 30000));
        CheckPage(&d);
        capture(d, "3_ok");
        d.ButtonTest->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d.AccountTestRunning(); }, 30000));
        CheckPage(&d);
        capture(d, "4_error");
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        d.EditHost[1]->setFocus();
        d.ButtonTest->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d.AccountTestRunning(); }, 30000));
        QMessageBox* box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (box = d.findChild<QMessageBox*>("TrustPrompt")) && box->isVisible(); }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        capture(d, "5_trust");
        box->button(QMessageBox::No)->click();
    });
}

INSTANTIATE_TEST_SUITE_P(Languages, ScreensTest, ::testing::Values("English", "Japanese"));

}  // namespace
}  // namespace moltbell::test

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
