// What LoadSettings does with the settings files, and the menu language.

#include <QGuiApplication>
#include <QScreen>

#include "skin/dxf_shaped_form.h"
#include "settings/settings_files.h"
#include "form1_fixture.h"

namespace moltbell::test {
namespace {

using SettingsTest = Form1Test;

// Each row writes only Alpha and reloads. Percentages from 20 to 100 scale to 255 and the fraction
// is dropped: 99 gives 252.45, so 252, and 50 gives 127.5, so 127. Anything below 20 or above 100
// falls back to fully opaque 255. AlphaBlend is on only when the value is below 255, and
// windowOpacity is always the value divided by 255.
TEST_F(SettingsTest, AlphaPercentBecomesTheWindowOpacity) {
    TForm1& f = Start();
    struct Case {
        int percent;
        int alpha;
    } cases[] = {{100, 255}, {99, 252}, {50, 127}, {20, 51}, {19, 255}, {0, 255}, {150, 255}, {-20, 255}};
    for (const Case& c : cases) {
        WriteConfig("Alpha=" + std::to_string(c.percent) + "\r\n");
        f.LoadSettings();
        EXPECT_EQ(f.AlphaBlendValue, c.alpha) << c.percent;
        EXPECT_EQ(f.AlphaBlend, c.alpha < 255) << c.percent;
        EXPECT_DOUBLE_EQ(f.windowOpacity(), c.alpha / 255.0) << c.percent;
    }
}

// Rows are checked against the primary screen's size, so the expected coordinates differ from
// machine to machine. Each axis is judged on its own: -1 up to size minus 10 is kept, and anything
// outside becomes 0 on that axis only.
TEST_F(SettingsTest, PositionOffTheScreenIsResetPerAxis) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const int w = screen.width(), h = screen.height();
    struct Case {
        int left, top, expectedLeft, expectedTop;
    } cases[] = {
        {-1, -1, -1, -1},
        {-2, 40, 0, 40},
        {40, -2, 40, 0},
        {w - 10, h - 10, w - 10, h - 10},
        {w - 9, h - 10, 0, h - 10},
        {w - 10, h - 9, w - 10, 0},
    };
    // The form starts from an empty config, so the first position seen comes from the built-in
    // defaults, not from any row.
    WriteConfig("");
    TForm1& f = Start();
    EXPECT_EQ(f.pos(), QPoint(500, 300));  // the defaults
    for (const Case& c : cases) {
        WriteConfig("Left=" + std::to_string(c.left) + "\r\nTop=" + std::to_string(c.top) + "\r\n");
        f.LoadSettings();
        EXPECT_EQ(f.pos(), QPoint(c.expectedLeft, c.expectedTop)) << c.left << "," << c.top;
    }
}

// Interval is read in minutes and kept as milliseconds: 5 gives 5 × 60000 = 300000, and -3 gives
// -180000. The timer's enabled flag follows AutoUpdate alone. It runs only when it is enabled and
// the interval is above zero. An empty config leaves it off with a 600000 default.
TEST_F(SettingsTest, TimerFollowsAutoUpdateAndInterval) {
    TForm1& f = Start();
    struct Case {
        const char* lines;
        bool enabled;
        bool running;
        int interval;
    } cases[] = {
        {"", false, false, 600000},
        {"AutoUpdate=1\r\nInterval=5\r\n", true, true, 300000},
        {"AutoUpdate=1\r\nInterval=0\r\n", true, false, 0},  // never fires
        {"AutoUpdate=0\r\nInterval=5\r\n", false, false, 300000},
        {"AutoUpdate=1\r\nInterval=-3\r\n", true, false, -180000},
    };
    for (const Case& c : cases) {
        WriteConfig(c.lines);
        f.LoadSettings();
        EXPECT_EQ(f.AutoUpdate, c.enabled) << c.lines;
        EXPECT_EQ(f.Timer1.Enabled(), c.enabled) << c.lines;
        EXPECT_EQ(f.Timer1.Running(), c.running) << c.lines;
        EXPECT_EQ(f.Timer1.Interval(), c.interval) << c.lines;
    }
}

TEST_F(SettingsTest, OptionsReachTheWatcherStateAndTheWidget) {
    // Account0 is unchecked, so its host, user and port are not taken even though the file gives
    // them.
    dir.write("Account.ini",
              "[Account0]\r\nCheck=0\r\nHost=skipped.example\r\nUser=u\r\nPort=995\r\n"
              "[Account1]\r\nCheck=1\r\nHost=pop.example\r\nUser=me\r\nPass=\r\nPort=0x6E\r\n");
    WriteConfig("PlaySound=1\r\nWaveFile=/x/ding.wav\r\nObject=7\r\nMailApp=/usr/bin/true\r\nTrayIcon=0\r\n"
                "TopMost=1\r\nPosition=1\r\nMailMSG=1\r\nTestMode=1\r\nTestModeValue=-4\r\nLanguage=Deutsch\r\n");
    TForm1& f = Start();
    EXPECT_EQ(f.Hosts[0], "");
    EXPECT_EQ(f.Users[0], "");
    EXPECT_EQ(f.Ports[0], 0);  // an unchecked slot keeps its port
    EXPECT_EQ(f.Hosts[1], "pop.example");
    EXPECT_EQ(f.Users[1], "me");
    EXPECT_EQ(f.Passwords[1], "");
    // The port text 0x6E is read as hexadecimal and gives 110.
    EXPECT_EQ(f.Ports[1], 110);
    EXPECT_TRUE(f.SoundEnabled);
    EXPECT_EQ(f.WaveFilePath, "/x/ding.wav");
    EXPECT_EQ(f.Full2Threshold, 7);
    EXPECT_EQ(f.MailAppPath, "/usr/bin/true");
    EXPECT_FALSE(f.CoolTrayIcon1.IconVisible());
    EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(f.PositionLocked);
    EXPECT_TRUE(f.ShowMessagesMenu);
    EXPECT_TRUE(f.TestMode1->isVisible());
    EXPECT_EQ(f.TestModeValue, -4);
    EXPECT_EQ(f.LanguageName, "Deutsch");

    // Reloading from an empty config must undo every option set above, not keep what the first
    // load left behind.
    WriteConfig("");
    f.LoadSettings();
    EXPECT_TRUE(f.CoolTrayIcon1.IconVisible());
    EXPECT_FALSE(f.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(f.TestMode1->isVisible());
    EXPECT_EQ(f.LanguageName, "English");
    EXPECT_EQ(f.SkinFolderName, "Default");
}

// Start() runs once per row, so each row builds a fresh form from its own Folda setting.
TEST_F(SettingsTest, SkinFolderFallsBackToDefault) {
    dir.write("Default/Skin.ini", "[Config]\r\nLed_X=7\r\nLed_Y=3\r\n[About]\r\nskinname=Stock\r\n");
    dir.write("Mine/Skin.ini", "[Config]\r\nLed_X=11\r\nCenter=1\r\n");
    dir.write("Bare/Empty.bmp", "not even a bitmap");
    // Expected folders are absolute paths under the test's program folder, each with a trailing
    // slash.
    const std::string program = dir.path().string() + "/";
    struct Case {
        const char* folda;
        std::string folder;
        int ledX;
    } cases[] = {
        {"Mine", program + "Mine/", 11},
        {"Bare", program + "Default/", 7},     // no Skin.ini
        {"Missing", program + "Default/", 7},  // no folder at all
        {"../Mine", program + "Default/", 7},  // not a folder of the program
    };
    for (const Case& c : cases) {
        WriteConfig(std::string("Folda=") + c.folda + "\r\n");
        TForm1& f = Start();
        // SkinFolderName keeps the text as written even when SkinFolder falls back to Default.
        EXPECT_EQ(f.SkinFolderName, c.folda);
        EXPECT_EQ(f.SkinFolder, c.folder) << c.folda;
        EXPECT_EQ(f.LedX, c.ledX) << c.folda;
        // Only Mine's Skin.ini sets Center=1, so CenterDigits is expected only where LedX is 11.
        EXPECT_EQ(f.CenterDigits, c.ledX == 11) << c.folda;
    }
    // The last row fell back to Default, so the about name comes from Default/Skin.ini's [About]
    // section.
    EXPECT_EQ(form->SkinAboutName, "Stock");
}

TEST_F(SettingsTest, StartUpShowsTheEmptyPictureWithoutAskingAnyServer) {
    // A configured account on a port where nobody listens would give an
    // error line if it were asked.
    dir.write("Account.ini", "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=u\r\nPort=1\r\n");
    WriteConfig("PlaySound=1\r\nWaveFile=" + dir.write("ding.wav", "RIFF").string() + "\r\nMailMSG=1\r\n");
    TForm1& f = Start();
    // With a checkable account and sound on, start-up still leaves the count at 0, with no mail
    // lines, no played sound and the empty tray icon.
    EXPECT_EQ(f.LastCount, 0);
    EXPECT_TRUE(f.MailLines.empty());
    EXPECT_TRUE(played.empty());
    EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), f.ImaE));
    // The expected picture is drawn by a separate renderer over the same skin, with count 0 on the
    // empty image. The window size and mask must match that image at origin 0,0.
    TCountRenderer expected(f.Skin);
    EXPECT_EQ(f.dxfShapedForm1->Picture(), expected.Render(0, f.Skin.ImaEmpty));
    EXPECT_TRUE(f.dxfShapedForm1->Active());
    EXPECT_EQ(f.size(), f.Skin.ImaEmpty.size());
    EXPECT_EQ(f.mask(), TdxfShapedForm::PictureRegion(f.Skin.ImaEmpty, QPoint(0, 0)));
    EXPECT_TRUE(f.MailHead->actions().isEmpty());  // not rebuilt
    EXPECT_TRUE(f.MailHead->menuAction()->isVisible());
    EXPECT_EQ(f.windowTitle(), "Moltbell");
    EXPECT_EQ(f.CoolTrayIcon1.Hint(), "Moltbell: Not checked yet");  // not "no mail"
}

TEST_F(SettingsTest, MenuLanguageReplacesOnlyTheKeysItHas) {
    const std::vector<std::string> builtIn = {"Check Email", "Messages", "Run MailClient...", "App Folda...",
                                              "Config", "Test Mode", "Exit"};
    // Captions are gathered in the same order as builtIn, so index 1 is the Messages submenu and
    // index 2 is Open1.
    auto captions = [this] {
        std::vector<std::string> texts;
        for (QAction* item : {form->CheckMail1, form->MailHead->menuAction(), form->Open1, form->AppFolda1,
                              form->Config1, form->TestMode1, form->Exit1})
            texts.push_back(item->text().toStdString());
        return texts;
    };
    TForm1& f = Start();
    EXPECT_EQ(captions(), builtIn);
    EXPECT_EQ(f.MessagesCaption, "Messages");

    // Shift_JIS as a Windows language file holds it: "メール" (mail).
    dir.write("[Language]/Nihongo.ini", "[Menu]\r\nm02=\x83\x81\x81\x5B\x83\x8B\r\nm03=Mailer\r\n");
    dir.write("[Language]/Mini.ini", "[Menu]\r\nm01=Abrufen\r\n");
    // TestMode and MailMSG are set so that the later TestMode1Click rebuilds the Messages submenu
    // under the loaded language.
    WriteConfig("Language=Nihongo\r\nTestMode=1\r\nMailMSG=1\r\n");
    f.LoadSettings();
    std::vector<std::string> expected = builtIn;
    // The language file's Shift_JIS bytes must arrive as UTF-8 in the caption.
    expected[1] = "\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB";
    expected[2] = "Mailer";
    EXPECT_EQ(captions(), expected);
    EXPECT_EQ(f.MessagesCaption, expected[1]);
    // A rebuilt "Messages" item takes the translated caption too.
    f.TestMode1Click();
    EXPECT_EQ(f.MailHead->title().toStdString(), expected[1]);

    // A file without those keys keeps the previous language's texts.
    WriteConfig("Language=Mini\r\n");
    f.LoadSettings();
    // Mini holds only m01, so only the first caption changes, and m02 and m03 keep the Nihongo
    // texts.
    expected[0] = "Abrufen";
    EXPECT_EQ(captions(), expected);
}

}  // namespace
}  // namespace moltbell::test
