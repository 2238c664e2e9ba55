// Checks of the main form against a real Dovecot on loopback: the submenu
// after a check, the submenu while the menu is open, and when the
// notification sound plays.

#include <QPointer>
#include <QTest>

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
    f.SoundEnabled = true;
    f.WaveFilePath = (dir / "missing.wav").string();
    f.Users[0] = "five";
    f.CheckMail1Click();
    EXPECT_EQ(f.LastCount, 5);
    EXPECT_EQ(played.size(), 4u);
}

}  // namespace
}  // namespace moltbell::test
