/*
 * Shows one account's settings in a dialog and turns the user's edits back into an AccountDetails
 * value. Host and user are shown read-only; protocol, port, IMAP folders, count, push, sign-in
 * method, OAuth provider, client, endpoints and token command can be edited, and a pinned
 * certificate fingerprint can be removed. The constructor builds the mailbox, sign-in and pin
 * groups, lines up their headings, then fills the widgets from details_ through ShowOptions and
 * ShowPin. ShowEnabled runs on every protocol, method or provider choice: it greys fields that do
 * not apply and swaps the user's own endpoint texts (kept in customTexts_) with a built-in
 * provider's. On OK, CurrentDetails merges the widgets into a copy of details_, which becomes the
 * dialog's result; sign-in itself is left to whoever handles SignInRequested and answers through
 * ShowSignInOutcome.
 */
#include "config/account_details.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop/display_text.h"
#include "text/text_util.h"

namespace moltbell {

namespace {

// Host and user names have no blanks for a line to break at: a break may
// come after a dot, an "@" or a dash, and inside a long run without those.
QString Breakable(const QString& name) {
    // A zero-width space lets word wrap break the label there without showing any mark.
    constexpr QChar kMayBreak(0x200B);  // zero-width space
    constexpr int kLongestRun = 32;
    QString text;
    int run = 0;
    // The run counts the separator too and restarts after each inserted break: "mail.example.org"
    // gets a break after each dot, and 40 characters with no dot, "@" or dash get one break after
    // the 32nd.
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

// Plain text keeps characters such as "<" in a host or user name from being read as markup; word
// wrap is what lets the breaks from Breakable take effect.
QLabel* ValueLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel* Heading(QWidget* parent, const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption, parent);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(buddy);
    return label;
}

// A line of text that goes into a setting: no line break or NUL, which the
// settings file could not hold.
QLineEdit* SettingEdit(QWidget* parent, const char* name, const std::string& text) {
    // Built once and shared by every edit; the validator refuses typed or pasted text holding a
    // carriage return, line feed or NUL.
    static const QRegularExpression singleLine(QStringLiteral("[^\\r\\n\\x{0}]*"));
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setValidator(new QRegularExpressionValidator(singleLine, edit));
    edit->setText(ToDisplay(text));
    return edit;
}

QComboBox* Choices(QWidget* parent, const char* name, std::initializer_list<QString> items) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    for (const QString& item : items) combo->addItem(item);
    return combo;
}

// The combo's position for a stored choice; -1 (nothing chosen) for a value
// the program does not know, which stays stored until another is chosen.
int ProtocolIndex(MailProtocol p) {
    // An index of -1 leaves the combo showing nothing, so an unknown stored value is not replaced
    // by the first choice.
    return p == MailProtocol::Pop3 ? 0 : p == MailProtocol::Imap ? 1 : -1;
}
int AuthIndex(SignInMethod m) {
    return m == SignInMethod::Password ? 0 : m == SignInMethod::OAuth2 ? 1 : -1;
}
int ProviderIndex(OAuthProviderId p) {
    switch (p) {
        case OAuthProviderId::Google:
            return 0;
        case OAuthProviderId::Microsoft:
            return 1;
        case OAuthProviderId::Custom:
            return 2;
        default:
            return -1;
    }
}

// With nothing chosen (-1) the stored protocol is kept, which is how an unknown value survives OK
// unchanged.
MailProtocol ProtocolAt(int index, MailProtocol stored) {
    if (index == 0) return MailProtocol::Pop3;
    if (index == 1) return MailProtocol::Imap;
    return stored;
}

std::string TrimmedText(const QLineEdit* edit) {
    return Trim(FromDisplay(edit->text()));
}

}  // namespace

// Pairs of hex characters are joined by colons, with a new line every 32 characters: a
// 64-character SHA-256 text gives two lines of 16 pairs each; a trailing odd character is not
// shown.
QString FingerprintText(const std::string& sha256) {
    QString text;
    for (size_t i = 0; i + 1 < sha256.size(); i += 2) {
        if (i > 0) text += (i % 32 == 0) ? QLatin1Char('\n') : QLatin1Char(':');
        text += QString::fromLatin1(sha256.substr(i, 2));
    }
    return text;
}

// The "no pin" caption is kept because ShowPin needs it again after RemovePinClick.
TAccountDetailsDialog::TAccountDetailsDialog(AccountDetails details, const CaptionSource& caption,
                                             const QString& okCaption, const QString& cancelCaption,
                                             QWidget* parent)
    : QDialog(parent), details_(std::move(details)), noPin_(caption(TestCaption::DetailsNoPin)) {
    setObjectName(QStringLiteral("AccountDetails"));
    setWindowTitle(caption(TestCaption::DetailsTitle));
    if (parent) setFont(parent->font());

    // The groups must exist before the connections and layout below: ButtonRemovePin is created in
    // CreatePinGroup, and AlignHeadings reads both groups' grids.
    CreateMailboxGroup(caption);
    CreateSignInGroup(caption);
    CreatePinGroup(caption);

    auto* buttons = new QDialogButtonBox(this);
    ButtonOK = buttons->addButton(okCaption, QDialogButtonBox::AcceptRole);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    ButtonCancel = buttons->addButton(cancelCaption, QDialogButtonBox::RejectRole);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    // details_ takes the edited values only on OK; Cancel leaves them as they were, apart from a
    // pin removed through RemovePinClick, which changes details_ at once.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        details_ = CurrentDetails();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ButtonRemovePin, &QPushButton::clicked, this, [this] { RemovePinClick(); });

    // Runs after both grids are filled, since it measures their headings.
    AlignHeadings();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupMailbox);
    layout->addWidget(GroupSignIn);
    layout->addWidget(GroupPin);
    layout->addStretch(1);
    layout->addWidget(buttons);
    // Fills the combos only after every widget exists, because ShowEnabled reaches all of the
    // sign-in fields.
    ShowOptions();
    ShowPin();
    // Wide enough for a fingerprint's line, a usual host name and a sign-in
    // address on one line, and for the configuration dialog not to show
    // beside it.
    setMinimumWidth(540);
    setMaximumWidth(640);
}

void TAccountDetailsDialog::CreateMailboxGroup(const CaptionSource& caption) {
    GroupMailbox = new QGroupBox(caption(TestCaption::DetailsMailbox), this);
    GroupMailbox->setObjectName(QStringLiteral("GroupMailbox"));
    auto* grid = new QGridLayout(GroupMailbox);
    grid->setColumnStretch(1, 1);
    ComboProtocol =
        Choices(GroupMailbox, "ComboProtocol",
                {caption(TestCaption::DetailsProtocolPop3), caption(TestCaption::DetailsProtocolImap)});
    EditPort = SettingEdit(GroupMailbox, "EditPort", details_.Port);
    // Replaces the single-line validator from SettingEdit: up to five digits, and an empty port is
    // allowed.
    EditPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), EditPort));
    // Wide enough for seven zeros plus a small margin, more than any five-digit port needs.
    EditPort->setMaximumWidth(EditPort->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    EditFolders = SettingEdit(GroupMailbox, "EditFolders", FormatFolders(details_.Options.Folders));
    EditFolders->setToolTip(caption(TestCaption::DetailsFoldersHint));
    ComboCount = Choices(GroupMailbox, "ComboCount",
                         {caption(TestCaption::DetailsCountUnseen), caption(TestCaption::DetailsCountAll)});
    CheckPush = new QCheckBox(caption(TestCaption::DetailsPush), GroupMailbox);
    CheckPush->setObjectName(QStringLiteral("CheckPush"));

    LabelHostValue = ValueLabel(GroupMailbox, "LabelHostValue");
    LabelHostValue->setText(Breakable(ToDisplay(details_.Host)));
    LabelUserValue = ValueLabel(GroupMailbox, "LabelUserValue");
    LabelUserValue->setText(Breakable(ToDisplay(details_.User)));
    grid->addWidget(Heading(GroupMailbox, caption(TestCaption::DetailsHost), LabelHostValue), 0, 0,
                    Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(LabelHostValue, 0, 1);
    grid->addWidget(Heading(GroupMailbox, caption(TestCaption::DetailsUser), LabelUserValue), 1, 0,
                    Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(LabelUserValue, 1, 1);

    auto* protocolRow = new QHBoxLayout;
    protocolRow->addWidget(ComboProtocol);
    protocolRow->addSpacing(12);
    protocolRow->addWidget(Heading(GroupMailbox, caption(TestCaption::DetailsPort), EditPort));
    protocolRow->addWidget(EditPort);
    protocolRow->addStretch(1);
    grid->addWidget(Heading(GroupMailbox, caption(TestCaption::DetailsProtocol), ComboProtocol), 2, 0);
    grid->addLayout(protocolRow, 2, 1);
    grid->addWidget(Heading(GroupMailbox, caption(TestCaption::DetailsFolders), EditFolders), 3, 0);
    grid->addWidget(EditFolders, 3, 1);
    grid->addWidget(Heading(GroupMailbox, caption(TestCaption::DetailsCount), ComboCount), 4, 0);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(ComboCount);
    countRow->addSpacing(12);
    countRow->addWidget(CheckPush);
    countRow->addStretch(1);
    grid->addLayout(countRow, 4, 1);
    // activated is emitted only for the user's own choice, not for setCurrentIndex, so ShowOptions
    // does not trigger a port change.
    connect(ComboProtocol, &QComboBox::activated, this, [this] { ProtocolChange(); });
}

void TAccountDetailsDialog::CreateSignInGroup(const CaptionSource& caption) {
    GroupSignIn = new QGroupBox(caption(TestCaption::DetailsSignInGroup), this);
    GroupSignIn->setObjectName(QStringLiteral("GroupSignIn"));
    auto* grid = new QGridLayout(GroupSignIn);
    grid->setColumnStretch(1, 1);
    const AccountOptions& o = details_.Options;
    ComboAuth =
        Choices(GroupSignIn, "ComboAuth",
                {caption(TestCaption::DetailsSignInPassword), caption(TestCaption::DetailsSignInOAuth)});
    ComboProvider =
        Choices(GroupSignIn, "ComboProvider",
                {caption(TestCaption::DetailsProviderGoogle), caption(TestCaption::DetailsProviderMicrosoft),
                 caption(TestCaption::DetailsProviderCustom)});
    EditClientId = SettingEdit(GroupSignIn, "EditClientId", o.OAuthClientId);
    EditClientSecret = SettingEdit(GroupSignIn, "EditClientSecret", o.OAuthClientSecret);
    // Shown while it is edited only.
    EditClientSecret->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    // These start empty; ShowEnabled fills them either from customTexts_ or from the built-in
    // provider's endpoints.
    EditAuthUrl = SettingEdit(GroupSignIn, "EditAuthUrl", "");
    EditTokenUrl = SettingEdit(GroupSignIn, "EditTokenUrl", "");
    EditDeviceUrl = SettingEdit(GroupSignIn, "EditDeviceUrl", "");
    EditScope = SettingEdit(GroupSignIn, "EditScope", "");
    EditTokenCommand = SettingEdit(GroupSignIn, "EditTokenCommand", o.TokenCommand);
    // The user's own endpoints, in the order auth, token, device, scope, matching endpointEdits in
    // ShowEnabled and edits in CurrentDetails.
    customTexts_ = {ToDisplay(o.OAuthAuthUrl), ToDisplay(o.OAuthTokenUrl), ToDisplay(o.OAuthDeviceUrl),
                    ToDisplay(o.OAuthScope)};
    ButtonSignIn = new QPushButton(caption(TestCaption::DetailsSignInButton), GroupSignIn);
    ButtonSignIn->setObjectName(QStringLiteral("ButtonSignIn"));
    // Not an auto-default, so Enter in a field still presses OK rather than starting a sign-in.
    ButtonSignIn->setAutoDefault(false);
    LabelSignInResult = ValueLabel(GroupSignIn, "LabelSignInResult");

    auto* methodRow = new QHBoxLayout;
    methodRow->addWidget(ComboAuth);
    methodRow->addSpacing(12);
    auto* providerHeading = Heading(GroupSignIn, caption(TestCaption::DetailsProvider), ComboProvider);
    methodRow->addWidget(providerHeading);
    methodRow->addWidget(ComboProvider);
    methodRow->addStretch(1);
    grid->addWidget(Heading(GroupSignIn, caption(TestCaption::DetailsSignIn), ComboAuth), 0, 0);
    grid->addLayout(methodRow, 0, 1);
    // The seven edits fill rows 1 to 7, one heading each; the loop leaves row at 8 for the sign-in
    // row, which spans both columns.
    const std::pair<TestCaption, QLineEdit*> rows[] = {{TestCaption::DetailsClientId, EditClientId},
                                                       {TestCaption::DetailsClientSecret, EditClientSecret},
                                                       {TestCaption::DetailsAuthUrl, EditAuthUrl},
                                                       {TestCaption::DetailsTokenUrl, EditTokenUrl},
                                                       {TestCaption::DetailsDeviceUrl, EditDeviceUrl},
                                                       {TestCaption::DetailsScope, EditScope},
                                                       {TestCaption::DetailsTokenCommand, EditTokenCommand}};
    int row = 1;
    for (const auto& [which, edit] : rows) {
        grid->addWidget(Heading(GroupSignIn, caption(which), edit), row, 0);
        grid->addWidget(edit, row++, 1);
    }
    auto* signInRow = new QHBoxLayout;
    signInRow->addWidget(ButtonSignIn, 0, Qt::AlignTop);
    signInRow->addWidget(LabelSignInResult, 1);
    grid->addLayout(signInRow, row, 0, 1, 2);
    connect(ComboAuth, &QComboBox::activated, this, [this] { ShowEnabled(); });
    connect(ComboProvider, &QComboBox::activated, this, [this] { ShowEnabled(); });
    connect(ButtonSignIn, &QPushButton::clicked, this, [this] {
        // Clears the last outcome so an old result does not stand beside a new attempt; the answer
        // arrives through ShowSignInOutcome.
        LabelSignInResult->clear();
        emit SignInRequested();
    });
}

// The two groups' fields start at the same place.
void TAccountDetailsDialog::AlignHeadings() {
    // Only rows with a heading widget in column 0 and something in column 1 count; the sign-in
    // row's column 0 holds a layout, not a widget, so it is skipped.
    int widest = 0;
    for (QGroupBox* group : {GroupMailbox, GroupSignIn}) {
        auto* grid = static_cast<QGridLayout*>(group->layout());
        for (int row = 0; row < grid->rowCount(); ++row) {
            QLayoutItem* item = grid->itemAtPosition(row, 0);
            if (item && item->widget() && grid->itemAtPosition(row, 1))
                widest = std::max(widest, item->widget()->sizeHint().width());
        }
    }
    for (QGroupBox* group : {GroupMailbox, GroupSignIn})
        static_cast<QGridLayout*>(group->layout())->setColumnMinimumWidth(0, widest);
}

void TAccountDetailsDialog::CreatePinGroup(const CaptionSource& caption) {
    // The fingerprint in a font whose digits line up.
    GroupPin = new QGroupBox(caption(TestCaption::DetailsPin), this);
    GroupPin->setObjectName(QStringLiteral("GroupPin"));
    LabelPinValue = ValueLabel(GroupPin, "LabelPinValue");
    // Wrapping stays off so the fingerprint breaks only at the new lines FingerprintText puts in.
    LabelPinValue->setWordWrap(false);
    LabelPinValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ButtonRemovePin = new QPushButton(caption(TestCaption::DetailsRemovePin), GroupPin);
    ButtonRemovePin->setObjectName(QStringLiteral("ButtonRemovePin"));
    ButtonRemovePin->setAutoDefault(false);
    auto* pinRow = new QHBoxLayout(GroupPin);
    pinRow->addWidget(LabelPinValue, 1);
    pinRow->addWidget(ButtonRemovePin, 0, Qt::AlignTop);
}

void TAccountDetailsDialog::ShowOptions() {
    const AccountOptions& o = details_.Options;
    // shownProtocol_ is the protocol the port field last followed; ProtocolChange and ShowEnabled
    // both read it.
    shownProtocol_ = o.Protocol;
    ComboProtocol->setCurrentIndex(ProtocolIndex(o.Protocol));
    ComboCount->setCurrentIndex(o.CountAll ? 1 : 0);
    CheckPush->setChecked(o.Push);
    ComboAuth->setCurrentIndex(AuthIndex(o.Auth));
    ComboProvider->setCurrentIndex(ProviderIndex(o.Provider));
    ShowEnabled();
}

// The usual port follows the protocol, as it follows the security on the
// Accounts page; a port the user typed otherwise stays.
void TAccountDetailsDialog::ProtocolChange() {
    // With no protocol chosen the stored one stands, so FollowDefaultPort is given the port text,
    // the protocol shown before, the protocol now, and the account's security.
    const MailProtocol protocol = ProtocolAt(ComboProtocol->currentIndex(), details_.Options.Protocol);
    const std::string port =
        FollowDefaultPort(FromDisplay(EditPort->text()), shownProtocol_, protocol, details_.Security);
    EditPort->setText(ToDisplay(port));
    // Updated only after the port is worked out, so the next change compares against this
    // protocol.
    shownProtocol_ = protocol;
    ShowEnabled();
}

// IMAP's settings for IMAP, the sign-in's for OAuth2, the addresses for a
// provider of the user's own; a built-in provider shows its own addresses
// and scope there, and the user's stay aside until "Custom" is chosen again.
void TAccountDetailsDialog::ShowEnabled() {
    const bool imap = ComboProtocol->currentIndex() == 1;
    const bool oauth = ComboAuth->currentIndex() == 1;
    const int provider = ComboProvider->currentIndex();
    const bool custom = oauth && provider == 2;
    const std::array<QLineEdit*, 4> endpointEdits{EditAuthUrl, EditTokenUrl, EditDeviceUrl, EditScope};
    // Leaving "Custom": the user's endpoint texts are saved before the built-in ones overwrite the
    // edits.
    if (showingCustom_ && !custom) {
        for (size_t i = 0; i < endpointEdits.size(); ++i) customTexts_[i] = endpointEdits[i]->text();
    }
    // Coming back to "Custom": the saved texts return to the edits.
    if (custom && !showingCustom_) {
        for (size_t i = 0; i < endpointEdits.size(); ++i) endpointEdits[i]->setText(customTexts_[i]);
    }
    if (!custom) {
        const OAuthProviderId id = provider == 0   ? OAuthProviderId::Google
                                   : provider == 1 ? OAuthProviderId::Microsoft
                                                   : OAuthProviderId::None;
        // With password sign-in, or no provider chosen, BuiltInEndpoints is asked for None.
        const OAuthEndpoints builtIn = BuiltInEndpoints(oauth ? id : OAuthProviderId::None, shownProtocol_);
        EditAuthUrl->setText(ToDisplay(builtIn.AuthUrl));
        EditTokenUrl->setText(ToDisplay(builtIn.TokenUrl));
        EditDeviceUrl->setText(ToDisplay(builtIn.DeviceUrl));
        EditScope->setText(ToDisplay(builtIn.Scope));
    }
    // Set last, because the two checks above compare the new choice with what was shown before.
    showingCustom_ = custom;

    auto enable = [](QWidget* field, bool on) {
        field->setEnabled(on);
        // The field's heading greys with it.
        for (QLabel* label : field->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (label->buddy() == field) label->setEnabled(on);
    };
    for (QWidget* w : {static_cast<QWidget*>(EditFolders), static_cast<QWidget*>(ComboCount),
                       static_cast<QWidget*>(CheckPush)})
        enable(w, imap);
    for (QWidget* w : {static_cast<QWidget*>(ComboProvider), static_cast<QWidget*>(EditClientId),
                       static_cast<QWidget*>(EditClientSecret), static_cast<QWidget*>(EditTokenCommand)})
        enable(w, oauth);
    for (QLineEdit* edit : endpointEdits) enable(edit, custom);
    // The sign-in button needs OAuth2 and some provider chosen, built-in or custom.
    ButtonSignIn->setEnabled(oauth && provider >= 0);
}

AccountDetails TAccountDetailsDialog::CurrentDetails() const {
    AccountDetails d = details_;
    d.Port = FromDisplay(EditPort->text());
    AccountOptions& o = d.Options;
    o.Protocol = ProtocolAt(ComboProtocol->currentIndex(), o.Protocol);
    // The stored protocol text is cleared only when a known protocol results, so an unknown value
    // keeps its text.
    if (o.Protocol != MailProtocol::Unknown) o.ProtocolText.clear();
    o.Folders = ParseFolders(FromDisplay(EditFolders->text()));
    o.CountAll = ComboCount->currentIndex() == 1;
    o.Push = CheckPush->isChecked();
    // With no method chosen (-1), Auth and AuthText stay as stored.
    if (const int auth = ComboAuth->currentIndex(); auth >= 0) {
        o.Auth = auth == 0 ? SignInMethod::Password : SignInMethod::OAuth2;
        o.AuthText.clear();
    }
    if (const int provider = ComboProvider->currentIndex(); provider >= 0) {
        const OAuthProviderId ids[] = {OAuthProviderId::Google, OAuthProviderId::Microsoft,
                                       OAuthProviderId::Custom};
        // The combo has three items, so a non-negative index is 0, 1 or 2 and stays inside ids.
        o.Provider = ids[provider];
        o.ProviderText.clear();
    }
    o.OAuthClientId = TrimmedText(EditClientId);
    o.OAuthClientSecret = TrimmedText(EditClientSecret);
    const std::array<const QLineEdit*, 4> edits{EditAuthUrl, EditTokenUrl, EditDeviceUrl, EditScope};
    std::array<std::string, 4> custom;
    for (size_t i = 0; i < custom.size(); ++i)
        custom[i] = Trim(FromDisplay(showingCustom_ ? edits[i]->text() : customTexts_[i]));
    o.OAuthAuthUrl = custom[0];
    o.OAuthTokenUrl = custom[1];
    o.OAuthDeviceUrl = custom[2];
    o.OAuthScope = custom[3];
    o.TokenCommand = TrimmedText(EditTokenCommand);
    return d;
}

void TAccountDetailsDialog::ShowSignInOutcome(const QString& text) {
    LabelSignInResult->setText(text);
}

void TAccountDetailsDialog::ShowPin() {
    // An empty hash means the account has no pin: the caption is shown in the dialog's font and
    // the remove button is disabled.
    const bool pinned = !details_.CertSha256.empty();
    QFont font = this->font();
    if (pinned) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Takes the dialog font's pixel size, or 12 when that font is sized in points and so
        // reports -1.
        font.setPixelSize(this->font().pixelSize() > 0 ? this->font().pixelSize() : 12);
    }
    LabelPinValue->setFont(font);
    LabelPinValue->setText(pinned ? FingerprintText(details_.CertSha256) : noPin_);
    ButtonRemovePin->setEnabled(pinned);
}

// The account then trusts the certificates the system trusts for its name,
// as before the pin was made.
void TAccountDetailsDialog::RemovePinClick() {
    // Cleared in details_ straight away, so the pin is gone from the dialog's result; ShowPin then
    // shows the no-pin caption and disables the button.
    details_.CertSha256.clear();
    ShowPin();
}

}  // namespace moltbell
