#include "config/account_details.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/display_text.h"

namespace moltbell {

namespace {

// Host and user names have no blanks for a line to break at: a break may
// come after a dot, an "@" or a dash, and inside a long run without those.
QString Breakable(const QString& name) {
    constexpr QChar kMayBreak(0x200B);  // zero-width space
    constexpr int kLongestRun = 32;
    QString text;
    int run = 0;
    for (QChar c : name) {
        text += c;
        ++run;
        if (c == QLatin1Char('.') || c == QLatin1Char('@') || c == QLatin1Char('-') || run >= kLongestRun) {
            text += kMayBreak;
            run = 0;
        }
    }
    return text;
}

QLabel* ValueLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

QString FingerprintText(const std::string& sha256) {
    QString text;
    for (size_t i = 0; i + 1 < sha256.size(); i += 2) {
        if (i > 0) text += (i % 32 == 0) ? QLatin1Char('\n') : QLatin1Char(':');
        text += QString::fromLatin1(sha256.substr(i, 2));
    }
    return text;
}

TAccountDetailsDialog::TAccountDetailsDialog(AccountDetails details, const CaptionSource& caption,
                                             const QString& okCaption, const QString& cancelCaption,
                                             QWidget* parent)
    : QDialog(parent), details_(std::move(details)), noPin_(caption(TestCaption::DetailsNoPin)) {
    setObjectName(QStringLiteral("AccountDetails"));
    setWindowTitle(caption(TestCaption::DetailsTitle));
    if (parent) setFont(parent->font());

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    auto heading = [&](TestCaption which, int row) {
        auto* label = new QLabel(caption(which), this);
        label->setTextFormat(Qt::PlainText);
        grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
    };
    heading(TestCaption::DetailsHost, 0);
    LabelHostValue = ValueLabel(this, "LabelHostValue");
    LabelHostValue->setText(Breakable(ToDisplay(details_.Host)));
    grid->addWidget(LabelHostValue, 0, 1);
    heading(TestCaption::DetailsUser, 1);
    LabelUserValue = ValueLabel(this, "LabelUserValue");
    LabelUserValue->setText(Breakable(ToDisplay(details_.User)));
    grid->addWidget(LabelUserValue, 1, 1);

    // The fingerprint under its heading, in a font whose digits line up.
    auto* pinHeading = new QLabel(caption(TestCaption::DetailsPin), this);
    pinHeading->setTextFormat(Qt::PlainText);
    grid->addWidget(pinHeading, 2, 0, 1, 2);
    LabelPinValue = ValueLabel(this, "LabelPinValue");
    LabelPinValue->setWordWrap(false);
    LabelPinValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ButtonRemovePin = new QPushButton(caption(TestCaption::DetailsRemovePin), this);
    ButtonRemovePin->setObjectName(QStringLiteral("ButtonRemovePin"));
    ButtonRemovePin->setAutoDefault(false);
    auto* pinRow = new QHBoxLayout;
    pinRow->addWidget(LabelPinValue, 1);
    pinRow->addWidget(ButtonRemovePin, 0, Qt::AlignTop);
    grid->addLayout(pinRow, 3, 0, 1, 2);

    auto* buttons = new QDialogButtonBox(this);
    ButtonOK = buttons->addButton(okCaption, QDialogButtonBox::AcceptRole);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    ButtonCancel = buttons->addButton(cancelCaption, QDialogButtonBox::RejectRole);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ButtonRemovePin, &QPushButton::clicked, this, [this] { RemovePinClick(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addWidget(buttons);
    ShowPin();
    // Wide enough for a fingerprint's line and a usual host name on one line.
    setMinimumWidth(420);
    setMaximumWidth(560);
}

void TAccountDetailsDialog::ShowPin() {
    const bool pinned = !details_.CertSha256.empty();
    QFont font = this->font();
    if (pinned) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(this->font().pixelSize() > 0 ? this->font().pixelSize() : 12);
    }
    LabelPinValue->setFont(font);
    LabelPinValue->setText(pinned ? FingerprintText(details_.CertSha256) : noPin_);
    ButtonRemovePin->setEnabled(pinned);
}

// The account then trusts the certificates the system trusts for its name,
// as before the pin was made.
void TAccountDetailsDialog::RemovePinClick() {
    details_.CertSha256.clear();
    ShowPin();
}

}  // namespace moltbell
