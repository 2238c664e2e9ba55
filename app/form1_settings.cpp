// Loading the settings into the watcher state and applying them to the
// widget, the timer and the tray icon; the menu language; the position.

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <climits>

#include "app/form1.h"
#include "settings/language_file.h"
#include "settings/settings_files.h"
#include "desktop/display_text.h"
#include "desktop/window_position.h"

namespace moltbell {

namespace {

constexpr int32_t kMillisecondsPerMinute = 60000;

// Minutes to milliseconds; 0 or less never fires, and what exceeds the
// timer's range waits as long as the timer can.
int TimerInterval(int32_t minutes) {
    int64_t milliseconds = int64_t{minutes} * kMillisecondsPerMinute;
    return static_cast<int>(std::min<int64_t>(milliseconds, INT_MAX));
}

// The stored percentage as the window's alpha value: below 50 or above 255
// means fully opaque.
int AlphaFromPercent(int32_t percent) {
    int64_t value = int64_t{percent} * 255 / 100;
    return (value < 50 || value > 255) ? 255 : static_cast<int>(value);
}

}  // namespace

void TForm1::LoadSettings() {
    WatcherSettings settings;
    for (size_t n = 0; n < Ports.size(); ++n) settings.Accounts[n].Port = Ports[n];
    ReadWatcherSettings(Folders.Settings, settings);
    for (size_t n = 0; n < Ports.size(); ++n) {
        // Another server or user in a slot is another mailbox: its counts
        // are not compared with the old one's.
        if (Hosts[n] != settings.Accounts[n].Host || Users[n] != settings.Accounts[n].User ||
            Ports[n] != settings.Accounts[n].Port)
            CheckHistory.Forget(int(n));
        Hosts[n] = settings.Accounts[n].Host;
        Users[n] = settings.Accounts[n].User;
        Passwords[n] = settings.Accounts[n].Password;
        Ports[n] = settings.Accounts[n].Port;
        Securities[n] = settings.Security[n].Mode;
        CertPins[n] = settings.Security[n].CertSha256;
        Options[n] = settings.Options[n];
    }
    AccountsFault = settings.AccountsFault;
    AutoUpdate = settings.AutoUpdate;
    // Push follows automatic checks; it starts after the first check.
    if (checker_) checker_->SetPush(AutoUpdate && !lastResults_.empty());
    Timer1.SetEnabled(AutoUpdate);
    IntervalMinutes = settings.Interval;
    Timer1.SetInterval(TimerInterval(IntervalMinutes));
    WaveFilePath = settings.WaveFile;
    SoundEnabled = settings.PlaySound;
    Full2Threshold = settings.Object;
    MailAppPath = settings.MailApp;
    SetAlpha(AlphaFromPercent(settings.Alpha));
    CoolTrayIcon1.SetIconVisible(settings.TrayIcon);
    ApplyTopMost(settings.TopMost);
    PositionLocked = settings.Position;
    ShowMessagesMenu = settings.MailMSG;
    KeyringEnabled = settings.Keyring;
    TestMode1->setVisible(settings.TestMode);
    TestModeValue = settings.TestModeValue;
    ApplyPosition(settings.Left, settings.Top);
    SkinFolderName = settings.Folda;
    // A stored name that is no skin folder in any data folder (or would lead
    // out of them) gives the Default skin.
    SkinFolder = FindSkinFolder(Folders, SkinFolderName);
    LanguageName = settings.Language;
    NotifyEnabled = settings.Notify;

    LoadSkin();
    ApplyMenuLanguage();
    RefreshMailState();
    ScheduleStartCheck();
}

void TForm1::SetAlpha(int value) {
    AlphaBlendValue = value;
    AlphaBlend = value < 255;
    // Full opacity leaves the window alone: no compositing is asked for.
    if (AlphaBlend || windowOpacity() != 1.0) setWindowOpacity(value / 255.0);
}

void TForm1::ApplyTopMost(bool topMost) {
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == topMost) return;
    bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
    // Changing the flags of a shown window hides it.
    if (wasVisible) show();
}

void TForm1::ApplyPosition(int32_t left, int32_t top) {
    QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // Only the edge is tested, not the widget's size: a widget that starts
    // just inside the screen stays where it was put.
    if (left < -1 || left > screen.width() - 10) left = 0;
    if (top < -1 || top > screen.height() - 10) top = 0;
    move(left, top);
}

void TForm1::LoadSkin() {
    Skin.Load(SkinFolder);
    LedX = Skin.LedX;
    LedY = Skin.LedY;
    CenterDigits = Skin.CenterDigits;
    DigitWidth = Skin.DigitWidth;
    DigitHeight = Skin.DigitHeight;
    SkinAboutName = Skin.SkinAboutName;
    SkinAboutAuthor = Skin.SkinAboutAuthor;
    SkinAboutUrl = Skin.SkinAboutUrl;
}

void TForm1::ApplyMenuLanguage() {
    // The defaults are the captions the menu shows now: a key the file
    // lacks keeps the current text, whatever language it came from. The
    // built-in English has no file: choosing it brings the built-in
    // captions back.
    const bool builtIn = IsBuiltInLanguage(LanguageHome(Folders, LanguageName), LanguageName);
    std::vector<CaptionRequest> requests;
    std::vector<QAction*> items;
    for (const CaptionKey& key : MenuCaptionKeys()) {
        QAction* item = findChild<QAction*>(QString::fromLatin1(key.Control.data(), qsizetype(key.Control.size())));
        if (key.Control == "MailHead") item = MailHead->menuAction();
        if (item == nullptr) continue;
        std::string current = builtIn ? std::string(key.BuiltIn) : FromDisplay(item->text());
        requests.push_back({std::string(key.Section), std::string(key.Key), current});
        items.push_back(item);
    }
    std::vector<std::string> captions = ReadCaptions(LanguageHome(Folders, LanguageName), LanguageName, requests);
    for (size_t i = 0; i < items.size() && i < captions.size(); ++i) items[i]->setText(ToDisplay(captions[i]));
    MessagesCaption = FromDisplay(MailHead->title());

    // The tooltips' texts default to the built-in English, whatever was
    // shown before: they are rebuilt from these at every refresh.
    const THintTexts english;
    const std::vector<CaptionRequest> hints = {{"Hint", "h01", english.NewMessages},
                                               {"Hint", "h02", english.OneNewMessage},
                                               {"Hint", "h03", english.NoNewMessages},
                                               {"Hint", "h04", english.NotChecked},
                                               {"Hint", "h05", english.AllFailed}};
    const std::vector<std::string> read =
        ReadCaptions(LanguageHome(Folders, LanguageName), LanguageName, hints);
    if (read.size() == hints.size()) HintTexts = {read[0], read[1], read[2], read[3], read[4]};
}

// Saves where the window system says the widget is, never where the
// program asked it to be. After a drag the window manager may not have
// answered the last move yet; while it reports another place than the one
// asked for, SettlePosition waits for it to get there, or to stay where it
// is for a while (a manager that refuses or clamps the move). A window
// system that cannot tell (native Wayland) leaves the stored place alone.
void TForm1::SaveWindowPosition() {
    positionSettle_.stop();
    std::optional<QPoint> reported = ReportedWindowPosition(this);
    if (!reported) {
        requestedPosition_.reset();
        return;
    }
    if (requestedPosition_ && *reported != *requestedPosition_) {
        lastReport_ = *reported;
        settleSteps_ = 0;
        steadySteps_ = 0;
        positionSettle_.start();
        return;
    }
    WriteReportedPosition(*reported);
}

void TForm1::SettlePosition() {
    std::optional<QPoint> reported = ReportedWindowPosition(this);
    if (!reported || !requestedPosition_) {
        positionSettle_.stop();
        return;
    }
    steadySteps_ = *reported == lastReport_ ? steadySteps_ + 1 : 0;
    lastReport_ = *reported;
    ++settleSteps_;
    if (*reported != *requestedPosition_ && steadySteps_ < kSteadySteps && settleSteps_ < kMaxSettleSteps) return;
    positionSettle_.stop();
    WriteReportedPosition(*reported);
}

void TForm1::WriteReportedPosition(QPoint reported) {
    requestedPosition_.reset();
    WriteWindowPosition(Folders.Settings, reported.x(), reported.y());
}

}  // namespace moltbell
