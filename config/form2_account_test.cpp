// The Accounts page's "Test": one account's connection and login as a check
// makes them, on a worker thread, with its result on a line of the dialog;
// and the question whether to trust a certificate that only fails for want
// of trust or for its name.

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

#include "config/account_test.h"
#include "config/form2.h"
#include "desktop/display_text.h"
#include "settings/error_text.h"
#include "settings/language_file.h"
#include "settings/program_folders.h"

namespace moltbell {

namespace {

constexpr const char* kKeyringNotAvailable = "Keyring not available";

// "ab:cd:..." in two lines of sixteen pairs, as certificate viewers show it.
QString FingerprintText(const std::string& sha256) {
    QString text;
    for (size_t i = 0; i + 1 < sha256.size(); i += 2) {
        if (i > 0) text += (i % 32 == 0) ? QLatin1Char('\n') : QLatin1Char(':');
        text += QString::fromLatin1(sha256.substr(i, 2));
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
    ShowAccountTestState();
}

// Test acts on the row the user is in: the one whose box last had the focus.
void TForm2::FollowFocus(QWidget* now) {
    if (now == nullptr) return;
    for (int row = 0; row < kRows; ++row) {
        for (QWidget* w : {static_cast<QWidget*>(CheckBox[row]), static_cast<QWidget*>(EditHost[row]),
                           static_cast<QWidget*>(EditUser[row]), static_cast<QWidget*>(EditPass[row]),
                           static_cast<QWidget*>(EditPort[row]), static_cast<QWidget*>(ComboSecurity[row])}) {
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
    AccountTestRequest request;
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

// Stops the session at its next wait slice and waits for its thread.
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
    if (result.CertificatePinnable && !result.Certificate.Sha256.empty()) AskToTrust(testedRow_, result, error);
}

// The certificate's details and the question; "Yes" pins it for the row
// (kept like the row's other values until OK or Cancel) and tests again.
void TForm2::AskToTrust(int row, const AccountTestResult& result, const QString& error) {
    CloseTrustPrompt();
    const CertificateInfo& certificate = result.Certificate;
    auto* box = new QMessageBox(QMessageBox::Question, Caption(TestCaption::TrustTitle),
                                error + QStringLiteral("\n\n") + Caption(TestCaption::TrustQuestion),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("TrustPrompt"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(Caption(TestCaption::Subject) + QLatin1Char(' ') + ToDisplay(certificate.Subject) +
                            QLatin1Char('\n') + Caption(TestCaption::Issuer) + QLatin1Char(' ') +
                            ToDisplay(certificate.Issuer) + QLatin1Char('\n') + Caption(TestCaption::ValidFrom) +
                            QLatin1Char(' ') + ToDisplay(certificate.NotBefore) + QLatin1Char('\n') +
                            Caption(TestCaption::ValidUntil) + QLatin1Char(' ') + ToDisplay(certificate.NotAfter) +
                            QLatin1Char('\n') + Caption(TestCaption::Fingerprint) + QLatin1Char('\n') +
                            FingerprintText(certificate.Sha256));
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
