// Sign-in while the widget runs. `moltbell --sign-in N` finished: the
// instance channel's "token N". The request carries no token: the widget
// reads the one stored in "Account.ini" or the keyring again
// (SignInStored). The dialog's "Sign in..." runs that same command as a
// child process, so that the browser's wait never holds up the window.

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <string>

#include "app/form1.h"
#include "config/account_details.h"
#include "config/form2.h"
#include "desktop/display_text.h"
#include "settings/settings_files.h"

namespace moltbell {

std::string TForm1::AnswerTokenRequest(const std::string& request) {
    const std::string slot = request.substr(request.find(' ') + 1);
    if (slot.size() != 1 || slot[0] < '0' || slot[0] >= '0' + kAccountSlotCount) return "unknown request\n";
    const int n = slot[0] - '0';
    // After the reply: the sign-in command does not wait for the widget.
    QTimer::singleShot(0, this, [this, n] { Guarded([this, n] { SignInStored(n); }); });
    return "ok\n";
}

// "Sign in..." in account `row`'s details. The sign-in is made for the
// account as saved (the command reads it, and the token is stored under its
// user, host and port): details that differ from the saved ones are saved
// with OK first. The outcome shows under the button; the details may have
// closed by then.
void TForm1::SignInFromDialog(TForm2& dialog, int row, TAccountDetailsDialog* details) {
    QPointer<TAccountDetailsDialog> shown(details);
    if (signInProcess_) return;  // one at a time: its outcome is shown when it ends
    const DialogSettings saved = ReadDialogSettings(Folders.Settings);
    const size_t n = static_cast<size_t>(row);
    if (n >= saved.Accounts.size()) return;
    const AccountDetails current = details->CurrentDetails();
    const bool sameAccount = saved.Options[n] == current.Options && saved.Accounts[n].Host == current.Host &&
                             saved.Accounts[n].User == current.User && saved.Accounts[n].Port == current.Port;
    if (!sameAccount) {
        details->ShowSignInOutcome(dialog.Caption(TestCaption::SignInSaveFirst));
        return;
    }
    const QString failed = dialog.Caption(TestCaption::SignInFailed);
    const QString done = dialog.Caption(TestCaption::SignInDone);
    details->ShowSignInOutcome(dialog.Caption(TestCaption::SignInWaiting));
    auto* process = new QProcess(this);
    signInProcess_ = process;
    process->setProgram(SignInProgram.isEmpty() ? QCoreApplication::applicationFilePath() : SignInProgram);
    process->setArguments({QStringLiteral("--sign-in"), QString::number(row)});
    // Its standard output is the address it opens in the browser.
    process->setStandardOutputFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this,
            [this, process, shown, failed, done](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                signInProcess_ = nullptr;
                // The command names the reason on its last line.
                QString reason = QString::fromUtf8(process->readAllStandardError()).trimmed();
                reason = reason.section(QLatin1Char('\n'), -1);
                if (status != QProcess::NormalExit || reason.isEmpty())
                    reason = QStringLiteral("exit %1").arg(code);
                if (!shown) return;
                if (status == QProcess::NormalExit && code == 0)
                    shown->ShowSignInOutcome(done);
                else
                    shown->ShowSignInOutcome(QString(failed).replace(QStringLiteral("%s"), reason));
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, shown, failed](QProcess::ProcessError error) {
                // A process that never started sends no "finished".
                if (error != QProcess::FailedToStart) return;
                process->deleteLater();
                signInProcess_ = nullptr;
                if (shown)
                    shown->ShowSignInOutcome(
                        QString(failed).replace(QStringLiteral("%s"), process->errorString()));
            });
    process->start();
}

}  // namespace moltbell
