// Test mode, the "Messages" submenu, the pictures and tray icons by count,
// the tray commands and the drag of the widget.

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include "skin/dxf_shaped_form.h"
#include "settings/settings_files.h"
#include "form1_fixture.h"
#include "platform/ini_file.h"

namespace moltbell::test {
namespace {

using DisplayTest = Form1Test;

// The submenu lines test mode builds: a header per host, its numbered subjects, a "!"-marked
// header for a host that failed, and "-" between groups but not after the last.
const std::vector<std::string> kTestModeEntries = {
    "[ pop.moltbell-test1.invalid ]", "001: Subject1", "002: Subject2", "-", "![ pop.moltbell-broken.invalid ]",
    "-", "[ pop.moltbell-test2.invalid ]", "001: Subject1", "002: Subject2", "003: Subject3"};

// With Object=30, the value 123 lies at or above the switch point, so the widget takes the
// ImaFull2 picture and the tray takes ImaF2.
TEST_F(DisplayTest, TestModeShowsItsValueWithPictureIconAndSubmenu) {
    const std::string wave = dir.write("ding.wav", "RIFF").string();
    WriteConfig("TestMode=1\r\nTestModeValue=123\r\nObject=30\r\nMailMSG=1\r\nPlaySound=1\r\nWaveFile=" + wave + "\r\n");
    TForm1& f = Start();
    f.TestMode1Click();
    EXPECT_EQ(f.LastCount, 123);
    EXPECT_FALSE(f.RedrawPending);
    TCountRenderer expected(f.Skin);
    // A fresh renderer over the same skin gives the expected pixels, so the widget must show
    // exactly Render(123, ImaFull2).
    EXPECT_EQ(f.dxfShapedForm1->Picture(), expected.Render(123, f.Skin.ImaFull2));
    // The window is resized to the chosen image.
    EXPECT_EQ(f.size(), f.Skin.ImaFull2.size());
    EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), f.ImaF2));
    EXPECT_EQ(MessageEntries(), kTestModeEntries);  // no trailing separator
    const QList<QAction*> items = f.MailHead->actions();
    // Each action is matched to its entry by index, which holds because the entry list was
    // compared just above: "[" headers carry ImageList1[4], "!" headers ImageList1[5], and
    // subjects and separators no icon.
    for (int i = 0; i < items.size(); ++i) {
        const char kind = kTestModeEntries[size_t(i)][0];
        const QIcon icon = items[i]->icon();
        if (kind == '[')
            EXPECT_TRUE(SameIcon(icon, f.ImageList1[4])) << i;
        else if (kind == '!')
            EXPECT_TRUE(SameIcon(icon, f.ImageList1[5])) << i;
        else
            EXPECT_TRUE(icon.isNull()) << i;
    }
    EXPECT_EQ(f.MailHead->title(), "Messages");
    // The submenu sits second in the tray's popup menu.
    EXPECT_EQ(f.PopupMenu1->actions().indexOf(f.MailHead->menuAction()), 1);
    EXPECT_TRUE(f.MailHead->menuAction()->isVisible());
    EXPECT_TRUE(f.TestMode1->isEnabled());
    // The sound plays once per test display, also when nothing changed.
    EXPECT_EQ(played, std::vector<std::string>{wave});
    // A second display of the same value still appends one more sound.
    f.TestMode1Click();
    EXPECT_EQ(played.size(), 2u);
}

// Traced against Object=30: 29 is below it and gives ImaFull/ImaF, 30 reaches it and gives
// ImaFull2/ImaF2, 0 gives the empty picture, and -5 is shown as 0.
TEST_F(DisplayTest, TestModeValuesChoosePictureAndIcon) {
    WriteConfig("TestMode=1\r\nObject=30\r\nMailMSG=1\r\n");
    TForm1& f = Start();
    struct Case {
        int value;
        int shown;
        const QImage* picture;
        const QIcon* icon;
    } cases[] = {
        {29, 29, &f.Skin.ImaFull, &f.ImaF},
        {30, 30, &f.Skin.ImaFull2, &f.ImaF2},
        {0, 0, &f.Skin.ImaEmpty, &f.ImaE},
        {-5, 0, &f.Skin.ImaEmpty, &f.ImaE},  // no minus sign on the LED strip
    };
    for (const Case& c : cases) {
        f.TestModeValue = c.value;
        f.TestMode1Click();
        EXPECT_EQ(f.LastCount, c.shown) << c.value;
        TCountRenderer expected(f.Skin);
        EXPECT_EQ(f.dxfShapedForm1->Picture(), expected.Render(c.shown, *c.picture)) << c.value;
        EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), *c.icon)) << c.value;
    }
    // A threshold of 0 or below shows much mail for any count.
    f.Full2Threshold = 0;
    // With the threshold at 0, the count 1 already counts as much mail.
    f.TestModeValue = 1;
    f.TestMode1Click();
    EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), f.ImaF2));
}

// A count of 0 keeps the same MailHead pointer, so no menu was rebuilt. With ShowMessagesMenu off
// the entries are still built, but the menu action is hidden.
TEST_F(DisplayTest, SubmenuIsRebuiltOnlyForMailAndHiddenWhenSwitchedOff) {
    WriteConfig("TestMode=1\r\nTestModeValue=0\r\nMailMSG=1\r\n");
    TForm1& f = Start();
    QMenu* before = f.MailHead;
    f.TestMode1Click();
    EXPECT_EQ(f.MailHead, before);  // the count 0 rebuilds nothing
    EXPECT_TRUE(MessageEntries().empty());

    f.ShowMessagesMenu = false;
    f.TestModeValue = 3;
    f.TestMode1Click();
    EXPECT_EQ(MessageEntries(), kTestModeEntries);
    EXPECT_FALSE(f.MailHead->menuAction()->isVisible());
}

TEST_F(DisplayTest, SubjectsShowThroughTheDisplayConversion) {
    TForm1& f = Start();
    // Lines as a check leaves them: Shift_JIS and UTF-8 subjects, and the
    // characters a menu would otherwise take for markup.
    f.MailLines = {"[ h ]", "001: \x93\xFA\x96\x7B", "002: \xE6\x97\xA5\xE6\x9C\xAC", "003: Q&A\tnotes", "-"};
    f.RedrawPending = true;
    f.LastCount = 3;
    // Five lines become four actions: the trailing "-" is dropped. Both encodings of the second
    // and third subjects end up as the same text. "&" is doubled so the menu shows it rather than
    // taking it as a shortcut mark, and the tab becomes a space.
    f.RefreshMailState();
    const QList<QAction*> items = f.MailHead->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[1]->text(), QString::fromUtf8("001: \xE6\x97\xA5\xE6\x9C\xAC"));
    EXPECT_EQ(items[2]->text(), QString::fromUtf8("002: \xE6\x97\xA5\xE6\x9C\xAC"));
    EXPECT_EQ(items[3]->text(), "003: Q&&A notes");
    // Refreshing the menu leaves the count as it was set.
    EXPECT_EQ(f.LastCount, 3);
}

TEST_F(DisplayTest, TrayClickHidesAndShowsTheWidget) {
    TForm1& f = Start();
    f.show();
    f.CoolTrayIcon1.Click();
    EXPECT_FALSE(f.isVisible());
    // Tag records the hidden state: 1 while hidden, 0 while shown.
    EXPECT_EQ(f.CoolTrayIcon1.Tag, 1);
    f.CoolTrayIcon1.Click();
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.CoolTrayIcon1.Tag, 0);
    // A disabled icon ignores clicks, and so does the default item when
    // it is disabled.
    f.CoolTrayIcon1.SetEnabled(false);
    f.CoolTrayIcon1.Click();
    EXPECT_TRUE(f.isVisible());
    // Disabling the icon leaves its popup menu attached.
    EXPECT_EQ(f.CoolTrayIcon1.PopupMenu(), f.PopupMenu1);
    f.CoolTrayIcon1.SetEnabled(true);
    EXPECT_EQ(f.PopupMenu1->defaultAction(), f.CheckMail1);
}

TEST_F(DisplayTest, TrayDoubleClickRunsTheEnabledDefaultItem) {
    WriteConfig("TestMode=1\r\nTestModeValue=4\r\n");
    TForm1& f = Start();
    f.TestMode1Click();
    ASSERT_EQ(f.LastCount, 4);
    // A disabled default item ignores the double-click, so the test count of 4 stays.
    f.CheckMail1->setEnabled(false);
    f.CoolTrayIcon1.DoubleClick();
    EXPECT_EQ(f.LastCount, 4);
    f.CheckMail1->setEnabled(true);
    // With the item enabled, the double-click runs a real check, which replaces 4 with 0 once
    // WaitForCheck has seen it end.
    f.CoolTrayIcon1.DoubleClick();  // a check of no accounts finds 0
    WaitForCheck(f);
    EXPECT_EQ(f.LastCount, 0);
}

// ---- Dragging ---------------------------------------------------------------

class DragTest : public Form1Test {
protected:
    // Left and Top come first and `more` is appended after them. Waiting for exposure gives pos()
    // and mapToGlobal a real window to work with.
    TForm1& ShowAt(int left, int top, const std::string& more = "") {
        WriteConfig("Left=" + std::to_string(left) + "\r\nTop=" + std::to_string(top) + "\r\n" + more);
        TForm1& f = Start();
        f.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&f));
        return f;
    }
    // A default of -999 marks a missing key, so it cannot pass for a saved position.
    QPoint Saved() const {
        IniFile ini(MainFilePath(dir.path()));
        return {ini.ReadInteger("Config", "Left", -999), ini.ReadInteger("Config", "Top", -999)};
    }
    // Posts mouse events straight to the form, for right-button and double-click sequences. On
    // release no buttons are held, so `held` is cleared for that type.
    void Send(QEvent::Type type, Qt::MouseButton button, QPoint local) {
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, local, form->mapToGlobal(local), button, held, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &event);
    }
};

TEST_F(DragTest, DragIsClampedOnePixelPastEachEdgeAndEveryReleaseSaves) {
    TForm1& f = ShowAt(100, 100);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QPoint grip(10, 8);
    QTest::mousePress(&f, Qt::LeftButton, {}, grip);
    EXPECT_EQ(f.DragX, 10);
    EXPECT_EQ(f.DragY, 8);
    QTest::mouseMove(&f, grip + QPoint(30, 20));
    // The window follows the cursor minus the grip: 100 + 30 = 130 and 100 + 20 = 120.
    EXPECT_EQ(f.pos(), QPoint(130, 120));
    QTest::mouseMove(&f, grip - QPoint(5000, 5000));
    EXPECT_EQ(f.pos(), QPoint(-1, -1));
    QTest::mouseMove(&f, grip + QPoint(5000, 5000));
    // The clamp lets one pixel hang past each edge: -1 at the top left, and screen size minus
    // window size plus 1 at the bottom right.
    const QPoint farCorner(screen.width() - f.width() + 1, screen.height() - f.height() + 1);
    EXPECT_EQ(f.pos(), farCorner);
    QTest::mouseRelease(&f, Qt::LeftButton, {}, grip);
    // Release ends the drag by setting DragX back to -1, and saves wherever the widget stopped.
    EXPECT_EQ(f.DragX, -1);
    EXPECT_EQ(Saved(), farCorner);
    // A move without a held press drags nothing.
    QTest::mouseMove(&f, grip - QPoint(40, 40));
    EXPECT_EQ(f.pos(), farCorner);
    EXPECT_TRUE(errors.empty());
}

TEST_F(DragTest, LockedWidgetStaysButReleaseStillSaves) {
    // Position=1 locks the widget, so the move is ignored, but the release still writes the
    // unchanged spot.
    TForm1& f = ShowAt(200, 150, "Position=1\r\n");
    QTest::mousePress(&f, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(&f, QPoint(80, 60));
    EXPECT_EQ(f.pos(), QPoint(200, 150));
    QTest::mouseRelease(&f, Qt::LeftButton, {}, QPoint(80, 60));
    EXPECT_EQ(Saved(), QPoint(200, 150));
}

TEST_F(DragTest, RightClickSavesAndOpensTheMenuWithoutMoving) {
    TForm1& f = ShowAt(300, 200);
    Send(QEvent::MouseButtonPress, Qt::RightButton, QPoint(6, 6));
    // A right press starts no drag, and the menu waits for the release.
    EXPECT_EQ(f.DragX, -1);
    Send(QEvent::MouseMove, Qt::RightButton, QPoint(60, 60));
    EXPECT_EQ(f.pos(), QPoint(300, 200));
    EXPECT_FALSE(f.PopupMenu1->isVisible());
    Send(QEvent::MouseButtonRelease, Qt::RightButton, QPoint(60, 60));
    EXPECT_EQ(Saved(), QPoint(300, 200));
    EXPECT_TRUE(f.PopupMenu1->isVisible());
    f.PopupMenu1->hide();
}

TEST_F(DragTest, DoubleClickChecksInsteadOfDragging) {
    TForm1& f = ShowAt(300, 200, "TestMode=1\r\nTestModeValue=9\r\n");
    f.TestMode1Click();
    Send(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(6, 6));
    Send(QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(6, 6));
    // The press and release come before the double-click, as a real double click sends them. The
    // double-click cancels the drag and runs "Check Email".
    Send(QEvent::MouseButtonDblClick, Qt::LeftButton, QPoint(6, 6));
    EXPECT_EQ(f.DragX, -1);
    WaitForCheck(f);
    EXPECT_EQ(f.LastCount, 0);  // "Check Email" ran: no accounts, no mail
    // After the double-click, a move with the button held no longer drags.
    Send(QEvent::MouseMove, Qt::LeftButton, QPoint(50, 50));
    EXPECT_EQ(f.pos(), QPoint(300, 200));
    Send(QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(50, 50));
}

TEST_F(DragTest, UnwritableSettingsAreReportedAndTheDragStillEnds) {
    TForm1& f = ShowAt(50, 60);
    std::filesystem::remove(dir / "Moltbell.ini");
    // A directory under the settings file's name makes the save on release fail. The error is
    // reported once with the path, and the drag still ends.
    std::filesystem::create_directory(dir / "Moltbell.ini");  // cannot be replaced by a file
    QTest::mousePress(&f, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseRelease(&f, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(f.DragX, -1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Unable to write to " + (dir / "Moltbell.ini").string());
}

}  // namespace
}  // namespace moltbell::test
