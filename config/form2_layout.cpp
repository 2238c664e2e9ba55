// The dialog's controls: places, sizes, captions and initial texts. The
// pages follow the Windows design (client area 408 x 304, 12-pixel font);
// captions are sized to their text afterwards (FitCaptions), since Linux
// fonts run wider than the design's.

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QListWidget>
#include <QApplication>
#include <QProxyStyle>
#include <QPushButton>
#include <QTabBar>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <initializer_list>

#include "config/form2.h"
#include "config/link_label.h"

namespace moltbell {

namespace {

template <typename W>
W* Make(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    auto* label = Make<QLabel>(parent, name, x, y, 10, 16);
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    label->adjustSize();
    return label;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    auto* check = Make<QCheckBox>(parent, name, x, y, 10, 17);
    check->setText(caption);
    check->adjustSize();
    return check;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, int w, const QString& text = {}) {
    auto* edit = Make<QLineEdit>(parent, name, x, y, w, 22);
    edit->setText(text);
    return edit;
}

void MakeRule(QWidget* parent, int y) {
    auto* rule = Make<QFrame>(parent, "", 8, y, 372, 2);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
}

QLabel* MakeBoldLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    QLabel* label = MakeLabel(parent, name, caption, x, y);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->adjustSize();
    return label;
}

LinkLabel* MakeLink(QWidget* parent, const char* name, int x, int y, int w) {
    auto* link = Make<LinkLabel>(parent, name, x, y, w, 16);
    return link;
}

// Six tabs across 396 pixels: Linux styles pad tab captions more than the
// design's, so the tab bar gets the narrower padding that keeps every tab
// in view without scroll arrows, in English and in Japanese.
class CompactTabStyle : public QProxyStyle {
public:
    explicit CompactTabStyle(const QString& base) : QProxyStyle(base) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_TabBarTabHSpace) return 12;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QString RowName(const char* stem, int row) { return QString::fromLatin1(stem) + QString::number(row + 1); }

// The design's "MS UI Gothic" at 12 pixels is a Windows font; the desktop's
// own sans-serif at the same pixel size keeps the proportions, and
// fontconfig supplies the Japanese glyphs.
QFont DialogFont() {
    QFont f;
    f.setPixelSize(12);
    return f;
}

}  // namespace

void TForm2::CreateControls() {
    setFont(DialogFont());
    PageControl1 = Make<QTabWidget>(this, "PageControl1", 5, 5, 496, 261);
    TabA = new QWidget;
    TabA->setObjectName(QStringLiteral("TabA"));
    TabB = new QWidget;
    TabB->setObjectName(QStringLiteral("TabB"));
    TabC = new QWidget;
    TabC->setObjectName(QStringLiteral("TabC"));
    TabD = new QWidget;
    TabD->setObjectName(QStringLiteral("TabD"));
    TabE = new QWidget;
    TabE->setObjectName(QStringLiteral("TabE"));
    TabF = new QWidget;
    TabF->setObjectName(QStringLiteral("TabF"));
    PageControl1->addTab(TabA, QStringLiteral("Accounts"));
    PageControl1->addTab(TabB, QStringLiteral("Option1"));
    PageControl1->addTab(TabC, QStringLiteral("Option2"));
    PageControl1->addTab(TabD, QStringLiteral("Skins"));
    PageControl1->addTab(TabE, QStringLiteral("Language"));
    PageControl1->addTab(TabF, QStringLiteral("About"));
    PageControl1->setCurrentWidget(TabA);
    auto* tabStyle = new CompactTabStyle(QApplication::style()->name());
    tabStyle->setParent(PageControl1);
    PageControl1->tabBar()->setStyle(tabStyle);

    CreateAccountsPage();
    CreateOption1Page();
    CreateOption2Page();
    CreateSkinsPage();
    CreateLanguagePage();
    CreateAboutPage();

    ButtonOK = Make<QPushButton>(this, "ButtonOK", 315, 273, 90, 23);
    ButtonOK->setText(QStringLiteral("OK"));
    ButtonOK->setDefault(true);
    ButtonCancel = Make<QPushButton>(this, "ButtonCancel", 410, 273, 90, 23);
    ButtonCancel->setText(QStringLiteral("Cancel"));
    // Only OK is the default; Enter on Cancel presses Cancel only when it has the focus.
    ButtonCancel->setAutoDefault(false);
    // The account test sits left of them, level with OK and Cancel; its
    // result line fills the space up to OK.
    ButtonTest = Make<QPushButton>(this, "ButtonTest", 5, 273, 90, 23);
    ButtonTest->setText(QStringLiteral("Test"));
    ButtonTest->setAutoDefault(false);
    LabelTestResult = Make<QLabel>(this, "LabelTestResult", 101, 273, 208, 23);
    LabelTestResult->setTextFormat(Qt::PlainText);
    LabelTestResult->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Shown above the pages on a first run only (ShowFirstRun).
    LabelFirstRun = MakeLabel(this, "LabelFirstRun", QString(), 10, 7);
    LabelFirstRun->hide();

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog: the platform's may ignore the file filter that shows
    // programs (executable files) for the mail client.
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
}

void TForm2::CreateAccountsPage() {
    // The design's columns, each a little narrower so that the port box shows
    // five digits in a Linux font, and the host's narrower still so that each
    // row ends with the button of its account's details.
    LabelHost = MakeLabel(TabA, "LabelHost", QStringLiteral("Host"), 25, 10);
    LabelID = MakeLabel(TabA, "LabelID", QStringLiteral("UserID"), 150, 10);
    LabelPass = MakeLabel(TabA, "LabelPass", QStringLiteral("Password"), 235, 10);
    LabelPort = MakeLabel(TabA, "LabelPort", QStringLiteral("Port"), 314, 10);
    LabelSecurity = MakeLabel(TabA, "LabelSecurity", QStringLiteral("Security"), 366, 10);
    auto* singleLine =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\r\\n\\x{0}]*")), TabA);
    for (int row = 0; row < kRows; ++row) {
        int y = 30 + 25 * row;
        CheckBox[row] = Make<QCheckBox>(TabA, "", 5, y + 2, 17, 17);
        CheckBox[row]->setObjectName(RowName("CheckBox", row));
        CheckBox[row]->setProperty("Tag", row + 1);
        EditHost[row] = MakeEdit(TabA, "", 25, y, 120);
        EditHost[row]->setObjectName(RowName("EditHost", row));
        EditUser[row] = MakeEdit(TabA, "", 150, y, 80);
        EditUser[row]->setObjectName(RowName("EditUser", row));
        EditPass[row] = MakeEdit(TabA, "", 235, y, 74);
        EditPass[row]->setObjectName(RowName("EditPass", row));
        EditPass[row]->setEchoMode(QLineEdit::Password);
        // The marker of a stored password shows as one "?", as on Windows.
        EditPass[row]->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 63; }"));
        // A line break or NUL in these would reach the server inside a command.
        for (QLineEdit* edit : {EditHost[row], EditUser[row], EditPass[row]}) edit->setValidator(singleLine);
        EditPort[row] = CreateDigitEdit(TabA, "", 314, y);
        EditPort[row]->setObjectName(RowName("EditPort", row));
        EditPort[row]->resize(46, EditPort[row]->height());
        EditPort[row]->setText(QStringLiteral("110"));
        ComboSecurity[row] = Make<QComboBox>(TabA, "", 366, y, 90, EditPort[row]->height());
        ComboSecurity[row]->setObjectName(RowName("ComboSecurity", row));
        ComboSecurity[row]->addItems({QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("SSL/TLS")});
        ButtonDetails[row] = Make<QToolButton>(TabA, "", 460, y, 26, EditPort[row]->height());
        ButtonDetails[row]->setObjectName(RowName("ButtonDetails", row));
        ButtonDetails[row]->setText(QStringLiteral("..."));
    }
}

QLineEdit* TForm2::CreateDigitEdit(QWidget* page, const char* name, int x, int y) {
    QLineEdit* edit = MakeEdit(page, name, x, y, 56, QStringLiteral("123456"));
    edit->installEventFilter(this);
    // Typed characters are filtered key by key; an input method would bypass that.
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    return edit;
}

void TForm2::CreateOption1Page() {
    CheckAutoUpdate = MakeCheck(TabB, "CheckAutoUpdate", QStringLiteral("Auto Check"), 10, 14);
    EditInterval = CreateDigitEdit(TabB, "EditInterval", 170, 12);
    LabelMinutes = MakeLabel(TabB, "LabelMinutes", QStringLiteral("Minutes"), 232, 15);
    MakeRule(TabB, 44);
    CheckPlaySound = MakeCheck(TabB, "CheckPlaySound", QStringLiteral("Play Sound"), 10, 58);
    EditWaveFile = MakeEdit(TabB, "EditWaveFile", 170, 56, 172, QStringLiteral("EditWaveFile"));
    SpeedOpen1 = Make<QToolButton>(TabB, "SpeedOpen1", 346, 56, 32, 22);
    SpeedOpen1->setText(QStringLiteral("..."));
    MakeRule(TabB, 88);
    LabelIcon = MakeLabel(TabB, "LabelIcon", QStringLiteral("Change Icon :"), 12, 103);
    EditMails = CreateDigitEdit(TabB, "EditMails", 170, 100);
    LabelMails = MakeLabel(TabB, "LabelMails", QStringLiteral("Mails"), 232, 103);
    MakeRule(TabB, 132);
    LabelMailClient = MakeLabel(TabB, "LabelMailClient", QStringLiteral("Mail Client :"), 12, 147);
    EditMailApp = MakeEdit(TabB, "EditMailApp", 170, 144, 172, QStringLiteral("EditMailApp"));
    SpeedOpen2 = Make<QToolButton>(TabB, "SpeedOpen2", 346, 144, 32, 22);
    SpeedOpen2->setText(QStringLiteral("..."));
    MakeRule(TabB, 176);
    LabelAlpha = MakeLabel(TabB, "LabelAlpha", QStringLiteral("Alpha Blend :"), 12, 194);
    TrackBarAlpha = Make<QSlider>(TabB, "TrackBarAlpha", 164, 186, 160, 32);
    TrackBarAlpha->setOrientation(Qt::Horizontal);
    TrackBarAlpha->setRange(20, 100);
    TrackBarAlpha->setPageStep(10);
    TrackBarAlpha->setTickInterval(10);
    TrackBarAlpha->setTickPosition(QSlider::TicksBelow);
    TrackBarAlpha->setValue(100);
    LabelAlphaPer = MakeLabel(TabB, "LabelAlphaPer", QStringLiteral("100%"), 332, 194);
}

void TForm2::CreateOption2Page() {
    // Rows 28 pixels apart: eight check boxes fit the page.
    CheckTopMost = MakeCheck(TabC, "CheckTopMost", QStringLiteral("Always On Top"), 10, 10);
    CheckLock = MakeCheck(TabC, "CheckLock", QStringLiteral("Posision Lock"), 10, 38);
    CheckTrayIcon = MakeCheck(TabC, "CheckTrayIcon", QStringLiteral("Show Tray Icon"), 10, 66);
    CheckMSG = MakeCheck(TabC, "CheckMSG", QStringLiteral("Show Messge Menu"), 10, 94);
    CheckTestMode = MakeCheck(TabC, "CheckTestMode", QStringLiteral("Show TestMode Menu"), 10, 122);
    EditTestMode = CreateDigitEdit(TabC, "EditTestMode", 210, 120);
    LabelMails2 = MakeLabel(TabC, "LabelMails2", QStringLiteral("Mails"), 272, 123);
    CheckNotify = MakeCheck(TabC, "CheckNotify", QStringLiteral("Desktop notifications"), 10, 150);
    CheckAutostart = MakeCheck(TabC, "CheckAutostart", QStringLiteral("Start with the desktop"), 10, 178);
    CheckKeyring = MakeCheck(TabC, "CheckKeyring", QStringLiteral("Keep passwords in the desktop keyring"), 10, 206);
}

void TForm2::CreateSkinsPage() {
    ListSkin = Make<QListWidget>(TabD, "ListSkin", 10, 15, 150, 200);
    gbSkin = Make<QGroupBox>(TabD, "gbSkin", 165, 10, 211, 206);
    gbSkin->setTitle(QStringLiteral("Skin Information"));
    LabelSName = MakeBoldLabel(gbSkin, "LabelSName", QStringLiteral("Skin Name:"), 15, 20);
    LabelSkinName = Make<QLabel>(gbSkin, "LabelSkinName", 15, 35, 190, 16);
    LabelSAuthor = MakeBoldLabel(gbSkin, "LabelSAuthor", QStringLiteral("Skin Author:"), 15, 58);
    LabelSkinAuthor = Make<QLabel>(gbSkin, "LabelSkinAuthor", 15, 73, 190, 16);
    LabelSSite = MakeBoldLabel(gbSkin, "LabelSSite", QStringLiteral("Site:"), 15, 95);
    LabelAURL = MakeLink(gbSkin, "LabelAURL", 15, 110, 190);
    ImaSkin = Make<QLabel>(gbSkin, "ImaSkin", 10, 130, 191, 70);
    ImaSkin->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QLabel* value : {LabelSkinName, LabelSkinAuthor}) value->setTextFormat(Qt::PlainText);
}

void TForm2::CreateLanguagePage() {
    ListLanguage = Make<QListWidget>(TabE, "ListLanguage", 10, 15, 150, 200);
    gbLang = Make<QGroupBox>(TabE, "gbLang", 165, 10, 211, 206);
    gbLang->setTitle(QStringLiteral("Language Information"));
    LabelLName = MakeBoldLabel(gbLang, "LabelLName", QStringLiteral("Language:"), 15, 20);
    LabelLang = Make<QLabel>(gbLang, "LabelLang", 15, 35, 190, 16);
    LabelLTrans = MakeBoldLabel(gbLang, "LabelLTrans", QStringLiteral("Translator:"), 15, 60);
    LabelTrans = Make<QLabel>(gbLang, "LabelTrans", 15, 75, 190, 16);
    LabelLSite = MakeBoldLabel(gbLang, "LabelLSite", QStringLiteral("Site:"), 15, 100);
    LabelTurl = MakeLink(gbLang, "LabelTurl", 15, 115, 190);
    for (QLabel* value : {LabelLang, LabelTrans}) value->setTextFormat(Qt::PlainText);
}

void TForm2::CreateAboutPage() {
    ImaLOGO = Make<QLabel>(TabF, "ImaLOGO", 24, 24, 32, 32);
    LabelApp = MakeLabel(TabF, "LabelApp", QStringLiteral("Moltbell"), 72, 18);
    QFont appFont(QStringLiteral("Times New Roman"));
    appFont.setPixelSize(27);
    appFont.setBold(true);
    LabelApp->setFont(appFont);
    LabelApp->adjustSize();

    QFont aboutFont(QStringLiteral("Verdana"));
    aboutFont.setPixelSize(12);
    LabelVer = MakeLabel(TabF, "LabelVer", QString::fromLatin1("Version " MOLTBELL_VERSION), 74, 60);
    LabelCR = MakeLabel(TabF, "LabelCR", QStringLiteral("Copyright (C) 2026 the Moltbell developers"), 24, 104);
    LabelFW = MakeLabel(TabF, "LabelFW", QStringLiteral("A desktop mail watcher for POP3 mailboxes. Free software."), 24, 128);
    LabelURL = MakeLink(TabF, "LabelURL", 24, 164, 340);
    LabelURL->SetLinkText(QStringLiteral("https://moltbell.example.org/"));
    for (QLabel* label : {LabelVer, LabelCR, LabelFW, static_cast<QLabel*>(LabelURL)}) {
        QFont f = aboutFont;
        f.setUnderline(label == LabelURL);
        label->setFont(f);
        label->adjustSize();
    }
}

// Captions take the width their text needs (after the language is applied),
// and the controls beside a caption move right when it has grown into them.
void TForm2::FitCaptions() {
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label != ImaSkin && label != ImaLOGO && label->textFormat() == Qt::PlainText) label->adjustSize();
    }
    for (QCheckBox* check : findChildren<QCheckBox*>()) {
        if (!check->text().isEmpty()) check->adjustSize();
    }
    auto keepRightOf = [](QWidget* left, QWidget* right, QWidget* follower) {
        int gap = follower ? follower->x() - right->x() - right->width() : 0;
        int minX = left->x() + left->width() + 6;
        if (right->x() >= minX) return;
        right->move(minX, right->y());
        if (follower) follower->move(right->x() + right->width() + gap, follower->y());
    };
    keepRightOf(CheckTestMode, EditTestMode, LabelMails2);
    // The test button is wide enough for both its captions; the result
    // line takes what is left before OK.
    int testWidth = 90;
    for (TestCaption caption : {TestCaption::Test, TestCaption::Stop}) {
        QPushButton probe(Caption(caption));
        probe.setFont(ButtonTest->font());
        testWidth = std::max(testWidth, probe.sizeHint().width());
    }
    ButtonTest->resize(testWidth, ButtonTest->height());
    const int lineX = ButtonTest->geometry().right() + 7;
    LabelTestResult->setGeometry(lineX, ButtonTest->y(), ButtonOK->x() - 6 - lineX, ButtonTest->height());
    // The value labels of the details keep the group's width and elide nothing:
    // a long name is cut at the frame, as the list box would cut it.
    for (QLabel* value : {LabelSkinName, LabelSkinAuthor, LabelLang, LabelTrans}) value->resize(190, value->height());
    for (QLabel* value : {static_cast<QLabel*>(LabelAURL), static_cast<QLabel*>(LabelTurl)})
        value->resize(190, value->height());
    // A font with a taller line than the one the rows were spaced for would
    // make each caption overlap the value under it: the rows of the details
    // move down just as far as they must.
    auto stackRows = [](std::initializer_list<QWidget*> column) {
        const QWidget* above = nullptr;
        for (QWidget* row : column) {
            if (above && row->y() <= above->geometry().bottom()) row->move(row->x(), above->geometry().bottom() + 1);
            above = row;
        }
    };
    stackRows({LabelSName, LabelSkinName, LabelSAuthor, LabelSkinAuthor, LabelSSite, LabelAURL, ImaSkin});
    stackRows({LabelLName, LabelLang, LabelLTrans, LabelTrans, LabelLSite, LabelTurl});
}

}  // namespace moltbell
