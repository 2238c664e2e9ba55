// The Accounts page's "Test": one account's connection and login as a check
// makes them, on a worker thread, with its result on a line of the dialog;
// and the question whether to trust a certificate that only fails for want
// of trust, for its name, or for not being the one trusted before.

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <initializer_list>
#include <utility>

#include "config/account_details.h"
#include "config/account_test.h"
#include "config/form2.h"
#include "desktop/display_text.h"
#include "settings/error_text.h"
#include "settings/language_file.h"
#include "settings/program_folders.h"

namespace moltbell {

namespace {

constexpr const char* kKeyringNotAvailable = "Keyring not available";

// Each mark of `caption` replaced by its value in one pass, so that a value
// holding a mark (a user name with "%s" in it) stays as it is.
QString FillCaption(const QString& caption, std::initializer_list<std::pair<QString, QString>> values) {
    QString text;
    for (qsizetype i = 0; i < caption.size();) {
        bool replaced = false;
        for (const auto& [mark, value] : values) {
            if (QStringView(caption).sliced(i).startsWith(mark)) {
                text += value;
                i += mark.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) text += caption[i++];
    }
    return text;
}

}  // namespace

QString TForm2::Caption(TestCaption which) const { return testCaptions_[static_cast<size_t>(which)]; }

QString TForm2::ErrorLine(const std::string& english) const {
    const TErrorTexts errors(LanguageHome(host_.Folders(), captionLanguage_), captionLanguage_);
    return ToDisplay(errors.Translate(english));
}

void TForm2::ApplyTestCaptions(const std::vector<std::string>& captions) {
    for (size_t i = 0; i < testCaptions_.size(); ++i) {
        testCaptions_[i] = i < captions.size() ? ToDisplay(captions[i]) : ToDisplay(std::string(kTestCaptionKeys[i].BuiltIn));
    }
    for (QToolButton* details : ButtonDetails) {
        details->setToolTip(Caption(TestCaption::DetailsButton));
        details->setAccessibleName(Caption(TestCaption::DetailsButton));
    }
    ShowAccountTestState();
}

// Test acts on the row the user is in: the one whose box last had the focus.
void TForm2::FollowFocus(QWidget* now) {
    if (now == nullptr) return;
    for (int row = 0; row < kRows; ++row) {
        for (QWidget* w : {static_cast<QWidget*>(CheckBox[row]), static_cast<QWidget*>(EditHost[row]),
                           static_cast<QWidget*>(EditUser[row]), static_cast<QWidget*>(EditPass[row]),
                           static_cast<QWidget*>(EditPort[row]), static_cast<QWidget*>(ComboSecurity[row]),
                           static_cast<QWidget*>(ButtonDetails[row])}) {
            if (w == now || w->isAncestorOf(now)) {
                testRow_ = row;
                return;
            }
        }
    }
}

// The button reads "Stop" while a test runs; both it and the result line
// belong to the Accounts page.
void TForm2::ShowAccountTestState() {
    const bool accounts = PageControl1->currentWidget() == TabA;
    ButtonTest->setText(Caption(testRun_ ? TestCaption::Stop : TestCaption::Test));
    ButtonTest->setVisible(accounts);
    LabelTestResult->setVisible(accounts);
}

void TForm2::SetAccountTestLine(const QString& text) {
    testLine_ = text;
    const QFontMetrics metrics(LabelTestResult->font());
    LabelTestResult->setText(metrics.elidedText(text, Qt::ElideRight, LabelTestResult->width()));
    LabelTestResult->setToolTip(text);
}

void TForm2::ButtonTestClick() {
    if (testRun_) {
        CancelAccountTest();
        return;
    }
    StartAccountTest(testRow_);
}

// The row's values as they are now, before OK; the password is the row's
// own, never shown.
void TForm2::StartAccountTest(int row) {
    if (row < 0 || row >= kRows) return;
    testRun_.reset();
    testedRow_ = row;
    const unsigned run = ++testRunNumber_;
    const QString host = EditHost[row]->text();
    if (PassUnread[row]) {
        // The keyring would not give this row's password when the dialog opened.
        SetAccountTestLine(ErrorLine(kKeyringNotAvailable));
        return;
    }
    if (!PassKept[row].empty()) {
        // A stored password the program may not use is not tried either.
        SetAccountTestLine(ErrorLine(std::string(kExposedAccountFileError)));
        return;
    }
    // Settings that keep the account from contacting anyone keep its test
    // from it too.
    if (const std::string error = AccountOptionsError(RowOptions[row]); !error.empty()) {
        SetAccountTestLine(ErrorLine(error));
        return;
    }
    AccountTestRequest request;
    request.Protocol = RowOptions[row].Protocol;
    request.Folders = RowOptions[row].Folders;
    request.CountAll = RowOptions[row].CountAll;
    request.Host = FromDisplay(host);
    request.User = FromDisplay(EditUser[row]->text());
    request.Password = PassHint[row];
    request.Port = FromDisplay(EditPort[row]->text());
    request.Security = ComboSecurity[row]->currentIndex();
    request.CertSha256 = RowSecurity[row].CertSha256;
    request.TimeoutMs = AccountTestTimeoutMs;
    QString testing = Caption(TestCaption::Testing);
    testing.replace(QLatin1String("%s"), host);
    SetAccountTestLine(testing);
    // The result comes back to the dialog's thread; once the dialog is gone
    // (or the run was cancelled) nothing is left to take it.
    testRun_ = std::make_unique<AccountTestRun>(std::move(request), [this, run](const AccountTestResult& result) {
        QMetaObject::invokeMethod(
            this, [this, run, result] { Guarded([&] { AccountTestFinished(run, result); }); }, Qt::QueuedConnection);
    });
    ShowAccountTestState();
}

// Ends the session at once (its socket is shut) and joins its worker.
void TForm2::CancelAccountTest() {
    testRun_.reset();
    SetAccountTestLine(Caption(TestCaption::Cancelled));
    ShowAccountTestState();
}

void TForm2::AccountTestFinished(unsigned run, const AccountTestResult& result) {
    if (run != testRunNumber_ || !testRun_ || closed_) return;
    testRun_.reset();
    ShowAccountTestState();
    if (result.Cancelled) {
        SetAccountTestLine(Caption(TestCaption::Cancelled));
        return;
    }
    if (result.Ok) {
        QString line = Caption(result.Count == 1 ? TestCaption::OkOneMessage : TestCaption::OkMessages);
        line.replace(QLatin1String("%d"), QString::number(result.Count));
        SetAccountTestLine(line);
        return;
    }
    const QString error = ErrorLine(result.Error);
    SetAccountTestLine(error);
    if (result.CertificatePinnable && !result.Certificate.Sha256.empty()) AskToTrust(testedRow_, result);
}

// The question names the account and says in words why the certificate
// failed; its details follow. A certificate that changed under a pin is what
// a machine in the middle of the connection shows: that case warns the
// strongest and shows the trusted fingerprint beside the new one. "Yes" pins
// the certificate for the row (kept like the row's other values until OK or
// Cancel) and tests again; Enter and Escape answer "No".
void TForm2::AskToTrust(int row, const AccountTestResult& result) {
    CloseTrustPrompt();
    using Fault = AccountTestResult::CertificateFault;
    const CertificateInfo& certificate = result.Certificate;
    const bool changed = result.Fault == Fault::Changed;
    QString why;
    switch (result.Fault) {
        case Fault::OtherName:
            why = FillCaption(Caption(TestCaption::WhyOtherName),
                              {{QStringLiteral("%s"), ToDisplay(result.CertifiedName)}});
            break;
        case Fault::Changed:
            why = Caption(TestCaption::WhyChanged);
            break;
        default:
            why = Caption(TestCaption::WhyNotTrusted);
            break;
    }
    const QString account =
        FillCaption(Caption(TestCaption::TrustAccount),
                    {{QStringLiteral("%u"), EditUser[row]->text()}, {QStringLiteral("%s"), EditHost[row]->text()}});
    const QString question = Caption(changed ? TestCaption::ChangedQuestion : TestCaption::TrustQuestion);
    const QString text = account + QStringLiteral("\n\n") + why + QStringLiteral("\n\n") + question;
    auto* box = new QMessageBox(changed ? QMessageBox::Warning : QMessageBox::Question,
                                Caption(TestCaption::TrustTitle), text, QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("TrustPrompt"));
    box->setTextFormat(Qt::PlainText);
    auto line = [this](TestCaption caption, const std::string& value) {
        return Caption(caption) + QLatin1Char(' ') + ToDisplay(value) + QLatin1Char('\n');
    };
    QString details = line(TestCaption::Subject, certificate.Subject) + line(TestCaption::Issuer, certificate.Issuer) +
                      line(TestCaption::ValidFrom, certificate.NotBefore) +
                      line(TestCaption::ValidUntil, certificate.NotAfter);
    if (changed) {
        details += Caption(TestCaption::PinnedFingerprint) + QLatin1Char('\n') + FingerprintText(result.PinnedSha256) +
                   QLatin1Char('\n') + Caption(TestCaption::NewFingerprint) + QLatin1Char('\n');
    } else {
        details += Caption(TestCaption::Fingerprint) + QLatin1Char('\n');
    }
    details += FingerprintText(certificate.Sha256);
    box->setInformativeText(details);
    box->button(QMessageBox::Yes)->setText(Caption(TestCaption::Yes));
    box->button(QMessageBox::No)->setText(Caption(TestCaption::No));
    // Trusting is never the default: Enter answers "No".
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const std::string sha256 = certificate.Sha256;
    connect(box, &QMessageBox::finished, this, [this, box, row, sha256] {
        const bool trust = box->clickedButton() == box->button(QMessageBox::Yes);
        Guarded([&] {
            if (!trust || closed_) return;
            RowSecurity[row].CertSha256 = sha256;
            StartAccountTest(row);
        });
    });
    trustPrompt_ = box;
    box->open();
}

void TForm2::CloseTrustPrompt() {
    if (!trustPrompt_) return;
    trustPrompt_->disconnect(this);
    delete trustPrompt_.data();
}

}  // namespace moltbell
