// A first run as a new user meets it: with no Moltbell.ini and no account in
// use, the widget opens the configuration dialog on its Accounts page once
// it shows; the first OK turns automatic checks and the Messages menu on.
// Settings files that exist open nothing.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>

#include "config/form2.h"
#include "form1_fixture.h"
#include "platform/ini_file.h"

namespace moltbell::test {
namespace {

class FirstRunTest : public Form1Test {
protected:
    // Shows the widget and runs `steps` in the dialog it opens by itself (the
    // dialog runs its own modal loop, so a timer inside that loop acts).
    // Returns whether a dialog opened within `waitMs`.
    bool ShowAndAnswer(const std::function<void(TForm2&)>& steps, int waitMs = 3000) {
        bool shown = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<TForm2*>(QApplication::activeModalWidget());
            if (dialog == nullptr || shown) return;
            shown = true;
            poll.stop();
            steps(*dialog);
            if (QPointer<TForm2> open = dialog; open && open->isVisible()) open->reject();
        });
        poll.start(10);
        form->show();
        (void)QTest::qWaitFor([&] { return shown; }, waitMs);
        poll.stop();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return shown;
    }
};

TEST_F(FirstRunTest, TheDialogOpensOnTheAccountsPageAndOkTurnsChecksAndTheMenuOn) {
    Start();
    EXPECT_FALSE(form->AutoUpdate);
    // Cancelled, nothing is written and the widget runs on.
    EXPECT_TRUE(ShowAndAnswer([](TForm2& d) {
        EXPECT_TRUE(d.FirstRun());
        d.ButtonCancel->click();
    }));
    EXPECT_FALSE(std::filesystem::exists(dir / "Moltbell.ini"));
    EXPECT_TRUE(form->isVisible());
    // Once a start: showing the widget again opens nothing.
    form->hide();
    EXPECT_FALSE(ShowAndAnswer([](TForm2&) {}, 500));

    // The next start asks again; an account added and OK saves the first
    // run's choices, and the widget runs with them.
    form.reset();
    Start();
    EXPECT_TRUE(ShowAndAnswer([](TForm2& d) {
        EXPECT_EQ(d.PageControl1->currentWidget(), d.TabA);
        EXPECT_TRUE(d.LabelFirstRun->isVisible());
        EXPECT_EQ(d.LabelFirstRun->text(), "Add the mailbox to watch: its server, user name and password.");
        EXPECT_TRUE(d.CheckAutoUpdate->isChecked());
        EXPECT_TRUE(d.CheckMSG->isChecked());
        QTest::mouseClick(d.CheckBox[0], Qt::LeftButton);
        d.EditHost[0]->setText("127.0.0.1");
        d.EditUser[0]->setText("alice");
        d.EditPort[0]->setText("1");
        QTest::mouseClick(d.ButtonOK, Qt::LeftButton);
    }));
    IniFile main(dir / "Moltbell.ini");
    EXPECT_EQ(main.ReadString("Config", "AutoUpdate", ""), "1");
    EXPECT_EQ(main.ReadString("Config", "MailMSG", ""), "1");
    EXPECT_TRUE(form->AutoUpdate);
    EXPECT_TRUE(form->ShowMessagesMenu);
    EXPECT_TRUE(form->Timer1.Running());
    EXPECT_EQ(form->Hosts[0], "127.0.0.1");

    // No longer a first run: the next start opens nothing.
    form.reset();
    Start();
    EXPECT_FALSE(ShowAndAnswer([](TForm2&) {}, 1000));
}

// Settings that exist are no first run, and keep their defaults.
TEST_F(FirstRunTest, ExistingSettingsOpenNothing) {
    const struct {
        const char* what;
        const char* main;
        const char* accounts;
    } cases[] = {
        {"Moltbell.ini without accounts", "[Config]\r\nInterval=5\r\n", nullptr},
        {"an account in use without Moltbell.ini", nullptr,
         "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=alice\r\nPort=1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "Moltbell.ini");
        std::filesystem::remove(dir / "Account.ini");
        if (c.main) dir.write("Moltbell.ini", c.main);
        if (c.accounts) dir.write("Account.ini", c.accounts);
        Start();
        EXPECT_FALSE(ShowAndAnswer([](TForm2&) {}, 1000));
        EXPECT_FALSE(form->AutoUpdate);
        EXPECT_FALSE(form->ShowMessagesMenu);
        form.reset();
    }
}

}  // namespace
}  // namespace moltbell::test
