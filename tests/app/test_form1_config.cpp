// The "Config" command of the main form: the dialog opens modally with the
// timer stopped and the tray inert, and closing it brings everything back.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <functional>

#include "config/form2.h"
#include "form1_fixture.h"
#include "platform/ini_file.h"
#include "support/closed_port.h"
#include "support/scoped_env.h"

namespace moltbell::test {
namespace {

class Form1ConfigTest : public Form1Test {
protected:
    // Chooses "Config" from the menu and runs `steps` in the open dialog,
    // which the steps close. Returns whether a dialog showed.
    bool ChooseConfig(const std::function<void(TForm2&)>& steps) {
        bool shown = false;
        QTimer::singleShot(0, form.get(), [&] {
            auto* dialog = qobject_cast<TForm2*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            shown = true;
            steps(*dialog);
            if (QPointer<TForm2> open = dialog; open && open->isVisible()) open->reject();
        });
        form->Config1->trigger();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(form->findChildren<TForm2*>().isEmpty()) << "the dialog frees itself";
        return shown;
    }

    // Clicks `button`, whose handler shows a message box in its own modal
    // loop; a timer in that loop reads and closes the box. Gives its text,
    // empty when none showed.
    static QString ClickAndCloseMessage(QPushButton* button) {
        QString text;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                box->accept();
                poll.stop();
            }
        });
        poll.start(10);
        button->click();
        poll.stop();
        return text;
    }
};

TEST_F(Form1ConfigTest, CancelAfterATrayHideShowsTheWidgetAndTheNextTrayClickHidesIt) {
    WriteConfig("AutoUpdate=1\r\nInterval=5\r\n");
    Start().show();
    form->CoolTrayIcon1.Click();
    ASSERT_FALSE(form->isVisible());
    const std::string before = readFile(dir / "Moltbell.ini");
    EXPECT_TRUE(ChooseConfig([&](TForm2& d) {
        // While the dialog is open no check can start.
        EXPECT_EQ(form->Timer1.Interval(), 0);
        EXPECT_FALSE(form->Timer1.Running());
        EXPECT_FALSE(form->CoolTrayIcon1.Enabled());
        d.ButtonCancel->click();
    }));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->CoolTrayIcon1.Tag, 0);
    EXPECT_TRUE(form->CoolTrayIcon1.Enabled());
    EXPECT_EQ(form->Timer1.Interval(), 5 * 60000);
    EXPECT_TRUE(form->Timer1.Running());
    EXPECT_EQ(readFile(dir / "Moltbell.ini"), before);
    form->CoolTrayIcon1.Click();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(Form1ConfigTest, OkSavesAndTheFormReloadsEverything) {
    WriteConfig("AutoUpdate=0\r\nInterval=5\r\nTestMode=0\r\n");
    Start().show();
    EXPECT_TRUE(ChooseConfig([](TForm2& d) {
        QTest::mouseClick(d.CheckAutoUpdate, Qt::LeftButton);
        d.EditInterval->setText("7");
        QTest::mouseClick(d.CheckTestMode, Qt::LeftButton);
        QTest::mouseClick(d.CheckBox[0], Qt::LeftButton);
        d.EditHost[0]->setText("pop.example.org");
        QTest::mouseClick(d.ButtonOK, Qt::LeftButton);
    }));
    EXPECT_TRUE(form->AutoUpdate);
    EXPECT_EQ(form->IntervalMinutes, 7);
    EXPECT_EQ(form->Timer1.Interval(), 7 * 60000);
    EXPECT_TRUE(form->Timer1.Running());
    EXPECT_TRUE(form->TestMode1->isVisible());
    EXPECT_EQ(form->Hosts[0], "pop.example.org");
    EXPECT_EQ(form->DragX, -1);
    EXPECT_FALSE(form->RedrawPending) << "the reload redrew the widget";
    EXPECT_EQ(form->LastCount, 0);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->CoolTrayIcon1.Enabled());
    EXPECT_TRUE(errors.empty());
}

// OK writes Account.ini and Moltbell.ini, then cannot write the autostart
// entry (a file stands where its folder should be, which stops root too): the
// error shows and the dialog stays open. However the dialog is then closed,
// the widget runs with the settings the files now hold.
TEST_F(Form1ConfigTest, SettingsWrittenBeforeAFailedAutostartAreTheOnesTheWidgetRunsWith) {
    TempDir config;
    config.write("autostart", "a file where the folder should be");
    ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "closed by the close box" : "closed by Cancel");
        dir.write("Account.ini", "");
        WriteConfig("AutoUpdate=1\r\nInterval=5\r\nTestMode=0\r\nAutostart=0\r\n");
        Start().show();
        QString message;
        bool stayedOpen = false;
        EXPECT_TRUE(ChooseConfig([&](TForm2& d) {
            d.EditInterval->setText("7");
            QTest::mouseClick(d.CheckTestMode, Qt::LeftButton);
            QTest::mouseClick(d.CheckBox[0], Qt::LeftButton);
            d.EditHost[0]->setText("pop.example.org");
            QTest::mouseClick(d.CheckAutostart, Qt::LeftButton);
            message = ClickAndCloseMessage(d.ButtonOK);
            stayedOpen = d.isVisible();
            if (closeBox)
                d.close();
            else
                d.ButtonCancel->click();
        }));
        EXPECT_EQ(message.toStdString(),
                  "Unable to write to " + (config / "autostart" / "moltbell.desktop").string());
        EXPECT_TRUE(stayedOpen);

        IniFile ini(dir / "Moltbell.ini");
        EXPECT_EQ(ini.ReadInteger("Config", "Interval", 0), 7);
        EXPECT_TRUE(ini.ReadBool("Config", "Autostart", false));
        EXPECT_NE(readFile(dir / "Account.ini").find("pop.example.org"), std::string::npos);
        EXPECT_EQ(form->IntervalMinutes, 7);
        EXPECT_EQ(form->Timer1.Interval(), 7 * 60000);
        EXPECT_TRUE(form->Timer1.Running());
        EXPECT_TRUE(form->TestMode1->isVisible());
        EXPECT_EQ(form->Hosts[0], "pop.example.org");
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->CoolTrayIcon1.Enabled());
    }
}

// The slider previews on the widget; closing restores what the settings say.
TEST_F(Form1ConfigTest, OpacityPreviewIsUndoneOnCancelAndKeptOnOk) {
    struct Case {
        const char* stored;
        int loaded;
        int whileOpen;
        bool ok;
        int after;
    } cases[] = {
        {"60", 153, 76, false, 153},
        {"10", 255, 76, false, 255},
        {"60", 153, 76, true, 76},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + (c.ok ? " OK" : " Cancel"));
        WriteConfig(std::string("Alpha=") + c.stored + "\r\n");
        Start().show();
        EXPECT_EQ(form->AlphaBlendValue, c.loaded);
        EXPECT_TRUE(ChooseConfig([&](TForm2& d) {
            d.TrackBarAlpha->setValue(30);
            EXPECT_EQ(form->AlphaBlendValue, c.whileOpen);
            EXPECT_TRUE(form->AlphaBlend);
            (c.ok ? d.ButtonOK : d.ButtonCancel)->click();
        }));
        EXPECT_EQ(form->AlphaBlendValue, c.after);
        EXPECT_EQ(form->AlphaBlend, c.after != 255);
    }
}

TEST_F(Form1ConfigTest, TheDialogIsTitledLikeTheMenuItem) {
    dir.write("[Language]/Japanese.ini", "[Menu]\r\nm05=\xE8\xA8\xAD\xE5\xAE\x9A\r\n");
    WriteConfig("Language=Japanese\r\n");
    Start();
    EXPECT_TRUE(
        ChooseConfig([](TForm2& d) { EXPECT_EQ(d.windowTitle(), QString::fromUtf8("\xE8\xA8\xAD\xE5\xAE\x9A")); }));
}

// OK after a change to the accounts checks them at once, automatic checks
// or not; OK after other changes, or Cancel, checks nothing.
TEST_F(Form1ConfigTest, OkAfterTheAccountsChangedChecksThemAtOnce) {
    const std::string port = std::to_string(ClosedPort());
    struct Case {
        const char* what;
        std::function<void(TForm2&)> change;
        bool checks;
    } cases[] = {
        {"host", [](TForm2& d) { d.EditHost[0]->setText("localhost"); }, true},
        {"user", [](TForm2& d) { QTest::keyClicks(d.EditUser[0], "x"); }, true},
        {"password", [](TForm2& d) { QTest::keyClicks(d.EditPass[0], "secret"); }, true},
        {"port", [](TForm2& d) { d.EditPort[0]->setText(QString::number(ClosedPort())); }, true},
        {"security", [](TForm2& d) { d.ComboSecurity[0]->setCurrentIndex(1); }, true},
        {"Check box off", [](TForm2& d) { QTest::mouseClick(d.CheckBox[0], Qt::LeftButton); }, true},
        {"a second account",
         [&port](TForm2& d) {
             QTest::mouseClick(d.CheckBox[1], Qt::LeftButton);
             d.EditHost[1]->setText("127.0.0.1");
             d.EditUser[1]->setText("v");
             d.EditPort[1]->setText(QString::fromStdString(port));
         },
         true},
        {"the sound only", [](TForm2& d) { QTest::mouseClick(d.CheckPlaySound, Qt::LeftButton); }, false},
        {"the interval only", [](TForm2& d) { d.EditInterval->setText("9"); }, false},
        {"nothing", [](TForm2&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("Account.ini",
                  "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=u\r\nSecurity=0\r\nPort=" + port + "\r\n");
        WriteConfig("AutoUpdate=0\r\nInterval=5\r\nAutostart=0\r\n");
        Start().show();
        EXPECT_TRUE(ChooseConfig([&](TForm2& d) {
            c.change(d);
            QTest::mouseClick(d.ButtonOK, Qt::LeftButton);
        }));
        // The check runs once the dialog has gone: events bring it.
        EXPECT_FALSE(form->Status.Count.has_value());
        QElapsedTimer clock;
        clock.start();
        while (!form->Status.Count && clock.elapsed() < (c.checks ? 20000 : 1000))
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(form->Status.Count.has_value(), c.checks);
        if (c.checks) {
            EXPECT_EQ(form->Status.Accounts.size(), form->AccountResults.size());
            EXPECT_NE(form->CoolTrayIcon1.Hint(), "Moltbell: Not checked yet");
        } else {
            EXPECT_EQ(form->CoolTrayIcon1.Hint(), "Moltbell: Not checked yet");
        }
        EXPECT_TRUE(form->CheckMail1->isEnabled());
        EXPECT_TRUE(errors.empty());
    }
    // Cancel after a change to the accounts: nothing saved, nothing checked.
    Start().show();
    EXPECT_TRUE(ChooseConfig([](TForm2& d) {
        d.EditHost[0]->setText("localhost");
        d.ButtonCancel->click();
    }));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(form->Status.Count.has_value());
}

}  // namespace
}  // namespace moltbell::test
