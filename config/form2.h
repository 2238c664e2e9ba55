#pragma once

// TForm2: the configuration dialog. Eight accounts, two pages of options, the
// skin and language catalogues and an about page. It reads the settings files
// when it is created and writes them when OK is pressed; the main form then
// reloads them. Created anew for every "Config" command, shown modally, and
// freed when it closes.

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/account_details.h"
#include "config/account_test_captions.h"
#include "config/form2_host.h"
#include "settings/settings_files.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolButton;

namespace moltbell {

class LinkLabel;
class AccountTestRun;
struct AccountTestResult;

class TForm2 : public QDialog {
    Q_OBJECT

public:
    static constexpr int kRows = 8;
    static constexpr int kSecurityTlsIndex = 2;

    // The dialog frees itself when it closes (Qt::WA_DeleteOnClose).
    explicit TForm2(TForm2Host& host, QWidget* parent = nullptr);
    ~TForm2() override;

    void LoadDialogSettings();
    // Writes every control to the settings files, then the autostart entry;
    // throws std::runtime_error with the user's message when a number does
    // not convert or a file cannot be written. Keys written before the
    // failure stay written. Announced by SaveStarted.
    void SaveDialogSettings();
    void ApplyDialogLanguage();
    void ListLanguages();
    void ListSkins();

    // Runs a handler with the application's error policy: anything thrown
    // shows its message in a message box and the dialog keeps running.
    void Guarded(const std::function<void()>& handler);

    // The opacity percentage as the settings hold it, not limited to the
    // slider's range; closing the dialog restores the widget from it.
    int LoadedAlpha = 100;

    // Controls, named as the designer named them (also their objectName).
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabA = nullptr;
    QWidget* TabB = nullptr;
    QWidget* TabC = nullptr;
    QWidget* TabD = nullptr;
    QWidget* TabE = nullptr;
    QWidget* TabF = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QFileDialog* OpenDialog1 = nullptr;

    QLabel* LabelHost = nullptr;
    QLabel* LabelID = nullptr;
    QLabel* LabelPass = nullptr;
    QLabel* LabelPort = nullptr;
    std::array<QCheckBox*, kRows> CheckBox{};
    std::array<QLineEdit*, kRows> EditHost{};
    std::array<QLineEdit*, kRows> EditUser{};
    std::array<QLineEdit*, kRows> EditPass{};
    std::array<QLineEdit*, kRows> EditPort{};
    // Beyond the original design: each row's security ("None", "STARTTLS", "SSL/TLS").
    std::array<QComboBox*, kRows> ComboSecurity{};
    QLabel* LabelSecurity = nullptr;
    // Beyond the original design: "Test" for the row last edited, and the
    // line that shows how the test went. Both show on the Accounts page only.
    QPushButton* ButtonTest = nullptr;
    QLabel* LabelTestResult = nullptr;
    // Bound of each wait of a test (the check's time-out); tests shorten it.
    int AccountTestTimeoutMs;
    // The result line in full; the label shortens a long one.
    const QString& AccountTestLine() const { return testLine_; }
    bool AccountTestRunning() const { return testRun_ != nullptr; }
    // The row Test acts on.
    int AccountTestRow() const { return testRow_; }
    // Beyond the original design: each row's "..." opens its account's
    // details (config/account_details.h), the one open now (or null).
    std::array<QToolButton*, kRows> ButtonDetails{};
    TAccountDetailsDialog* OpenAccountDetails() const { return detailsDialog_; }
    // A first run (config/first_run.h): the hint above the pages says what
    // to do first, and the first run's choices are offered.
    QLabel* LabelFirstRun = nullptr;
    bool FirstRun() const { return firstRun_; }

    QCheckBox* CheckAutoUpdate = nullptr;
    QLineEdit* EditInterval = nullptr;
    QLabel* LabelMinutes = nullptr;
    QCheckBox* CheckPlaySound = nullptr;
    QLineEdit* EditWaveFile = nullptr;
    QToolButton* SpeedOpen1 = nullptr;
    QLabel* LabelIcon = nullptr;
    QLineEdit* EditMails = nullptr;
    QLabel* LabelMails = nullptr;
    QLabel* LabelMailClient = nullptr;
    QLineEdit* EditMailApp = nullptr;
    QToolButton* SpeedOpen2 = nullptr;
    QLabel* LabelAlpha = nullptr;
    QSlider* TrackBarAlpha = nullptr;
    QLabel* LabelAlphaPer = nullptr;

    QCheckBox* CheckTopMost = nullptr;
    QCheckBox* CheckLock = nullptr;
    QCheckBox* CheckTrayIcon = nullptr;
    QCheckBox* CheckMSG = nullptr;
    QCheckBox* CheckTestMode = nullptr;
    QCheckBox* CheckAutostart = nullptr;  // "Start with the desktop"
    QCheckBox* CheckNotify = nullptr;
    QLineEdit* EditTestMode = nullptr;
    QLabel* LabelMails2 = nullptr;
    QCheckBox* CheckKeyring = nullptr;

    QListWidget* ListSkin = nullptr;
    QGroupBox* gbSkin = nullptr;
    QLabel* LabelSName = nullptr;
    QLabel* LabelSkinName = nullptr;
    QLabel* LabelSAuthor = nullptr;
    QLabel* LabelSkinAuthor = nullptr;
    QLabel* LabelSSite = nullptr;
    LinkLabel* LabelAURL = nullptr;
    QLabel* ImaSkin = nullptr;

    QListWidget* ListLanguage = nullptr;
    QGroupBox* gbLang = nullptr;
    QLabel* LabelLName = nullptr;
    QLabel* LabelLang = nullptr;
    QLabel* LabelLTrans = nullptr;
    QLabel* LabelTrans = nullptr;
    QLabel* LabelLSite = nullptr;
    LinkLabel* LabelTurl = nullptr;

    QLabel* ImaLOGO = nullptr;
    QLabel* LabelApp = nullptr;
    QLabel* LabelVer = nullptr;
    QLabel* LabelCR = nullptr;
    QLabel* LabelFW = nullptr;
    LinkLabel* LabelURL = nullptr;

    // The Accounts page's caption `which` in the dialog's language.
    QString Caption(TestCaption which) const;

public slots:
    void done(int result) override;

signals:
    // OK is about to write the settings files. A save that fails after
    // writing some of them (the autostart entry comes last) keeps the dialog
    // open, so the files may then differ from what the main form runs with
    // however the dialog is closed.
    void SaveStarted();
    // "Sign in..." was pressed in the details of account slot `row`;
    // `details->CurrentDetails()` has the settings to sign in with (not yet
    // saved), and `details->ShowSignInOutcome` shows how it went. The
    // details dialog may close (and go) before that.
    void AccountSignInRequested(int row, TAccountDetailsDialog* details);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Building the pages (form2_layout.cpp).
    void CreateControls();
    void CreateAccountsPage();
    void CreateOption1Page();
    void CreateOption2Page();
    void CreateSkinsPage();
    void CreateLanguagePage();
    void CreateAboutPage();
    void ConnectHandlers();
    void FitCaptions();
    QLineEdit* CreateDigitEdit(QWidget* page, const char* name, int x, int y);

    void FormCreate();
    void FormShow();
    void FormClose();

    void CheckBox1Click(QCheckBox* sender);
    // True when the key press may reach the box.
    bool EditPort1KeyPress(const QKeyEvent& key) const;
    void EditPass1Change(int row);
    void ComboSecurityChange(int row);
    void ButtonDetailsClick(int row);
    void ShowFirstRun();
    void EditHostEdited(int row);
    void TrackBarAlphaChange();
    void SpeedOpen1Click();
    void SpeedOpen2Click();
    void LabelURLClick(const LinkLabel* sender);
    void ButtonOKClick();
    void ButtonCancelClick();
    void ListSkinClick();
    void ListLanguageClick();

    QString BrowseFile(const QString& filter, bool programsOnly);

    // The account test (form2_account_test.cpp).
    void ButtonTestClick();
    void StartAccountTest(int row);
    void CancelAccountTest();
    void AccountTestFinished(unsigned run, const AccountTestResult& result);
    void AskToTrust(int row, const AccountTestResult& result);
    void CloseTrustPrompt();
    void SetAccountTestLine(const QString& text);
    void ShowAccountTestState();
    void FollowFocus(QWidget* now);
    void ApplyTestCaptions(const std::vector<std::string>& captions);
    // An error line in the dialog's language, as the widget would show it.
    QString ErrorLine(const std::string& english) const;
    void SetSkinPreview(const QPixmap& picture);
    std::string LanguageFilePath(const std::string& name) const;

    TForm2Host& host_;
    // Each password box's plain password (the designer's "hint" of the box,
    // which is never shown); the box itself shows only a marker.
    std::array<std::string, kRows> PassHint;
    // Each row's security mode and pinned certificate, kept as loaded.
    std::array<AccountSecurity, kRows> RowSecurity;
    // Each row's protocol, folders and sign-in, as loaded or as its details
    // last left them.
    std::array<AccountOptions, kRows> RowOptions;
    // Rows whose host was empty when the dialog opened, until first typed in.
    std::array<bool, kRows> NewRow{};
    // Keyring mode: the entry each row's password came from, and the rows
    // whose entry could not be read (their marker stands for a password the
    // dialog does not know).
    std::array<std::string, kRows> PassKey;
    std::array<bool, kRows> PassUnread{};
    // Each row's stored password that may not be used or shown (another
    // user's Account.ini, open to others), in its stored form: OK writes it
    // back unchanged until the user types in the row's password box.
    std::array<std::string, kRows> PassKept;
    bool closed_ = false;
    // The running test (none: null); results of earlier runs are dropped.
    std::unique_ptr<AccountTestRun> testRun_;
    // The application's focus signal outlives this dialog's own part of the
    // object: cut before the base class's destructor moves the focus.
    QMetaObject::Connection focusFollower_;
    unsigned testRunNumber_ = 0;
    int testRow_ = 0;
    int testedRow_ = 0;
    QString testLine_;
    QPointer<QMessageBox> trustPrompt_;
    QPointer<TAccountDetailsDialog> detailsDialog_;
    bool firstRun_ = false;
    std::array<QString, static_cast<size_t>(TestCaption::Count_)> testCaptions_;
    std::string captionLanguage_;  // the language the captions were read in
    bool autostartLoaded_ = false;  // "Autostart" was on when the dialog opened
};

}  // namespace moltbell
