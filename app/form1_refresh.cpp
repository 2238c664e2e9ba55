// The check cycle: polling, the refresh of what the widget shows, the
// notification sound, and test mode.

#include <QAction>
#include <QMenu>
#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include <QTimer>

#include "app/account_poll.h"
#include "settings/announced_mail.h"
#include "settings/error_text.h"
#include "settings/password_keyring.h"
#include "skin/app_images.h"
#include "skin/artwork.h"
#include "desktop/menu_style.h"
#include "desktop/secret_service.h"
#include "desktop/session_bus.h"
#include "skin/dxf_shaped_form.h"
#include "app/form1.h"
#include "desktop/display_text.h"

namespace moltbell {

namespace {

// A message line as a menu caption: '&' would turn into a mnemonic and a
// tab would split the caption, so both show as they are.
QString MenuLineText(const std::string& line) {
    QString text = ToDisplay(line);
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

// Only "%d" is replaced, never handed to a formatting function: the text
// comes from a file.
std::string WithNumber(std::string text, int32_t number) {
    const size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
    return text;
}

constexpr int kAccountImage = 4;
constexpr int kErrorImage = 5;

}  // namespace

// The accounts in use, in slot order: a slot whose host, user and password
// are all empty is none.
std::vector<TCheckSlot> TForm1::CheckSlots() const {
    std::vector<TCheckSlot> used;
    for (size_t n = 0; n < kPollSlotCount; ++n) {
        if (Hosts[n].empty() && Users[n].empty() && Passwords[n].empty()) continue;
        TCheckSlot slot;
        slot.Slot = static_cast<int>(n);
        slot.Account.Host = Hosts[n];
        slot.Account.Port = Ports[n];
        slot.Account.User = Users[n];
        slot.Account.Security = Securities[n];
        slot.Account.CertPin = CertPins[n];
        slot.Account.TimeoutMs = PopTimeoutMs;
        slot.Account.SessionDeadlineMs = PopSessionDeadlineMs;
        slot.Account.OAuth.Enabled = Options[n].Auth == SignInMethod::OAuth2;
        slot.Options = Options[n];
        used.push_back(std::move(slot));
    }
    return used;
}

namespace {

bool SameAccounts(const std::vector<TCheckSlot>& a, const std::vector<TCheckSlot>& b) {
    auto same = [](const TCheckSlot& x, const TCheckSlot& y) {
        return x.Slot == y.Slot && x.Account.Host == y.Account.Host && x.Account.Port == y.Account.Port &&
               x.Account.User == y.Account.User && x.Account.Security == y.Account.Security &&
               x.Account.CertPin == y.Account.CertPin && x.Account.TimeoutMs == y.Account.TimeoutMs &&
               x.Account.SessionDeadlineMs == y.Account.SessionDeadlineMs && x.Options == y.Options;
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

}  // namespace

// The workers of the accounts as they are configured now: made once the
// widget is up, and made anew when the accounts have changed (a worker
// keeps its account's seen-message memory only while its account stays).
TCheckRunner& TForm1::Checker() {
    std::vector<TCheckSlot> used = CheckSlots();
    if (!checker_ || !SameAccounts(checker_->Slots(), used)) {
        checker_.reset();
        lastResults_.clear();
        pushWaiting_.clear();
        checker_ = std::make_unique<TCheckRunner>(
            std::move(used),
            [this](std::vector<TPopCheckResult>&& results) {
                Guarded([this, &results] { CheckFinished(std::move(results)); });
            },
            [this](size_t index, TPopCheckResult&& result) {
                Guarded([this, index, &result] { PushUpdate(index, std::move(result)); });
            });
    }
    return *checker_;
}

// Each slot's password for this check: the settings' own, or with the
// keyring setting on what the keyring answered. A slot whose entry is
// missing keeps what the settings file held for it (normally no password);
// a keyring that could not be read fails the slot with "Keyring not
// available", so that it is never logged in without its password.
std::vector<TSlotInput> TForm1::SlotInputs(const std::vector<TCheckSlot>& used, const TKeyringReads* keyring) const {
    std::vector<TSlotInput> inputs(used.size());
    for (size_t i = 0; i < used.size(); ++i) {
        const size_t n = static_cast<size_t>(used[i].Slot);
        if (!AccountsFault.empty()) {
            inputs[i].Failure = AccountsFault;
            continue;
        }
        inputs[i].Password = Passwords[n];
        if (keyring == nullptr) continue;
        const TKeyringReads::Entry& entry = keyring->Entries().at(i);
        if (entry.Read == KeyringRead::Found) inputs[i].Password = entry.Password;
        if (entry.Read == KeyringRead::Unavailable) {
            inputs[i].Password.clear();
            inputs[i].Failure = kKeyringUnavailableText;
        }
    }
    AddRefreshTokens(used, keyring, inputs);
    return inputs;
}

// The keyring is asked afresh by every check (it may have been unlocked or
// stopped meanwhile), and only while the setting is on. The keyring library
// answers on this thread's event loop (it cannot be used from another
// thread), so its requests are chained on that loop, at most
// KeyringTimeoutMs for the whole check, and the workers start once it has
// answered; meanwhile the window goes on as during any check.
void TForm1::CheckAccounts() {
    TCheckRunner& checker = Checker();
    if (!KeyringEnabled || !AccountsFault.empty() || checker.Slots().empty()) {
        checker.Start(SlotInputs(checker.Slots(), nullptr));
        return;
    }
    std::vector<std::string> keys;
    for (const TCheckSlot& slot : checker.Slots()) {
        const size_t n = static_cast<size_t>(slot.Slot);
        keys.push_back(KeyringKey(Users[n], Hosts[n], Ports[n]));
    }
    for (std::string& key : TokenKeyringKeys(checker.Slots())) keys.push_back(std::move(key));
    // A user who turned its unlock prompt down is not asked again by the
    // checks that come by themselves; the next manual one asks.
    if (manualCheck_) keyringPromptRefused_ = false;
    if (SessionBusAnnounced()) ForgetKeyringConnection();
    keyringReads_ = std::make_unique<TKeyringReads>(std::move(keys), KeyringTimeoutMs, !keyringPromptRefused_);
    connect(keyringReads_.get(), &TKeyringReads::Finished, this, [this] { Guarded([this] { PasswordsRead(); }); });
    keyringReads_->Start();
}

void TForm1::PasswordsRead() {
    if (!keyringReads_) return;
    // Finished is still being delivered: the reads go once it has been.
    TKeyringReads* keyring = keyringReads_.release();
    keyring->deleteLater();
    if (!checkRunning_ || !checker_) return;
    if (keyring->PromptRefused()) keyringPromptRefused_ = true;
    checker_->Start(SlotInputs(checker_->Slots(), keyring));
}

// Every account has answered: the check's results are applied at once, in
// slot order, whatever order they came in.
void TForm1::CheckFinished(std::vector<TPopCheckResult>&& results) {
    if (!checkRunning_ || !checker_) return;
    TakeRefreshTokens(results);
    lastResults_ = std::move(results);
    pushWaiting_.clear();
    const int32_t total = ApplyResults();
    checkRunning_ = false;
    SetCheckCommandsEnabled(true);
    ShowMailState(total, true);
    EndCheckCommand();
    // Accounts that push their changes keep their connections while
    // automatic checks are on.
    checker_->SetPush(AutoUpdate);
}

// The last results of every account as the widget shows them: the lines,
// the per-account results, the news memory and the status. Gives the total.
int32_t TForm1::ApplyResults() {
    const TErrorTexts errors(LanguageHome(Folders, LanguageName), LanguageName);
    const auto translate = [&errors](std::string_view english) { return errors.Translate(english); };
    const std::vector<TCheckSlot>& used = checker_->Slots();
    MailLines.clear();
    AccountResults.clear();
    int32_t total = 0;
    for (size_t i = 0; i < used.size() && i < lastResults_.size(); ++i) {
        AccountResults.push_back(AccountResultOf(used[i].Slot, used[i].Account, lastResults_[i], translate, MailLines));
        if (AccountResults.back().Answered) total = AddToTotal(total, AccountResults.back().Count);
    }
    MarkImapNews();
    RecordStatus(total, AccountResults);
    ++checksApplied_;
    return total;
}

// One account's new result between checks (an IMAP account was told of new
// mail): applied at once with the other accounts' last results, as a check
// would be, without greying anything. It waits while the dialog is open,
// and needs a check applied before it (the runner holds back the updates
// that come during a check).
void TForm1::PushUpdate(size_t index, TPopCheckResult&& result) {
    if (!checker_ || index >= checker_->Slots().size()) return;
    // A refresh token the provider replaced is kept whatever becomes of the update.
    if (TakeRefreshToken(index, result))
        QTimer::singleShot(0, this, [this] { Guarded([this] { StoreRefreshTokens(); }); });
    if (dialogOpen_ || checkRunning_ || lastResults_.size() != checker_->Slots().size()) {
        if (dialogOpen_ || checkRunning_) pushWaiting_[index] = std::move(result);
        return;
    }
    // A cancelled session says nothing about the server: the last result stands.
    if (result.Outcome == TCheckOutcome::Cancelled) return;
    lastResults_[index] = std::move(result);
    const int32_t total = ApplyResults();
    ShowMailState(total, true);
}

// The dialog has closed: updates that came meanwhile are applied.
void TForm1::ApplyWaitingPushes() {
    std::map<size_t, TPopCheckResult> waiting = std::move(pushWaiting_);
    pushWaiting_.clear();
    for (auto& [index, result] : waiting) PushUpdate(index, std::move(result));
}

// IMAP accounts: which listed messages are news, by the memory of what was
// announced (State.ini), so that a restart neither repeats an announcement
// nor loses one. A slot that is no IMAP account now is forgotten.
void TForm1::MarkImapNews() {
    if (!announced_) announced_ = std::make_unique<TAnnouncedMail>(Folders.State / kStateFileName);
    std::set<int> imapSlots;
    for (TAccountResult& r : AccountResults) {
        if (!r.Imap) continue;
        imapSlots.insert(r.Slot);
        if (!r.Answered) continue;
        std::vector<TFolderMark> marks;
        for (const TFolderCount& f : r.Folders) marks.push_back({f.Name, f.Error.empty() ? f.UidValidity : 0, f.UidNext});
        std::vector<TListedUid> listed;
        for (const auto& [folder, uid] : r.MessageIds) listed.push_back({folder, uid});
        const std::vector<size_t> news = announced_->Take(r.Slot, KeyringKey(r.User, r.Host, r.Port), marks, listed);
        r.News = static_cast<int32_t>(news.size());
        for (auto it = news.rbegin(); it != news.rend() && r.NewsNewest.size() < kNewestKept; ++it)
            r.NewsNewest.push_back({ShortenSubject(r.Messages.at(*it).Subject), r.Messages.at(*it).From});
    }
    for (int slot = 0; slot < static_cast<int>(kPollSlotCount); ++slot)
        if (imapSlots.count(slot) == 0) announced_->Forget(slot);
    announced_->Save();
}

// The end of a check that "Check Email", a double-click, --check or a wake
// started: the next automatic check comes one full interval after this one.
void TForm1::EndCheckCommand() {
    manualCheck_ = false;
    if (!checkFromCommand_) return;
    checkFromCommand_ = false;
    // Starting the timer again starts its interval anew.
    if (AutoUpdate) Timer1.SetEnabled(true);
    CheckMail1->setEnabled(true);
}

// "Exit" during a check: the keyring's answers are no longer waited for,
// the sessions end by their sockets being shut and the workers are joined;
// nothing of the check is applied.
void TForm1::StopChecks() {
    if (keyringReads_) keyringReads_->Cancel();
    keyringReads_.reset();
    if (checker_) checker_->Cancel();
    checker_.reset();
    checkRunning_ = false;
}

bool TForm1::AnyAccountFailed() const {
    return std::any_of(AccountResults.begin(), AccountResults.end(), [](const TAccountResult& r) { return r.Failed; });
}

void TForm1::SetCheckCommandsEnabled(bool enabled) {
    CheckMail1->setEnabled(enabled);
    Config1->setEnabled(enabled);
    TestMode1->setEnabled(enabled);
}

void TForm1::RefreshMailState() {
    // One check at a time, whoever asks.
    if (checkRunning_) return;
    if (LastCount != -1 && !RedrawPending) {
        checkRunning_ = true;
        SetCheckCommandsEnabled(false);
        try {
            CheckAccounts();
        } catch (...) {
            checkRunning_ = false;
            SetCheckCommandsEnabled(true);
            throw;
        }
        return;
    }
    int32_t c = 0;
    if (RedrawPending) {
        c = LastCount;
        LastCount = -1;
        RedrawPending = false;
    }
    ShowMailState(c, false);
}

void TForm1::ShowMailState(int32_t c, bool polled) {
    // A failed account is never reported as "no mail": the picture and the
    // icon carry a mark, the tooltips name each account's state, and the
    // submenu shows what this check found, whether or not the count moved.
    const bool failed = AnyAccountFailed();
    const bool countChanged = c != LastCount;
    ShowStateHint();
    if (countChanged || failed != shownFailure_) {
        ShowCount(c, failed);
        if (countChanged && SoundEnabled && c > 0 && LastCount != -1) PlayNotifySound();
        LastCount = c;
    }
    if (polled || (countChanged && c > 0)) RequestMessagesMenu();
    if (polled || countChanged) MailHead->menuAction()->setVisible(ShowMessagesMenu);
    if (polled) AnnounceNews(CheckHistory.Record(AccountResults));
    if (wakePending_) QTimer::singleShot(0, this, [this] { RunPendingWakeCheck(); });
}

void TForm1::ShowCount(int32_t c, bool failed) {
    // A skin's own failure picture replaces the count's; without one the
    // program marks the count's picture at a corner.
    const bool ownPicture = failed && !Skin.ImaError.isNull();
    QImage composed = Renderer.Render(c, ownPicture ? Skin.ImaError : Skin.PictureForCount(c, Full2Threshold));
    if (failed && !ownPicture) artwork::DrawWarningMark(composed);
    const TrayState state = TrayStateForCount(c, Full2Threshold);
    if (state == TrayState::Empty)
        CoolTrayIcon1.SetIcon(failed ? ImaEWarn : ImaE);
    else
        CoolTrayIcon1.SetIcon(state == TrayState::Full ? (failed ? ImaFWarn : ImaF) : (failed ? ImaF2Warn : ImaF2));
    dxfShapedForm1->ClearPicture();
    dxfShapedForm1->SetPicture(composed);
    dxfShapedForm1->SetActive(true);
    resize(composed.size());
    shownFailure_ = failed;
}

// The tooltips of the tray icon and the widget: the last real check's
// total, and with more than one account (or a failing one) a line for each.
// Before the first check has ended nothing is known, and "no mail" would be
// a guess. Built from the last real check only, so test mode leaves it.
void TForm1::ShowStateHint() {
    std::string hint;
    const bool noneAnswered = std::none_of(AccountResults.begin(), AccountResults.end(),
                                           [](const TAccountResult& r) { return r.Answered; });
    if (!Status.Count)
        hint = HintTexts.NotChecked;
    else if (noneAnswered && AnyAccountFailed())
        hint = HintTexts.AllFailed;
    else if (*Status.Count == 1)
        hint = HintTexts.OneNewMessage;
    else if (*Status.Count == 0)
        hint = HintTexts.NoNewMessages;
    else
        hint = WithNumber(HintTexts.NewMessages, *Status.Count);
    if (Status.Count && (AccountResults.size() > 1 || AnyAccountFailed()))
        for (const TAccountResult& result : AccountResults) {
            hint += '\n';
            hint += AccountStateLine(result);
        }
    CoolTrayIcon1.SetHint(hint);
    setToolTip(ToDisplay(hint));
}

bool TForm1::MenuOpen() const {
    return PopupMenu1->isVisible() || MailHead->isVisible();
}

// Rebuilding replaces the submenu, which must not happen under the user's
// pointer (a timer check while the menu is open): lines that come while the
// menu is open wait until it has closed. Only the newest lines wait.
void TForm1::RequestMessagesMenu() {
    if (MenuOpen()) {
        pendingMenuLines_ = MailLines;
        return;
    }
    pendingMenuLines_.reset();
    RebuildMessagesMenu(MailLines);
}

// Queued after a menu's aboutToHide, so the menu has closed by now; while
// the popup menu is still open (only the submenu closed) the lines wait on.
void TForm1::RebuildPendingMessagesMenu() {
    if (!pendingMenuLines_ || MenuOpen()) return;
    const TMailLines lines = std::move(*pendingMenuLines_);
    pendingMenuLines_.reset();
    RebuildMessagesMenu(lines);
}

void TForm1::RebuildMessagesMenu(const TMailLines& lines) {
    QMenu* old = MailHead;
    const bool shown = old->menuAction()->isVisible();
    PopupMenu1->removeAction(old->menuAction());
    old->deleteLater();
    MailHead = new QMenu(ToDisplay(MessagesCaption), PopupMenu1);
    MailHead->setObjectName("MailHead");
    // A long list scrolls inside the screen instead of spreading in columns.
    MailHead->setStyle(menuStyle_);
    MailHead->setSeparatorsCollapsible(false);
    connect(MailHead, &QMenu::aboutToHide, this, [this] { Guarded([this] { RebuildPendingMessagesMenu(); }); },
            Qt::QueuedConnection);
    PopupMenu1->insertMenu(PopupMenu1->actions().value(1), MailHead);
    MailHead->menuAction()->setVisible(shown);
    // Every line but the last, which after a check is the closing "-".
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == kSeparatorLine) {
            MailHead->addSeparator();
            continue;
        }
        QAction* item = MailHead->addAction(MenuLineText(line));
        if (line.starts_with('[')) item->setIcon(ImageList1[kAccountImage]);
        if (line.starts_with('!')) item->setIcon(ImageList1[kErrorImage]);
        // A message opens the mail program, as "Run MailClient..." does.
        if (!line.empty() && line[0] >= '0' && line[0] <= '9')
            connect(item, &QAction::triggered, this, [this] { Guarded([this] { Open1Click(); }); });
    }
}

void TForm1::CheckMail1Click() {
    CheckMail(true);
}

void TForm1::CheckMail(bool manual) {
    if (checkRunning_) return;
    CheckMail1->setEnabled(false);
    if (AutoUpdate) Timer1.SetEnabled(false);
    manualCheck_ = manual;
    checkFromCommand_ = true;
    try {
        RefreshMailState();
    } catch (...) {
        manualCheck_ = false;
        checkFromCommand_ = false;
        throw;
    }
    // No check started (nothing shown yet, or a redraw was due): done now.
    if (!checkRunning_) EndCheckCommand();
}

// Once, at start: with automatic checks on, a check soon after the widget is
// up. It waits for an open dialog as a wake's check does, and is dropped
// when a check has run or is running by then (that one was the first).
void TForm1::ScheduleStartCheck() {
    if (startCheckScheduled_) return;
    startCheckScheduled_ = true;
    if (!AutoUpdate) return;
    QTimer::singleShot(StartCheckDelayMs, this, [this] {
        if (!AutoUpdate || checkRunning_ || Status.Count) return;
        wakePending_ = true;
        RunPendingWakeCheck();
    });
}

void TForm1::Timer1Timer() {
    RefreshMailState();
}

void TForm1::PlayNotifySound() {
    std::error_code error;
    if (!WaveFilePath.empty() && std::filesystem::is_regular_file(WaveFilePath, error)) sound_->Play(WaveFilePath);
}

void TForm1::TestMode1Click() {
    if (checkRunning_) return;
    TestMode1->setEnabled(false);
    if (AutoUpdate) Timer1.SetEnabled(false);
    RedrawPending = true;
    // The LED strip has no minus sign and -1 means "nothing shown yet":
    // a negative test value shows 0.
    LastCount = std::max(0, TestModeValue);
    MailLines = TestModeLines();
    // The test display is no check: the failure mark and the tooltip of the
    // last real check stay until the next one.
    RefreshMailState();
    if (SoundEnabled) PlayNotifySound();
    if (AutoUpdate) Timer1.SetEnabled(true);
    TestMode1->setEnabled(true);
}

}  // namespace moltbell
