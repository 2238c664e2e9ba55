// The "Config" command of the main form: the configuration dialog, modal,
// with the timer stopped and the tray icon inert while it is open.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <tuple>
#include <vector>

#include "app/form1.h"
#include "config/form2.h"
#include "config/form2_host.h"

namespace moltbell {

namespace {

// The main form as the dialog sees it: the program-wide values live in the
// form, and the opacity preview goes straight to the widget.
class Form1DialogHost : public TForm2Host {
public:
    explicit Form1DialogHost(TForm1& form) : form_(form) {}

    std::string ProgramFolder() const override { return form_.ProgramFolder; }
    ProgramFolders Folders() const override { return form_.Folders; }
    std::string SkinFolderName() const override { return form_.SkinFolderName; }
    void SetSkinFolderName(const std::string& name) override { form_.SkinFolderName = name; }
    std::string LanguageName() const override { return form_.LanguageName; }
    void SetLanguageName(const std::string& name) override { form_.LanguageName = name; }
    std::string SkinAboutName() const override { return form_.SkinAboutName; }
    std::string SkinAboutAuthor() const override { return form_.SkinAboutAuthor; }
    std::string SkinAboutUrl() const override { return form_.SkinAboutUrl; }
    QString ConfigCaption() const override { return form_.Config1->text(); }
    QPixmap EmptyPicture() const override { return QPixmap::fromImage(form_.Skin.ImaEmpty); }
    // The widget is layered exactly when its alpha is below 255.
    void SetWidgetAlpha(bool /*blend*/, int alpha) override { form_.SetAlpha(alpha); }

private:
    TForm1& form_;
};

int TimerIntervalFor(int32_t minutes) {
    int64_t milliseconds = int64_t{minutes} * 60000;
    return static_cast<int>(std::min<int64_t>(milliseconds, INT_MAX));
}

// What the dialog's account rows show: a password typed over the keyring's
// marker changes nothing the form holds, so the rows are compared too.
std::vector<QString> AccountRows(const TForm2& dialog) {
    std::vector<QString> rows;
    for (int row = 0; row < TForm2::kRows; ++row)
        rows.insert(
            rows.end(),
            {dialog.CheckBox[row]->isChecked() ? QStringLiteral("1") : QStringLiteral("0"),
             dialog.EditHost[row]->text(), dialog.EditUser[row]->text(), dialog.EditPass[row]->text(),
             dialog.EditPort[row]->text(), QString::number(dialog.ComboSecurity[row]->currentIndex())});
    rows.push_back(dialog.CheckKeyring->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    return rows;
}

}  // namespace

void TForm1::Config1Click() {
    Timer1.SetInterval(0);
    CoolTrayIcon1.SetEnabled(false);
    dialogOpen_ = true;
    // Whatever happens in the dialog or the reload, the widget comes back,
    // the tray answers again and the checks resume.
    struct Restore {
        TForm1& form;
        ~Restore() {
            form.CoolTrayIcon1.ShowMainWindow();
            form.CoolTrayIcon1.Tag = 0;
            form.CoolTrayIcon1.SetEnabled(true);
            form.Timer1.SetInterval(TimerIntervalFor(form.IntervalMinutes));
            form.dialogOpen_ = false;
            // Push updates that came while the dialog was open.
            if (!form.pushWaiting_.empty())
                QTimer::singleShot(0, &form, [f = &form] { f->Guarded([f] { f->ApplyWaitingPushes(); }); });
            // A resume or a network return while the dialog was open.
            if (form.wakePending_) QTimer::singleShot(0, &form, [f = &form] { f->RunPendingWakeCheck(); });
        }
    } restore{*this};

    Form1DialogHost host(*this);
    // The dialog frees itself when it closes.
    auto* dialog = new TForm2(host, this);
    // A save that wrote the files and then failed (the autostart entry, say)
    // is reported and keeps the dialog open; however it is closed then, the
    // widget runs with what the files now hold.
    connect(dialog, &TForm2::AccountSignInRequested, this, [this, dialog](int row, TAccountDetailsDialog* details) {
        Guarded([this, dialog, row, details] { SignInFromDialog(*dialog, row, details); });
    });
    bool saveStarted = false;
    bool rowsEdited = false;
    const std::vector<QString> rowsBefore = AccountRows(*dialog);
    connect(dialog, &TForm2::SaveStarted, this, [&saveStarted, &rowsEdited, &rowsBefore, dialog] {
        saveStarted = true;
        if (AccountRows(*dialog) != rowsBefore) rowsEdited = true;
    });
    if (dialog->exec() != QDialog::Accepted && !saveStarted) return;
    auto accounts = [this] {
        return std::tuple(Hosts, Users, Passwords, Ports, Securities, CertPins, Options, AccountsFault,
                          KeyringEnabled);
    };
    const auto accountsBefore = accounts();
    DragX = -1;
    RedrawPending = true;
    LoadSettings();
    // The workers follow the accounts as they are now.
    if (servicesStarted_ && !checkRunning_) Guarded([this] { Checker(); });
    // Other accounts, or the same with other details: they are checked at
    // once (with or without automatic checks; OK was the user's request),
    // after the dialog has gone and the checks are allowed again. That
    // check also serves a wake that came meanwhile.
    if (rowsEdited || accounts() != accountsBefore)
        QTimer::singleShot(0, this, [this] {
            if (!checkRunning_) wakePending_ = false;
            Guarded([this] { CheckMail1Click(); });
        });
}

}  // namespace moltbell
