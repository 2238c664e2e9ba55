// Filling the dialog from the settings files and writing it back.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

#include <QCoreApplication>

#include "config/form2.h"
#include "desktop/autostart.h"
#include "desktop/display_text.h"
#include "desktop/keyring.h"
#include "settings/keyring_save.h"
#include "settings/settings_files.h"

namespace moltbell {

namespace {

// Turns a line edit's shown text back into the program's byte string, the counterpart of the
// ToDisplay calls that fill the dialog.
std::string TextOf(const QLineEdit* edit) { return FromDisplay(edit->text()); }

}  // namespace

// Reads the settings once and spreads them over the widgets and over per-row members that have no
// widget (security, options, keyring state, kept passwords). SaveDialogSettings reads those
// members back, so a value that is loaded here but never shown is written out unchanged.
void TForm2::LoadDialogSettings() {
    DialogSettings s = ReadDialogSettings(host_.Folders().Settings);
    for (int row = 0; row < kRows; ++row) {
        RowSecurity[row] = s.Security[row];
        RowOptions[row] = s.Options[row];
        ComboSecurity[row]->setCurrentIndex(s.Security[row].Mode);
        // A row whose stored host is empty is marked as new.
        NewRow[row] = s.Accounts[row].Host.empty();
    }
    // Keyring passwords must land in s before the loop below copies account.Password into
    // PassHint; otherwise the hint would lack them.
    if (s.Keyring) {
        TDesktopKeyring keyring;
        ReadKeyringPasswords(s, keyring);
    }
    for (int row = 0; row < kRows; ++row) {
        const DialogAccountRow& account = s.Accounts[row];
        // The password lives only in the hint; the box shows a blank marker,
        // also for a password the keyring holds but would not give now.
        PassHint[row] = account.Password;
        PassKey[row] = s.KeyringRows[row].LoadedKey;
        PassUnread[row] = s.KeyringRows[row].PasswordUnread;
        PassKept[row] = s.KeptPass[row];
        // For example, a row with no password and nothing kept, whose keyring read failed but
        // which has a user name, still shows the marker; the same row with host and user both
        // empty shows an empty box.
        const bool marker = !account.Password.empty() || !PassKept[row].empty() ||
                            (PassUnread[row] && !(account.Host.empty() && account.User.empty()));
        EditPass[row]->setText(marker ? QStringLiteral(" ") : QString());
        CheckBox[row]->setChecked(account.Check);
        EditHost[row]->setText(ToDisplay(account.Host));
        EditUser[row]->setText(ToDisplay(account.User));
        EditPort[row]->setText(ToDisplay(account.Port));
        // While the row's box is unchecked, all of its fields and its security combo are disabled.
        for (QLineEdit* edit : {EditHost[row], EditUser[row], EditPass[row], EditPort[row]})
            edit->setEnabled(account.Check);
        ComboSecurity[row]->setEnabled(account.Check);
    }
    CheckAutoUpdate->setChecked(s.AutoUpdate);
    EditInterval->setText(ToDisplay(s.Interval));
    CheckPlaySound->setChecked(s.PlaySound);
    EditWaveFile->setText(ToDisplay(s.WaveFile));
    EditMails->setText(ToDisplay(s.Object));
    EditMailApp->setText(ToDisplay(s.MailApp));
    // LoadedAlpha keeps the value as stored, whatever the slider then makes of it.
    LoadedAlpha = s.Alpha;
    // The slider limits the value to 20..100 and reports a change of position,
    // which previews the stored opacity on the widget.
    TrackBarAlpha->setValue(s.Alpha);
    CheckTrayIcon->setChecked(s.TrayIcon);
    CheckTopMost->setChecked(s.TopMost);
    CheckLock->setChecked(s.Position);
    CheckMSG->setChecked(s.MailMSG);
    CheckTestMode->setChecked(s.TestMode);
    CheckAutostart->setChecked(s.Autostart);
    // Remembers the box's state at load; SaveDialogSettings uses it to decide whether the desktop
    // entry is touched at all.
    autostartLoaded_ = s.Autostart;
    EditTestMode->setText(ToDisplay(s.TestModeValue));
    CheckNotify->setChecked(s.Notify);
    CheckKeyring->setChecked(s.Keyring);
}

// Builds a fresh DialogSettings from the widgets and from the per-row members filled by
// LoadDialogSettings. It then writes them together with the host's skin and language names and a
// desktop keyring.
void TForm2::SaveDialogSettings() {
    DialogSettings s;
    for (int row = 0; row < kRows; ++row) {
        s.Security[row] = RowSecurity[row];
        // Only Mode comes from the combo; every other field of the row's security is kept as
        // loaded.
        s.Security[row].Mode = ComboSecurity[row]->currentIndex();
        s.Options[row] = RowOptions[row];
    }
    for (int row = 0; row < kRows; ++row) {
        DialogAccountRow& account = s.Accounts[row];
        account.Check = CheckBox[row]->isChecked();
        account.Host = TextOf(EditHost[row]);
        account.User = TextOf(EditUser[row]);
        // The password is taken from the hint, because the box holds only the blank marker.
        account.Password = PassHint[row];
        account.Port = TextOf(EditPort[row]);
        s.KeyringRows[row] = {PassKey[row], PassUnread[row]};
        s.KeptPass[row] = PassKept[row];
    }
    s.AutoUpdate = CheckAutoUpdate->isChecked();
    s.Interval = TextOf(EditInterval);
    s.PlaySound = CheckPlaySound->isChecked();
    s.WaveFile = TextOf(EditWaveFile);
    s.Object = TextOf(EditMails);
    s.MailApp = TextOf(EditMailApp);
    s.Alpha = TrackBarAlpha->value();
    s.TrayIcon = CheckTrayIcon->isChecked();
    s.TopMost = CheckTopMost->isChecked();
    s.Position = CheckLock->isChecked();
    s.MailMSG = CheckMSG->isChecked();
    s.TestMode = CheckTestMode->isChecked();
    s.TestModeValue = TextOf(EditTestMode);
    s.Notify = CheckNotify->isChecked();
    s.Autostart = CheckAutostart->isChecked();
    s.Keyring = CheckKeyring->isChecked();
    TDesktopKeyring keyring;
    emit SaveStarted();
    // The autostart step below runs only after this call returns, so an exception thrown here
    // leaves the desktop entry untouched.
    WriteDialogSettings(host_.Folders().Settings, s, host_.SkinFolderName(), host_.LanguageName(), &keyring);
    // The desktop's entry follows the saved choice; an entry nobody asked
    // for is left alone unless the box was on when the dialog opened.
    if (s.Autostart || autostartLoaded_) ApplyAutostart(s.Autostart, QCoreApplication::applicationFilePath().toStdString());
}

}  // namespace moltbell
