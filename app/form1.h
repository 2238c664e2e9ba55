#pragma once

// TForm1, the desktop widget: a borderless window that shows the skin
// picture with the count in LED digits, owns the tray icon, the popup menu,
// the check timer and the one POP3 session, and holds the watcher state.
// Everything here runs on the user-interface thread; the servers are asked
// by the account engine's workers (app/check_runner.h), whose answers come
// back as queued calls and are applied once every account has answered.

#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/compositor_watch.h"
#include "desktop/cool_tray_icon.h"
#include "desktop/desktop_notifier.h"
#include "desktop/keyring_reads.h"
#include "desktop/wake_watcher.h"
#include "skin/count_renderer.h"
#include "app/account_poll.h"
#include "app/check_runner.h"
#include "app/check_news.h"
#include "app/check_status.h"
#include "app/mail_lines.h"
#include "desktop/notify_sound.h"
#include "skin/skin_package.h"
#include "desktop/timer.h"
#include "pop3/kep_pop.h"
#include "settings/announced_mail.h"
#include "settings/program_folders.h"

class QAction;
class QMenu;

namespace moltbell {

class TdxfShapedForm;
class TScrollingMenuStyle;
class TForm2;
class TAccountDetailsDialog;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // `programFolder` empty: the folders of the running executable, portable
    // or installed (settings/program_folders.h); else everything in that
    // folder. `sound` null: Qt Multimedia. `notifier` null: the desktop's
    // notification service on the session bus. Runs FormCreate.
    explicit TForm1(std::filesystem::path programFolder = {}, std::unique_ptr<TNotifySound> sound = nullptr,
                    std::unique_ptr<TDesktopNotifier> notifier = nullptr);
    TForm1(ProgramFolders folders, std::unique_ptr<TNotifySound> sound,
           std::unique_ptr<TDesktopNotifier> notifier = nullptr);
    ~TForm1() override;

    // ---- Watcher state ----------------------------------------------------
    bool AutoUpdate = false;
    bool SoundEnabled = false;
    bool PositionLocked = false;
    bool RedrawPending = false;
    bool CenterDigits = false;
    bool ShowMessagesMenu = false;
    bool KeyringEnabled = false;  // passwords are read from the desktop keyring
    int32_t DragX = -1;
    int32_t DragY = 0;
    int32_t LedX = 0, LedY = 0;
    int32_t DigitWidth = 0, DigitHeight = 0;
    int32_t LastCount = -1;
    int32_t IntervalMinutes = 0;
    int32_t Full2Threshold = 0;
    int32_t TestModeValue = 0;
    std::array<int32_t, 8> Ports{};
    std::array<std::string, 8> Hosts, Users, Passwords;
    std::array<int32_t, 8> Securities{};  // 0 plain, 1 STARTTLS, 2 TLS
    std::array<std::string, 8> CertPins;
    // Protocol, IMAP folders, sign-in: what each slot says beyond its server.
    std::array<AccountOptions, 8> Options;
    std::string AccountsFault;  // why the stored passwords may not be used
    std::string MailAppPath;
    std::string WaveFilePath;
    std::string MessagesCaption;
    bool NotifyEnabled = true;  // desktop notifications
    // The tooltips' first line, from the language file's "Hint" section; in
    // the first, "%d" stands for the number.
    struct THintTexts {
        std::string NewMessages = "Moltbell: %d new messages";
        std::string OneNewMessage = "Moltbell: 1 new message";
        std::string NoNewMessages = "Moltbell: no new messages";
        std::string NotChecked = "Moltbell: Not checked yet";
        std::string AllFailed = "Moltbell: mail check failed";
    };
    THintTexts HintTexts;

    // ---- Program-wide values ----------------------------------------------
    std::string ProgramFolder;  // ends with '/'
    ProgramFolders Folders;     // settings, skins, languages (portable: all ProgramFolder)
    std::string SkinFolder;     // ends with '/'
    std::string SkinFolderName;
    std::string LanguageName;
    std::string SkinAboutName, SkinAboutAuthor, SkinAboutUrl;
    TMailLines MailLines;
    // Each polled account's outcome in the last real check (empty before
    // the first check; test mode leaves it as it was).
    std::vector<TAccountResult> AccountResults;
    TCheckHistory CheckHistory;

    // ---- Components ---------------------------------------------------------
    TdxfShapedForm* dxfShapedForm1 = nullptr;
    TSkinPackage Skin;  // ImaLED, ImaEmpty, ImaFull, ImaFull2
    TCountRenderer Renderer{Skin};  // ImaBase, ImaDraw
    QIcon ImaE, ImaF, ImaF2;
    QIcon ImaEWarn, ImaFWarn, ImaF2Warn;  // the same with the warning mark
    std::array<QIcon, 6> ImageList1;
    QMenu* PopupMenu1 = nullptr;
    QAction* CheckMail1 = nullptr;
    QMenu* MailHead = nullptr;
    QAction* N1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* N2 = nullptr;
    QAction* AppFolda1 = nullptr;
    QAction* Config1 = nullptr;
    QAction* TestMode1 = nullptr;
    QAction* N3 = nullptr;
    QAction* Exit1 = nullptr;
    TTimer Timer1;
    TCoolTrayIcon CoolTrayIcon1;
    // The bounds of each account's session in a check: every wait on the
    // server, and the whole session (tests shorten them).
    int PopTimeoutMs = kPopTimeoutMs;
    int PopSessionDeadlineMs = kPopSessionDeadlineMs;
    // Whether a compositor shows the desktop through the widget's
    // see-through pixels (they are painted with alpha 0); without one the
    // window is cut to the picture's outline.
    std::unique_ptr<TCompositorWatch> Compositor;
    // The bound of a keyring wait during a check; tests shorten it.
    int KeyringTimeoutMs = kPopTimeoutMs;

    // The widget's constant opacity: AlphaBlend is off at full opacity.
    bool AlphaBlend = false;
    int AlphaBlendValue = 255;
    void SetAlpha(int value);

    // ---- Operations ---------------------------------------------------------
    void FormCreate();
    void LoadSettings();
    void LoadSkin();
    void ApplyMenuLanguage();
    void FormClose();
    // Starts a check of every account on the engine's workers; its results
    // are applied by CheckFinished once all have answered.
    void CheckAccounts();
    void RefreshMailState();
    // A check asked for by the user: the menu, a double-click, --check.
    void CheckMail1Click();
    // A check: `manual` ones may show the keyring's unlock prompt again after
    // the user turned it down; automatic ones (timer, wake, start) do not.
    void CheckMail(bool manual);
    void Timer1Timer();
    void PlayNotifySound();
    void TestMode1Click();
    void SaveWindowPosition();
    void FormMouseDown(Qt::MouseButton button, bool doubleClick, int x, int y);
    void FormMouseMove(int x, int y);
    void FormMouseUp(Qt::MouseButton button, int x, int y);
    void CoolTrayIcon1Click();
    void Open1Click();
    void AppFolda1Click();
    void Config1Click();  // app/form1_config.cpp
    void Exit1Click();

    // The last real check (test mode is none), for `moltbell --status`.
    TCheckStatus Status;
    void RecordStatus(int32_t total, const std::vector<TAccountResult>& polled);
    // The reply to a request of the instance channel: "show", "check",
    // "status", "status json" (app/form1_status.cpp).
    std::string AnswerInstanceRequest(const std::string& request);
    // "token N" from `moltbell --sign-in N`: hands slot N to SignInStored (app/form1_signin.cpp).
    std::string AnswerTokenRequest(const std::string& request);
    // "Sign in..." in the dialog's account details runs `moltbell --sign-in
    // N` as this program (tests name another).
    QString SignInProgram;
    void SignInFromDialog(TForm2& dialog, int row, TAccountDetailsDialog* details);

    // A check is polling the servers; no second one starts meanwhile.
    bool CheckRunning() const { return checkRunning_; }
    // How many checks have been applied since start (tests wait for it).
    uint64_t ChecksApplied() const { return checksApplied_; }
    // The engine's workers, one per configured account (null until the
    // first paint or the first check).
    const TCheckRunner* Checker() const { return checker_.get(); }
    // A sign-in stored a new refresh token for `slot`: the account uses it
    // from its next check on (app/form1_tokens.cpp).
    void SignInStored(int slot);

    // After a resume from suspend or when the network comes back, with
    // automatic checks on: a check after WakeCheckDelayMs (the network
    // needs a moment), or as soon as a running check or the dialog is done.
    void WakeCheck();
    int WakeCheckDelayMs = 5000;
    // With automatic checks on, the first check comes this long after start
    // (the widget is up by then), not one whole interval later.
    int StartCheckDelayMs = 1000;
    TWakeWatcher& WakeWatcher();
    // Starts what the first paint does not need (called by the first paint,
    // or a moment after start for a widget that starts hidden); once.
    void StartDesktopServices();
    bool DesktopServicesStarted() const { return servicesStarted_; }
    // The text of the tray's and the widget's tooltip.
    const std::string& StateHint() const { return CoolTrayIcon1.Hint(); }

    // Shows the message of an error that reached a handler; a message box
    // unless replaced (tests record instead).
    std::function<void(const std::string&)> ReportError;
    // Runs a command or event handler with the application's error policy:
    // nothing thrown crosses the event loop.
    void Guarded(const std::function<void()>& handler);

    void setVisible(bool visible) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateMenu();
    void CreateTrayIcon();
    void RequestMessagesMenu();
    void RebuildPendingMessagesMenu();
    void RebuildMessagesMenu(const TMailLines& lines);
    bool MenuOpen() const;
    void ShowCount(int32_t count, bool failed);
    void ShowStateHint();
    void ScheduleStartCheck();
    void AnnounceNews(const TCheckNews& news);
    bool AnyAccountFailed() const;
    void RunPendingWakeCheck();
    void ApplyTopMost(bool topMost);
    void ApplyPosition(int32_t left, int32_t top);
    void ApplySeeThrough();
    void SettlePosition();
    void WriteReportedPosition(QPoint reported);
    void SetCheckCommandsEnabled(bool enabled);
    std::vector<TCheckSlot> CheckSlots() const;
    TCheckRunner& Checker();
    std::vector<TSlotInput> SlotInputs(const std::vector<TCheckSlot>& slots, const TKeyringReads* keyring) const;
    void PasswordsRead();
    // OAuth2 refresh tokens (app/form1_tokens.cpp).
    std::string TokenOwnerKey(int slot) const;
    std::vector<std::string> TokenKeyringKeys(const std::vector<TCheckSlot>& slots) const;
    void AddRefreshTokens(const std::vector<TCheckSlot>& slots, const TKeyringReads* keyring,
                          std::vector<TSlotInput>& inputs) const;
    void TakeRefreshTokens(std::vector<TPopCheckResult>& results);
    bool TakeRefreshToken(size_t index, TPopCheckResult& result);
    void StoreRefreshTokens();
    void CheckFinished(std::vector<TPopCheckResult>&& results);
    int32_t ApplyResults();
    void PushUpdate(size_t index, TPopCheckResult&& result);
    void ApplyWaitingPushes();
    void MarkImapNews();
    void ShowMailState(int32_t c, bool polled);
    void EndCheckCommand();
    void StopChecks();

    std::unique_ptr<TNotifySound> sound_;
    std::unique_ptr<TDesktopNotifier> notifier_;
    std::unique_ptr<TWakeWatcher> wakeWatcher_;
    TScrollingMenuStyle* menuStyle_ = nullptr;
    bool checkRunning_ = false;
    // The keyring's answers for the check that is starting; the workers
    // start once they are in.
    std::unique_ptr<TKeyringReads> keyringReads_;
    // What IMAP mail was announced already (State.ini); made at the first
    // check.
    std::unique_ptr<TAnnouncedMail> announced_;
    // The dialog's sign-in while it runs.
    QPointer<QProcess> signInProcess_;
    // OAuth2: refresh tokens a check renewed that are not stored yet, by
    // slot, with the account they belong to (TokenOwnerKey).
    struct TUnsavedToken {
        std::string Key;
        std::string Token;
        bool Reported = false;  // a failure to store it was shown
    };
    std::map<int, TUnsavedToken> unsavedTokens_;
    // The last result of each account, in the checker's slot order: a push
    // update replaces one of them.
    std::vector<TPopCheckResult> lastResults_;
    // Push updates that came while the dialog was open or a check ran.
    std::map<size_t, TPopCheckResult> pushWaiting_;
    bool checkFromCommand_ = false;  // the running check came by CheckMail
    uint64_t checksApplied_ = 0;
    std::unique_ptr<TCheckRunner> checker_;
    bool servicesStarted_ = false;
    bool startCheckScheduled_ = false;
    static constexpr int kServicesFallbackMs = 2000;
    bool shownFailure_ = false;  // the picture and icon carry the warning mark
    bool wakePending_ = false;
    bool dialogOpen_ = false;
    bool manualCheck_ = false;      // the running check was asked for by the user
    // The user turned down the keyring's unlock prompt; until the next manual
    // check or a restart, automatic checks take a locked keyring as not
    // available instead of asking again.
    bool keyringPromptRefused_ = false;
    // The lines of a submenu rebuild that waits for the open menu to close.
    std::optional<TMailLines> pendingMenuLines_;
    // The place a drag last asked for, until the position is saved; while
    // the window system reports another, SettlePosition waits for it.
    std::optional<QPoint> requestedPosition_;
    static constexpr int kSettleStepMs = 50;
    static constexpr int kSteadySteps = 4;   // unchanged this long: refused or clamped
    static constexpr int kMaxSettleSteps = 40;
    QTimer positionSettle_;
    QPoint lastReport_;
    int settleSteps_ = 0;
    int steadySteps_ = 0;
};

}  // namespace moltbell
