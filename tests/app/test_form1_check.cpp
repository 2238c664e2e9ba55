// Checks of the main form against a real Dovecot on loopback: the submenu
// after a check, the submenu while the menu is open, when the notification
// sound plays, what the tooltips say, and the check at start.

#include <QElapsedTimer>
#include <QHelpEvent>
#include <QPointer>
#include <QTest>
#include <QToolTip>
#include <fstream>
#include <sstream>

#include "skin/artwork.h"
#include "skin/dxf_shaped_form.h"
#include "form1_fixture.h"
#include "support/dovecot.h"

namespace moltbell::test {
namespace {

using CheckTest = Form1Test;

TEST_F(CheckTest, CheckWithMailAndAFailedAccountBuildsTheSubmenu) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(2)}});
    dir.write("Account.ini", "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=alice\r\nPort=" + dovecot.PortText() +
                                 "\r\n[Account1]\r\nCheck=1\r\nHost=localhost\r\nUser=alice\r\nPort=1\r\n");
    WriteConfig("MailMSG=1\r\nObject=30\r\n");
    TForm1& f = Start();
    f.Passwords[0] = "secret";  // stored scrambled in real files; plain in memory
    f.CheckMail1Click();
    WaitForCheck(f);
    EXPECT_EQ(f.LastCount, 2) << dovecot.LogText();
    const std::vector<std::string> expected = {"[ 127.0.0.1 ]", "001: Message 1", "002: Message 2", "-",
                                               "![ localhost ] = Connection Error"};
    EXPECT_EQ(MessageEntries(), expected);
    const QList<QAction*> items = f.MailHead->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_TRUE(SameIcon(items[0]->icon(), f.ImageList1[4]));
    EXPECT_TRUE(items[1]->icon().isNull());
    EXPECT_TRUE(SameIcon(items[4]->icon(), f.ImageList1[5]));
    // The failed account marks the picture and the icon.
    EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), f.ImaFWarn));
    TCountRenderer renderer(f.Skin);
    QImage marked = renderer.Render(2, f.Skin.ImaFull).copy();
    artwork::DrawWarningMark(marked);
    EXPECT_EQ(f.dxfShapedForm1->Picture(), marked);
    EXPECT_TRUE(f.CheckMail1->isEnabled());
}

// The captions of a menu's items; "-" for a separator.
std::vector<std::string> Entries(const QMenu* menu) {
    std::vector<std::string> entries;
    for (QAction* item : menu->actions()) entries.push_back(item->isSeparator() ? "-" : item->text().toStdString());
    return entries;
}

// A timer check while the user has the menu open must not pull the submenu
// from under the pointer: the open submenu stays as it is, the count moves
// at once, and the new lines appear once the menu has closed.
TEST_F(CheckTest, ACheckWhileTheMenuIsOpenRebuildsTheSubmenuAfterItCloses) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot(
        {{"two", "pw", DovecotServer::SimpleMessages(2)}, {"three", "pw", DovecotServer::SimpleMessages(3)}});
    WriteConfig("MailMSG=1\r\n");
    const std::vector<std::string> two = {"[ 127.0.0.1 ]", "001: Message 1", "002: Message 2"};
    const std::vector<std::string> three = {"[ 127.0.0.1 ]", "001: Message 1", "002: Message 2", "003: Message 3"};
    for (const bool submenuOpen : {true, false}) {
        SCOPED_TRACE(submenuOpen ? "submenu open" : "only the popup menu open");
        TForm1& f = Start();
        f.Hosts[0] = "127.0.0.1";
        f.Ports[0] = dovecot.Port();
        f.Passwords[0] = "pw";
        f.Users[0] = "two";
        f.CheckMail1Click();
        WaitForCheck(f);
        ASSERT_EQ(f.LastCount, 2) << dovecot.LogText();
        ASSERT_EQ(MessageEntries(), two);

        f.PopupMenu1->popup(QPoint(20, 20));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.PopupMenu1));
        QPointer<QMenu> open = f.MailHead;
        if (submenuOpen) {
            f.PopupMenu1->setActiveAction(open->menuAction());
            ASSERT_TRUE(QTest::qWaitFor([&] { return open->isVisible(); }, 5000));
        }

        f.Users[0] = "three";
        f.Timer1Timer();
        WaitForCheck(f);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_EQ(f.LastCount, 3) << dovecot.LogText();
        ASSERT_FALSE(open.isNull()) << "the open submenu was destroyed";
        EXPECT_EQ(f.MailHead, open.data());
        EXPECT_EQ(f.PopupMenu1->actions().value(1), open->menuAction());
        EXPECT_EQ(Entries(open), two);
        EXPECT_EQ(open->isVisible(), submenuOpen);
        EXPECT_TRUE(f.PopupMenu1->isVisible());

        f.PopupMenu1->hide();  // closes the submenu with it, as a click outside does
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.MailHead != open.data(); }, 5000));
        EXPECT_EQ(MessageEntries(), three);
        EXPECT_EQ(f.PopupMenu1->actions().value(1), f.MailHead->menuAction());
        EXPECT_TRUE(f.MailHead->menuAction()->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(open.isNull()) << "the old submenu goes once it is closed";
        form.reset();
    }
}

TEST_F(CheckTest, SoundPlaysWhenTheShownCountChangesToMail) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"three", "pw", DovecotServer::SimpleMessages(3)},
                           {"five", "pw", DovecotServer::SimpleMessages(5)},
                           {"none", "pw", {}}});
    const std::string wave = dir.write("ding.wav", "RIFF").string();
    WriteConfig("PlaySound=1\r\nWaveFile=" + wave + "\r\nMailMSG=1\r\n");
    TForm1& f = Start();
    EXPECT_TRUE(played.empty());  // start-up is silent
    f.Hosts[0] = "127.0.0.1";
    f.Ports[0] = dovecot.Port();
    f.Passwords[0] = "pw";
    struct Step {
        const char* user;
        int count;
        bool sounds;
        bool redraws;
    } steps[] = {
        {"three", 3, true, true},  {"five", 5, true, true},   {"three", 3, true, true},
        {"three", 3, false, false}, {"none", 0, false, true}, {"five", 5, true, true},
    };
    for (const Step& s : steps) {
        f.Users[0] = s.user;
        const size_t before = played.size();
        QMenu* menu = f.MailHead;
        const qint64 picture = f.dxfShapedForm1->Picture().cacheKey();
        f.CheckMail1Click();
        WaitForCheck(f);
        EXPECT_EQ(f.LastCount, s.count) << s.user << dovecot.LogText();
        EXPECT_EQ(played.size() - before, s.sounds ? 1u : 0u) << s.user << " " << s.count;
        EXPECT_EQ(f.dxfShapedForm1->Picture().cacheKey() != picture, s.redraws) << s.user << " " << s.count;
        // Every check rebuilds the submenu from what it found.
        EXPECT_NE(f.MailHead, menu) << s.user << " " << s.count;
    }
    // Without the setting, or without the file, nothing plays.
    f.SoundEnabled = false;
    f.Users[0] = "three";
    f.CheckMail1Click();
    WaitForCheck(f);
    f.SoundEnabled = true;
    f.WaveFilePath = (dir / "missing.wav").string();
    f.Users[0] = "five";
    f.CheckMail1Click();
    WaitForCheck(f);
    EXPECT_EQ(f.LastCount, 5);
    EXPECT_EQ(played.size(), 4u);
}

// Events until `done` or `ms` have passed.
template <typename Done>
void ProcessEventsUntil(Done done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Both tooltips give the last check's total; with more than one account a
// line per account follows, in the format of the failure lines. Before the
// first check has ended they say so, never "no mail".
TEST_F(CheckTest, TheTooltipsGiveTheTotalAndALinePerAccountWhenThereAreSeveral) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"one", "pw", DovecotServer::SimpleMessages(1)},
                           {"four", "pw", DovecotServer::SimpleMessages(4)},
                           {"none", "pw", {}}});
    struct Case {
        std::vector<std::pair<std::string, std::string>> accounts;  // user, password
        std::string hint;
    } cases[] = {
        {{{"one", "pw"}}, "Moltbell: 1 new message"},
        {{{"four", "pw"}}, "Moltbell: 4 new messages"},
        {{{"none", "pw"}}, "Moltbell: no new messages"},
        {{{"one", "pw"}, {"four", "pw"}},
         "Moltbell: 5 new messages\n127.0.0.1 (one): 1\n127.0.0.1 (four): 4"},
        {{{"none", "pw"}, {"none", "pw"}},
         "Moltbell: no new messages\n127.0.0.1 (none): 0\n127.0.0.1 (none): 0"},
        {{{"four", "pw"}, {"one", "wrong"}},
         "Moltbell: 4 new messages\n127.0.0.1 (four): 4\n127.0.0.1 (one): Login Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        WriteConfig("AutoUpdate=0\r\n");
        TForm1& f = Start();
        for (size_t n = 0; n < c.accounts.size(); ++n) {
            f.Hosts[n] = "127.0.0.1";
            f.Ports[n] = dovecot.Port();
            f.Users[n] = c.accounts[n].first;
            f.Passwords[n] = c.accounts[n].second;
        }
        EXPECT_EQ(f.CoolTrayIcon1.Hint(), "Moltbell: Not checked yet");
        EXPECT_EQ(f.toolTip().toStdString(), "Moltbell: Not checked yet");
        f.CheckMail1Click();
        WaitForCheck(f);
        EXPECT_EQ(f.CoolTrayIcon1.Hint(), c.hint) << dovecot.LogText();
        EXPECT_EQ(f.toolTip().toStdString(), c.hint);
    }
}

// The repository's Japanese language file translates the tooltips' first
// line; the account lines keep their format. A change of language redraws
// them at once. The widget's tooltip, as the user would see it on hovering,
// is saved as a picture in both languages.
TEST_F(CheckTest, TheTooltipsFollowTheLanguageFile) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot(
        {{"one", "pw", DovecotServer::SimpleMessages(1)}, {"four", "pw", DovecotServer::SimpleMessages(4)}});
    // This file's folder is tests/app in the source tree.
    std::ifstream japanese(std::filesystem::path(__FILE__).parent_path() / "../../languages/Japanese.ini",
                           std::ios::binary);
    ASSERT_TRUE(japanese);
    std::ostringstream text;
    text << japanese.rdbuf();
    dir.write("[Language]/Japanese.ini", text.str());
    WriteConfig("Language=Japanese\r\n");
    TForm1& f = Start();
    EXPECT_EQ(f.CoolTrayIcon1.Hint(),
              "Moltbell: \xE3\x81\xBE\xE3\x81\xA0\xE3\x83\x81\xE3\x82\xA7\xE3\x83\x83\xE3\x82\xAF"
              "\xE3\x81\x97\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93");
    for (size_t n = 0; n < 2; ++n) {
        f.Hosts[n] = "127.0.0.1";
        f.Ports[n] = dovecot.Port();
        f.Passwords[n] = "pw";
    }
    f.Users[0] = "one";
    f.Users[1] = "four";
    f.CheckMail1Click();
    WaitForCheck(f);
    const std::string japaneseHint =
        "Moltbell: \xE6\x96\xB0\xE7\x9D\x80\xE3\x83\xA1\xE3\x83\x83\xE3\x82\xBB"
        "\xE3\x83\xBC\xE3\x82\xB8 5 \xE9\x80\x9A\n127.0.0.1 (one): 1\n127.0.0.1 (four): 4";
    EXPECT_EQ(f.CoolTrayIcon1.Hint(), japaneseHint) << dovecot.LogText();

    // What the widget shows on hovering, in Japanese and then in English.
    f.show();
    auto hover = [&f](const std::string& name) {
        QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), f.mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(&f, &help);
        QWidget* tip = nullptr;
        ProcessEventsUntil(
            [&tip] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
                return tip != nullptr;
            },
            5000);
        std::string shown = QToolTip::text().toStdString();
        if (tip != nullptr) tip->grab().save(QString::fromStdString("tooltip_" + name + ".png"));
        QToolTip::hideText();
        return shown;
    };
    EXPECT_EQ(hover("japanese"), japaneseHint);
    WriteConfig("Language=English\r\n");
    f.RedrawPending = true;  // a reload as after the dialog's OK: no check
    f.LoadSettings();
    EXPECT_EQ(f.CoolTrayIcon1.Hint(), "Moltbell: 5 new messages\n127.0.0.1 (one): 1\n127.0.0.1 (four): 4");
    EXPECT_EQ(hover("english"), "Moltbell: 5 new messages\n127.0.0.1 (one): 1\n127.0.0.1 (four): 4");
}

// With automatic checks on, the first check comes a moment after start, not
// one interval later (here an hour); with them off there is none.
TEST_F(CheckTest, AutomaticChecksCheckSoonAfterStart) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "pw", DovecotServer::SimpleMessages(2)}});
    dir.write("Account.ini", "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=alice\r\nSecurity=0\r\nPort=" +
                                 dovecot.PortText() + "\r\n");
    for (const bool autoUpdate : {true, false}) {
        SCOPED_TRACE(autoUpdate ? "AutoUpdate=1" : "AutoUpdate=0");
        WriteConfig(std::string("AutoUpdate=") + (autoUpdate ? "1" : "0") + "\r\nInterval=60\r\n");
        TForm1& f = Start();
        f.Passwords[0] = "pw";  // stored scrambled in real files; plain in memory
        f.show();
        // Scheduled for after the widget is up, not run while it is made.
        EXPECT_FALSE(f.Status.Count.has_value());
        EXPECT_EQ(f.CoolTrayIcon1.Hint(), "Moltbell: Not checked yet");
        ProcessEventsUntil([&f] { return f.Status.Count.has_value(); },
                           autoUpdate ? 20000 : f.StartCheckDelayMs + 2000);
        if (autoUpdate) {
            EXPECT_EQ(f.Status.Count, 2) << dovecot.LogText();
            EXPECT_EQ(f.LastCount, 2);
            EXPECT_EQ(f.CoolTrayIcon1.Hint(), "Moltbell: 2 new messages");
            EXPECT_TRUE(f.Timer1.Running());
            EXPECT_EQ(f.Timer1.Interval(), 60 * 60000);
        } else {
            EXPECT_FALSE(f.Status.Count.has_value());
            EXPECT_EQ(f.LastCount, 0);
            EXPECT_EQ(f.CoolTrayIcon1.Hint(), "Moltbell: Not checked yet");
        }
        EXPECT_TRUE(errors.empty());
    }
}

}  // namespace
}  // namespace moltbell::test
