// What the instance channel asks of the running widget: show yourself,
// check now, and the last check's status.

#include <QTimer>

#include "app/check_status.h"
#include "app/form1.h"
#include "desktop/display_text.h"
#include "text/text_util.h"

namespace moltbell {

namespace {

std::string Display(const std::string& bytes) {
    QByteArray text = ToDisplay(bytes).toUtf8();
    return std::string(text.constData(), static_cast<size_t>(text.size()));
}

// The display name of a sender ("Ann Lee <ann@example.com>" gives "Ann Lee"),
// else the address; a value without angle brackets as it is.
std::string SenderName(const std::string& from) {
    const size_t open = from.rfind('<');
    const size_t close = open == std::string::npos ? std::string::npos : from.find('>', open);
    if (close == std::string::npos) return Trim(from);
    std::string name = Trim(from.substr(0, open));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = Trim(name.substr(1, name.size() - 2));
    return name.empty() ? Trim(from.substr(open + 1, close - open - 1)) : name;
}

}  // namespace

void TForm1::RecordStatus(int32_t total, const std::vector<TAccountResult>& polled) {
    TCheckStatus status;
    status.Count = total;
    status.Checked = std::time(nullptr);
    for (const TAccountResult& account : polled) {
        TStatusAccount entry;
        entry.Imap = account.Imap;
        entry.OAuth2 = account.OAuth2;
        for (const TFolderCount& folder : account.Folders) {
            TStatusFolder f{folder.Name, folder.Unseen, folder.Total, std::nullopt};
            if (!folder.Error.empty()) f.Error = Display(folder.Error);
            entry.Folders.push_back(std::move(f));
        }
        entry.Host = Display(account.Host);
        entry.User = Display(account.User);
        entry.Port = account.Port;
        if (account.Failed)
            entry.Error = Display(account.EnglishError);
        else
            entry.Count = account.Count;
        for (const TPolledMessage& message : account.Messages)
            entry.Messages.push_back({Display(SenderName(message.From)), Display(message.Subject)});
        status.Accounts.push_back(std::move(entry));
    }
    Status = std::move(status);
}

std::string TForm1::AnswerInstanceRequest(const std::string& request) {
    if (request == "show") {
        CoolTrayIcon1.ShowMainWindow();
        CoolTrayIcon1.Tag = 0;
        raise();
        activateWindow();
        return "shown\n";
    }
    if (request == "check") {
        // The dialog's settings are not saved yet, and a running check
        // already does what was asked.
        if (!CoolTrayIcon1.Enabled()) return "busy: the settings dialog is open\n";
        if (checkRunning_) return "checking\n";
        // After the reply: the check may take minutes.
        QTimer::singleShot(0, this, [this] { Guarded([this] { CheckMail1Click(); }); });
        return "checking\n";
    }
    if (request == "status") return StatusText(Status);
    if (request == "status json") return StatusJson(Status);
    return "unknown request\n";
}

}  // namespace moltbell
