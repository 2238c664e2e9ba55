// What the desktop hears of a check: notifications of new mail, of accounts
// that fail and of accounts that work again; and the checks that follow a
// resume from suspend or the return of the network.

#include <QTimer>
#include <string>
#include <vector>

#include "app/form1.h"
#include "desktop/desktop_notifier.h"
#include "desktop/display_text.h"
#include "settings/language_file.h"

namespace moltbell {

namespace {

// The notification captions; the language file's "Notify" section
// translates them. In the first, "%d" stands for the number.
struct NotifyTexts {
    std::string NewMessages = "%d new messages";
    std::string OneNewMessage = "1 new message";
    std::string Failed = "Mail check failed";
    std::string Recovered = "Mail check works again";
    // The default action: a click on the notification opens the mail.
    std::string Open = "Open";
    // An OAuth2 account whose sign-in was refused; in the second, "%s"
    // stands for the account ("host (user)").
    std::string SignInRequired = "Sign-in required";
    std::string SignInAgain = "Sign in again to %s";
};

NotifyTexts ReadNotifyTexts(const std::string& programFolder, const std::string& languageName) {
    NotifyTexts texts;
    const std::vector<CaptionRequest> requests = {{"Notify", "n01", texts.NewMessages},
                                                  {"Notify", "n02", texts.OneNewMessage},
                                                  {"Notify", "n03", texts.Failed},
                                                  {"Notify", "n04", texts.Recovered},
                                                  {"Notify", "n05", texts.Open},
                                                  {"Notify", "n06", texts.SignInRequired},
                                                  {"Notify", "n07", texts.SignInAgain}};
    const std::vector<std::string> read = ReadCaptions(programFolder, languageName, requests);
    if (read.size() == 7) texts = {read[0], read[1], read[2], read[3], read[4], read[5], read[6]};
    return texts;
}

// Only "%d" is replaced, never handed to a formatting function: the text
// comes from a file.
std::string WithNumber(std::string text, int32_t number) {
    const size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
    return text;
}

QString Lines(const std::vector<std::string>& lines) {
    QStringList shown;
    for (const std::string& line : lines) shown << ToDisplay(line);
    return shown.join(QLatin1Char('\n'));
}

}  // namespace

void TForm1::AnnounceNews(const TCheckNews& news) {
    if (!NotifyEnabled || news.Empty() || !notifier_) return;
    const NotifyTexts texts = ReadNotifyTexts(LanguageHome(Folders, LanguageName).string(), LanguageName);
    // Opening a notification does what "Run MailClient..." does.
    notifier_->OpenLabel = ToDisplay(texts.Open);
    notifier_->OnOpen = [this] { Guarded([this] { Open1Click(); }); };
    if (news.NewMessages > 0) {
        std::vector<std::string> lines;
        for (const TMessageSummary& message : news.Arrived)
            lines.push_back(message.From.empty() ? message.Subject : message.Subject + " - " + message.From);
        const std::string summary =
            news.NewMessages == 1 ? texts.OneNewMessage : WithNumber(texts.NewMessages, news.NewMessages);
        notifier_->Notify(NotificationKind::NewMail, ToDisplay(summary), Lines(lines));
    }
    if (!news.StartedFailing.empty()) {
        std::vector<std::string> lines;
        for (const TAccountResult& result : news.StartedFailing) lines.push_back(AccountStateLine(result));
        notifier_->Notify(NotificationKind::Failure, ToDisplay(texts.Failed), Lines(lines));
    }
    if (!news.SignInRequired.empty()) {
        std::vector<std::string> lines;
        for (const TAccountResult& result : news.SignInRequired) {
            std::string line = texts.SignInAgain;
            const size_t at = line.find("%s");
            const std::string account = result.Host + " (" + result.User + ")";
            if (at != std::string::npos)
                line.replace(at, 2, account);
            else
                line += " " + account;
            lines.push_back(line);
        }
        notifier_->Notify(NotificationKind::Failure, ToDisplay(texts.SignInRequired), Lines(lines));
    }
    if (!news.Recovered.empty()) {
        std::vector<std::string> lines;
        for (const TAccountResult& result : news.Recovered) lines.push_back(AccountStateLine(result));
        notifier_->Notify(NotificationKind::Recovered, ToDisplay(texts.Recovered), Lines(lines));
    }
}

void TForm1::WakeCheck() {
    // The connections kept for push are not trusted after a resume or a
    // network change: the coming check opens new ones at once.
    if (checker_) checker_->Reconnect();
    if (!AutoUpdate || wakePending_) return;
    wakePending_ = true;
    QTimer::singleShot(WakeCheckDelayMs, this, [this] { RunPendingWakeCheck(); });
}

void TForm1::RunPendingWakeCheck() {
    // A running check or the open dialog runs it when it is done.
    if (!wakePending_ || checkRunning_ || dialogOpen_) return;
    wakePending_ = false;
    if (!AutoUpdate) return;
    // Automatic: a keyring prompt the user turned down stays down.
    Guarded([this] { CheckMail(false); });
}

}  // namespace moltbell
