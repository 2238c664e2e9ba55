// The "Messages" submenu of a thousand subjects on a real X server (Xvfb):
// it stays one column inside the screen and scrolls, down to the last
// subject. Screenshots of its top and of its end stay in the build folder
// (messages_menu_top.png, messages_menu_end.png) for a human to look at.

#include <QAction>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "form1_fixture.h"
#include "support/temp_dir.h"

namespace moltbell::test {
namespace {

using MenuScreenTest = Form1Test;

void Save(QScreen* screen, const char* name) {
    const QString file = QStringLiteral(MOLTBELL_ARTEFACT_DIR "/") + QLatin1String(name);
    EXPECT_TRUE(screen->grabWindow(0).save(file)) << file.toStdString();
}

TEST_F(MenuScreenTest, AThousandSubjectsScrollInsideTheScreen) {
    WriteConfig("MailMSG=1\r\n");
    TForm1& f = Start();
    f.MailLines = {"[ pop.example.org ]"};
    for (int n = 1; n <= 1000; ++n) f.MailLines.push_back(MessageLine(n, "Subject of message " + std::to_string(n)));
    f.MailLines.push_back("-");
    f.RedrawPending = true;
    f.LastCount = 1000;
    f.RefreshMailState();
    ASSERT_EQ(f.MailHead->actions().size(), 1001);

    QScreen* screen = f.screen();
    const QRect available = screen->availableGeometry();
    f.MailHead->popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.MailHead));
    QTest::qWait(200);
    EXPECT_TRUE(available.contains(f.MailHead->geometry())) << "the menu leaves the screen";
    const int column = f.MailHead->actionGeometry(f.MailHead->actions().at(1)).width();
    EXPECT_LE(f.MailHead->width(), column + 40) << "more than one column";
    Save(screen, "messages_menu_top.png");

    // End scrolls to the last subject.
    QTest::keyClick(f.MailHead, Qt::Key_End);
    QTest::qWait(300);
    QAction* last = f.MailHead->actions().back();
    EXPECT_EQ(last->text(), "1000: Subject of message 1000");
    EXPECT_TRUE(f.MailHead->rect().contains(f.MailHead->actionGeometry(last))) << "the last subject is not shown";
    Save(screen, "messages_menu_end.png");
    f.MailHead->hide();
}

// In Japanese: the menu's captions and the failed accounts' error lines
// come from the shipped language file; the widget carries the mark.
TEST_F(MenuScreenTest, FailedAccountsInJapanese) {
    dir.write("[Language]/Japanese.ini", readFile(std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini"));
    WriteConfig("MailMSG=1\r\nLanguage=Japanese\r\nLeft=300\r\nTop=200\r\n");
    dir.write("Account.ini", "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=bob\r\nPort=1\r\n"
                             "[Account1]\r\nCheck=1\r\nHost=pop.moltbell-nowhere.invalid\r\nUser=carol\r\nPort=110\r\n");
    TForm1& f = Start();
    f.show();
    f.CheckMail1Click();
    WaitForCheck(f);
    ASSERT_EQ(f.AccountResults.size(), 2u);
    const std::string error = "\xE6\x8E\xA5\xE7\xB6\x9A\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC";  // 接続エラー
    EXPECT_EQ(f.MailLines.front(), "![ 127.0.0.1 ] = " + error);
    f.PopupMenu1->popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.PopupMenu1));
    f.MailHead->popup(QPoint(20 + f.PopupMenu1->width(), 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.MailHead));
    QTest::qWait(300);
    Save(f.screen(), "messages_menu_japanese.png");
    EXPECT_EQ(f.MailHead->actions().front()->text().toStdString(), "![ 127.0.0.1 ] = " + error);
    f.MailHead->hide();
    f.PopupMenu1->hide();
}

}  // namespace
}  // namespace moltbell::test
