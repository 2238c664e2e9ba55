#include "config/form2.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QToolButton>
#include <QUrl>
#include <exception>

#include "config/account_details.h"
#include "config/account_test.h"
#include "config/first_run.h"
#include "pop3/kep_pop.h"
#include "skin/artwork.h"
#include "config/link_label.h"
#include "settings/widget_alpha.h"
#include "desktop/display_text.h"

namespace moltbell {

namespace {

// The application's icon; without one, the program's own green envelope.
QIcon ProgramIcon() {
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) return icon;
    QIcon drawn;
    for (int size : {16, 32, 48}) drawn.addPixmap(QPixmap::fromImage(artwork::TrayEnvelope(TrayState::Full, size)));
    return drawn;
}

}  // namespace

TForm2::TForm2(TForm2Host& host, QWidget* parent)
    : QDialog(parent), AccountTestTimeoutMs(kPopTimeoutMs), host_(host) {
    setObjectName(QStringLiteral("Form2"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("Config"));
    setFixedSize(508, 304);  // wider than the original design for the Security column
    setWindowIcon(ProgramIcon());
    CreateControls();
    ConnectHandlers();
    FormCreate();
}

// A test still running is cancelled and waited for (a fraction of a second at
// most); a result it may have posted goes with the dialog.
TForm2::~TForm2() {
    disconnect(focusFollower_);
    CloseTrustPrompt();
    testRun_.reset();
}

// Every handler runs through Guarded: whatever a handler meets (a file that
// cannot be written, anything thrown below it) ends as a message box, and
// the dialog keeps running.
void TForm2::ConnectHandlers() {
    for (int row = 0; row < kRows; ++row) {
        QCheckBox* box = CheckBox[row];
        connect(box, &QCheckBox::clicked, this, [this, box] { Guarded([&] { CheckBox1Click(box); }); });
        connect(EditPass[row], &QLineEdit::textChanged, this, [this, row] { Guarded([&] { EditPass1Change(row); }); });
        connect(ComboSecurity[row], &QComboBox::activated, this, [this, row] { Guarded([&] { ComboSecurityChange(row); }); });
        connect(EditHost[row], &QLineEdit::textEdited, this, [this, row] { Guarded([&] { EditHostEdited(row); }); });
        connect(ButtonDetails[row], &QToolButton::clicked, this,
                [this, row] { Guarded([&] { ButtonDetailsClick(row); }); });
    }
    auto guard = [this](void (TForm2::*handler)()) { return [this, handler] { Guarded([&] { (this->*handler)(); }); }; };
    connect(TrackBarAlpha, &QSlider::valueChanged, this, guard(&TForm2::TrackBarAlphaChange));
    connect(SpeedOpen1, &QToolButton::clicked, this, guard(&TForm2::SpeedOpen1Click));
    connect(SpeedOpen2, &QToolButton::clicked, this, guard(&TForm2::SpeedOpen2Click));
    for (LinkLabel* link : {LabelURL, LabelAURL, LabelTurl})
        connect(link, &LinkLabel::clicked, this, [this, link] { Guarded([&] { LabelURLClick(link); }); });
    connect(ButtonOK, &QPushButton::clicked, this, guard(&TForm2::ButtonOKClick));
    connect(ButtonCancel, &QPushButton::clicked, this, guard(&TForm2::ButtonCancelClick));
    connect(ListSkin, &QListWidget::itemSelectionChanged, this, guard(&TForm2::ListSkinClick));
    connect(ListLanguage, &QListWidget::itemSelectionChanged, this, guard(&TForm2::ListLanguageClick));
    connect(ButtonTest, &QPushButton::clicked, this, guard(&TForm2::ButtonTestClick));
    connect(PageControl1, &QTabWidget::currentChanged, this, guard(&TForm2::ShowAccountTestState));
    focusFollower_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FollowFocus(now); });
}

void TForm2::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        QMessageBox::critical(this, QStringLiteral("Moltbell"), ToDisplay(error.what()));
    } catch (...) {
        QMessageBox::critical(this, QStringLiteral("Moltbell"), QStringLiteral("Unknown error"));
    }
}

void TForm2::FormCreate() {
    // The application's icon; without one, the program's own green envelope.
    ImaLOGO->setPixmap(ProgramIcon().pixmap(32, 32));
    // Decided before anything is read: nothing the dialog does before OK
    // writes the settings files.
    firstRun_ = IsFirstRun(host_.Folders().Settings);
    LoadDialogSettings();
    ListLanguages();
    ListSkins();
    ApplyDialogLanguage();
    LabelSkinName->setText(ToDisplay(host_.SkinAboutName()));
    LabelSkinAuthor->setText(ToDisplay(host_.SkinAboutAuthor()));
    LabelAURL->SetLinkText(ToDisplay(host_.SkinAboutUrl()));
    SetSkinPreview(host_.EmptyPicture());
    if (firstRun_) ShowFirstRun();
    FitCaptions();

    // Centred on the screen the widget is on; moving before the first show
    // keeps Qt from centring the dialog over its (small) parent instead.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) move(screen->availableGeometry().center() - rect().center());
}

// The title follows the language: it is the main form's "Config" caption.
void TForm2::FormShow() { setWindowTitle(host_.ConfigCaption()); }

void TForm2::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

// Closing by any way undoes the opacity preview. A stored percentage outside
// the slider's range is restored the way the main form shows it (opaque),
// not as an alpha value out of range or nearly invisible.
void TForm2::FormClose() {
    int alpha = AlphaFromStoredPercent(LoadedAlpha);
    host_.SetWidgetAlpha(alpha != kOpaqueAlpha, alpha);
}

void TForm2::done(int result) {
    if (!closed_) {
        closed_ = true;
        // Nothing of a test outlives the dialog: a question still open goes,
        // a session still running is stopped.
        CloseTrustPrompt();
        if (detailsDialog_) delete detailsDialog_.data();
        testRun_.reset();
        FormClose();
    }
    QDialog::done(result);
}

// Escape does not close the dialog; only Cancel and the close box do.
void TForm2::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched)) {
        if (!EditPort1KeyPress(*static_cast<QKeyEvent*>(event))) return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm2::CheckBox1Click(QCheckBox* sender) {
    int row = sender->property("Tag").toInt() - 1;
    if (row < 0 || row >= kRows) return;
    bool on = sender->isChecked();
    for (QLineEdit* edit : {EditHost[row], EditUser[row], EditPass[row], EditPort[row]}) edit->setEnabled(on);
    ComboSecurity[row]->setEnabled(on);
}

// The usual ports follow the choice (POP3's or IMAP's, by the row's
// protocol); a port the user typed otherwise stays.
void TForm2::ComboSecurityChange(int row) {
    NewRow[row] = false;
    const MailProtocol protocol = RowOptions[row].Protocol;
    const std::string port = FollowDefaultPort(FromDisplay(EditPort[row]->text()), protocol, protocol,
                                               ComboSecurity[row]->currentIndex());
    EditPort[row]->setText(ToDisplay(port));
}

// A first run: a line above the pages says what to do first, the Accounts
// page is in front, and automatic checks and the Messages menu are on (the
// user may switch them off before OK). The dialog grows by that line.
void TForm2::ShowFirstRun() {
    constexpr int kHintLine = 24;
    LabelFirstRun->setText(Caption(TestCaption::FirstRunHint));
    LabelFirstRun->adjustSize();
    LabelFirstRun->show();
    setFixedSize(width(), height() + kHintLine);
    for (QWidget* w : {static_cast<QWidget*>(PageControl1), static_cast<QWidget*>(ButtonOK),
                       static_cast<QWidget*>(ButtonCancel), static_cast<QWidget*>(ButtonTest),
                       static_cast<QWidget*>(LabelTestResult)})
        w->move(w->x(), w->y() + kHintLine);
    PageControl1->setCurrentWidget(TabA);
    CheckAutoUpdate->setChecked(true);
    CheckMSG->setChecked(true);
}

// The row's details as they stand (the host, user and port as typed, the
// pin and the options as kept); OK of the details gives the row its port,
// options and pin back, the pin possibly removed.
void TForm2::ButtonDetailsClick(int row) {
    if (row < 0 || row >= kRows) return;
    if (detailsDialog_) delete detailsDialog_.data();
    AccountDetails details{FromDisplay(EditHost[row]->text()), FromDisplay(EditUser[row]->text()),
                           RowSecurity[row].CertSha256,        FromDisplay(EditPort[row]->text()),
                           ComboSecurity[row]->currentIndex(), RowOptions[row]};
    auto* dialog = new TAccountDetailsDialog(
        std::move(details), [this](TestCaption which) { return Caption(which); }, ButtonOK->text(),
        ButtonCancel->text(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::accepted, this, [this, dialog, row] {
        Guarded([&] {
            if (closed_) return;
            const AccountDetails& details = dialog->Details();
            RowSecurity[row].CertSha256 = details.CertSha256;
            RowOptions[row] = details.Options;
            EditPort[row]->setText(ToDisplay(details.Port));
            NewRow[row] = false;
        });
    });
    connect(dialog, &TAccountDetailsDialog::SignInRequested, this, [this, dialog, row] {
        if (!closed_) emit AccountSignInRequested(row, dialog);
    });
    detailsDialog_ = dialog;
    dialog->open();
}

// A new account most likely belongs to a provider that wants TLS on 995.
void TForm2::EditHostEdited(int row) {
    if (!NewRow[row]) return;
    NewRow[row] = false;
    ComboSecurity[row]->setCurrentIndex(kSecurityTlsIndex);
    const MailProtocol protocol = RowOptions[row].Protocol;
    EditPort[row]->setText(
        ToDisplay(FollowDefaultPort(FromDisplay(EditPort[row]->text()), protocol, protocol, kSecurityTlsIndex)));
}

// Digits and backspace pass; any other typed character is dropped. Keys that
// type nothing (arrows, Delete, Enter, Tab) and shortcuts (Ctrl+V and the
// like) pass: pasted text is not filtered.
bool TForm2::EditPort1KeyPress(const QKeyEvent& key) const {
    const QString text = key.text();
    if (text.isEmpty() || (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return true;
    for (QChar c : text) {
        if (c == QChar(8) || !c.isPrint()) continue;
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

// The box shows a single blank for a stored password; anything else typed
// there becomes the row's password, and an empty box removes it.
void TForm2::EditPass1Change(int row) {
    const QString text = EditPass[row]->text();
    if (text == QStringLiteral(" ")) return;
    PassHint[row] = FromDisplay(text);
    PassUnread[row] = false;
    PassKept[row].clear();
}

void TForm2::TrackBarAlphaChange() {
    int position = TrackBarAlpha->value();
    LabelAlphaPer->setText(QString::number(position) + QLatin1Char('%'));
    LabelAlphaPer->adjustSize();
    host_.SetWidgetAlpha(true, AlphaFromSliderPosition(position));
}

QString TForm2::BrowseFile(const QString& filter, bool programsOnly) {
    OpenDialog1->setNameFilter(filter);
    // Programs are files with the right to run; folders stay to walk through.
    QDir::Filters entries = QDir::AllDirs | QDir::Files | QDir::NoDot;
    if (programsOnly) entries |= QDir::Executable;
    OpenDialog1->setFilter(entries);
    if (OpenDialog1->exec() != QDialog::Accepted) return {};
    const QStringList files = OpenDialog1->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void TForm2::SpeedOpen1Click() {
    QString file = BrowseFile(QStringLiteral("*.wav (*.wav)"), false);
    if (!file.isEmpty()) EditWaveFile->setText(file);
}

void TForm2::SpeedOpen2Click() {
    QString file = BrowseFile(QStringLiteral("Programs (*)"), true);
    if (!file.isEmpty()) EditMailApp->setText(file);
}

// The links come from skin and language files as well as from the program.
// Only web addresses are opened: a caption naming a local file or program
// would otherwise be started by a click on what looks like a web link.
void TForm2::LabelURLClick(const LinkLabel* sender) {
    const QUrl url = QUrl::fromUserInput(sender->text().trimmed());
    if (!url.isValid()) return;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
    QDesktopServices::openUrl(url);
}

// A failed save (reported by Guarded) keeps the dialog open with everything
// as the user left it.
void TForm2::ButtonOKClick() {
    SaveDialogSettings();
    accept();
}

void TForm2::ButtonCancelClick() { reject(); }

}  // namespace moltbell
