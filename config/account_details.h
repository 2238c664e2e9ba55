#pragma once

// One account's details, opened from the "..." button of its row on the
// Accounts page: what the row's columns cannot show (the whole host and user
// name) and what the row has no column for (the certificate trusted for the
// account, which can be removed here). OK hands the details back to the
// row; the configuration dialog's own OK saves them with the rest of the
// row, and its Cancel drops them.

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "config/account_test_captions.h"

class QLabel;
class QPushButton;

namespace moltbell {

struct AccountDetails {
    std::string Host;
    std::string User;
    std::string CertSha256;  // the pinned certificate (64 hex digits), or empty
};

class TAccountDetailsDialog : public QDialog {
    Q_OBJECT

public:
    using CaptionSource = std::function<QString(TestCaption)>;

    // `okCaption` and `cancelCaption` are the configuration dialog's own.
    TAccountDetailsDialog(AccountDetails details, const CaptionSource& caption, const QString& okCaption,
                          const QString& cancelCaption, QWidget* parent);

    // The details as the user left them.
    const AccountDetails& Details() const { return details_; }

    QLabel* LabelHostValue = nullptr;
    QLabel* LabelUserValue = nullptr;
    QLabel* LabelPinValue = nullptr;
    QPushButton* ButtonRemovePin = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;

private:
    void ShowPin();
    void RemovePinClick();

    AccountDetails details_;
    QString noPin_;
};

// "ab:cd:..." in two lines of sixteen pairs, as certificate viewers show it.
QString FingerprintText(const std::string& sha256);

}  // namespace moltbell
