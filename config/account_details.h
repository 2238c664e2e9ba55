#pragma once

// One account's details, opened from the "..." button of its row on the
// Accounts page: what the row's columns cannot show (the whole host and user
// name) and what the row has no column for: the protocol (POP3 or IMAP) with
// IMAP's folders, count and push, the sign-in (password or OAuth2) with the
// OAuth2 provider and client, and the certificate trusted for the account,
// which can be removed here. OK hands the details back to the row; the
// configuration dialog's own OK saves them with the rest of the row, and its
// Cancel drops them.

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <string>

#include "config/account_test_captions.h"
#include "settings/account_options.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace moltbell {

struct AccountDetails {
    std::string Host;
    std::string User;
    std::string CertSha256;  // the pinned certificate (64 hex digits), or empty
    std::string Port;        // as the row's port box holds it
    int32_t Security = 0;    // the row's choice: 0 plain, 1 STARTTLS, 2 TLS
    AccountOptions Options;
};

class TAccountDetailsDialog : public QDialog {
    Q_OBJECT

public:
    using CaptionSource = std::function<QString(TestCaption)>;

    // `okCaption` and `cancelCaption` are the configuration dialog's own.
    TAccountDetailsDialog(AccountDetails details, const CaptionSource& caption, const QString& okCaption,
                          const QString& cancelCaption, QWidget* parent);

    // The details as the user left them; what the boxes hold is taken in
    // when OK is pressed (and by CurrentDetails at any time).
    const AccountDetails& Details() const { return details_; }
    AccountDetails CurrentDetails() const;

    // The outcome of a sign-in that SignInRequested started, in the user's
    // language; shown under the "Sign in..." button.
    void ShowSignInOutcome(const QString& text);

    QLabel* LabelHostValue = nullptr;
    QLabel* LabelUserValue = nullptr;
    QGroupBox* GroupPin = nullptr;
    QLabel* LabelPinValue = nullptr;
    QPushButton* ButtonRemovePin = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;

    QGroupBox* GroupMailbox = nullptr;
    QComboBox* ComboProtocol = nullptr;  // POP3, IMAP; none chosen for a stored value not known
    QLineEdit* EditPort = nullptr;
    QLineEdit* EditFolders = nullptr;
    QComboBox* ComboCount = nullptr;  // unread, all
    QCheckBox* CheckPush = nullptr;

    QGroupBox* GroupSignIn = nullptr;
    QComboBox* ComboAuth = nullptr;      // password, OAuth2
    QComboBox* ComboProvider = nullptr;  // Google, Microsoft, custom
    QLineEdit* EditClientId = nullptr;
    QLineEdit* EditClientSecret = nullptr;
    QLineEdit* EditAuthUrl = nullptr;
    QLineEdit* EditTokenUrl = nullptr;
    QLineEdit* EditDeviceUrl = nullptr;
    QLineEdit* EditScope = nullptr;
    QLineEdit* EditTokenCommand = nullptr;
    QPushButton* ButtonSignIn = nullptr;
    QLabel* LabelSignInResult = nullptr;

signals:
    // "Sign in..." was pressed; CurrentDetails() has the settings to use.
    // Whoever runs the sign-in answers with ShowSignInOutcome.
    void SignInRequested();

private:
    void CreateMailboxGroup(const CaptionSource& caption);
    void CreateSignInGroup(const CaptionSource& caption);
    void CreatePinGroup(const CaptionSource& caption);
    void AlignHeadings();
    void ShowOptions();
    void ProtocolChange();
    void ShowEnabled();
    void ShowPin();
    void RemovePinClick();

    AccountDetails details_;
    MailProtocol shownProtocol_ = MailProtocol::Pop3;
    // The custom provider's addresses and scope while a built-in provider's
    // show in their boxes.
    std::array<QString, 4> customTexts_;
    bool showingCustom_ = false;
    QString noPin_;
};

// "ab:cd:..." in two lines of sixteen pairs, as certificate viewers show it.
QString FingerprintText(const std::string& sha256);

}  // namespace moltbell
