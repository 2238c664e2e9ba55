// The popup menu, the tray icon and the commands that are neither a check
// nor test mode.

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "skin/app_images.h"
#include "app/form1.h"
#include "desktop/menu_style.h"
#include "desktop/session_bus.h"
#include "platform/xdg_folders.h"

namespace moltbell {

namespace {

QString LocalPath(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Starts `program` directly (no shell), detached, in `folder` (empty: this
// process's folder). It gets the environment the widget was started with,
// not the "no session bus" word given to libdbus here.
void StartDetached(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!folder.isEmpty()) process.setWorkingDirectory(folder);
    if (SessionBusDisabledHere()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        process.setProcessEnvironment(environment);
    }
    process.startDetached();
}

// Opens `url` with the desktop's program for it. Qt's desktop services start
// xdg-open with this process's environment; where that holds the "no session
// bus" word, xdg-open is started here instead (no portal can be reached
// without a bus anyway).
void OpenWithDesktop(const QUrl& url) {
    if (SessionBusDisabledHere()) {
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!opener.isEmpty()) {
            StartDetached(opener, {url.toString(QUrl::FullyEncoded)}, {});
            return;
        }
    }
    QDesktopServices::openUrl(url);
}

}  // namespace

void TForm1::CreateMenu() {
    for (int i = 0; i < int(ImageList1.size()); ++i) ImageList1[size_t(i)] = MenuIcon(i);
    ImaE = TrayEnvelope(TrayState::Empty);
    ImaF = TrayEnvelope(TrayState::Full);
    ImaF2 = TrayEnvelope(TrayState::Full2);
    ImaEWarn = TrayEnvelopeWithWarning(TrayState::Empty);
    ImaFWarn = TrayEnvelopeWithWarning(TrayState::Full);
    ImaF2Warn = TrayEnvelopeWithWarning(TrayState::Full2);
    menuStyle_ = new TScrollingMenuStyle;
    menuStyle_->setParent(this);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    // Separators stay where they are put, also next to hidden items.
    PopupMenu1->setSeparatorsCollapsible(false);
    auto item = [this](const char* name, const char* caption, int image, void (TForm1::*handler)()) {
        QAction* action = PopupMenu1->addAction(QString::fromLatin1(caption));
        action->setObjectName(QString::fromLatin1(name));
        if (image >= 0) action->setIcon(ImageList1[size_t(image)]);
        if (handler != nullptr)
            connect(action, &QAction::triggered, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
        return action;
    };
    auto separator = [this](const char* name) {
        QAction* action = PopupMenu1->addSeparator();
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    CheckMail1 = item("CheckMail1", "Check Email", 0, &TForm1::CheckMail1Click);
    PopupMenu1->setDefaultAction(CheckMail1);
    MailHead = PopupMenu1->addMenu(QStringLiteral("Messages"));
    MailHead->setObjectName("MailHead");
    MailHead->setStyle(menuStyle_);
    // Submenu lines that came while the menu was open are shown once it has
    // closed (queued: aboutToHide comes while the menu is still up).
    for (QMenu* menu : {PopupMenu1, MailHead})
        connect(menu, &QMenu::aboutToHide, this, [this] { Guarded([this] { RebuildPendingMessagesMenu(); }); },
                Qt::QueuedConnection);
    N1 = separator("N1");
    Open1 = item("Open1", "Run MailClient...", 1, &TForm1::Open1Click);
    N2 = separator("N2");
    AppFolda1 = item("AppFolda1", "App Folda...", 2, &TForm1::AppFolda1Click);
    Config1 = item("Config1", "Config", 3, &TForm1::Config1Click);
    TestMode1 = item("TestMode1", "Test Mode", -1, &TForm1::TestMode1Click);
    N3 = separator("N3");
    Exit1 = item("Exit1", "Exit", -1, &TForm1::Exit1Click);
}

void TForm1::CreateTrayIcon() {
    CoolTrayIcon1.SetPopupMenu(PopupMenu1);
    CoolTrayIcon1.OnClick = [this] { Guarded([this] { CoolTrayIcon1Click(); }); };
}

void TForm1::CoolTrayIcon1Click() {
    if (CoolTrayIcon1.Tag != 0) {
        CoolTrayIcon1.ShowMainWindow();
        CoolTrayIcon1.Tag = 0;
    } else {
        CoolTrayIcon1.HideMainWindow();
        CoolTrayIcon1.Tag = 1;
    }
}

// "Run MailClient...", a message line and a notification's "Open". The
// setting names a program file, a command found on PATH or a web mail's
// address; empty, the desktop's own mail program opens (the handler of
// "mailto:").
void TForm1::Open1Click() {
    const QString setting = LocalPath(MailAppPath);
    if (setting.isEmpty()) {
        OpenWithDesktop(QUrl(QStringLiteral("mailto:")));
        return;
    }
    const QUrl address(setting, QUrl::StrictMode);
    if (address.isValid() && !address.host().isEmpty() &&
        (address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https"))) {
        OpenWithDesktop(address);
        return;
    }
    // A bare name is a command on PATH; a file of that name in the current
    // folder still counts, as it always did.
    if (!setting.contains(QLatin1Char('/'))) {
        const QString command = QStandardPaths::findExecutable(setting);
        if (!command.isEmpty()) {
            StartDetached(command, {}, {});
            return;
        }
    }
    QFileInfo file(setting);
    if (!file.isFile()) return;
    // A program starts directly (no shell reads its path), in its own
    // folder; anything else opens with the desktop's program for it.
    if (file.isExecutable())
        StartDetached(file.absoluteFilePath(), {}, file.absolutePath());
    else
        OpenWithDesktop(QUrl::fromLocalFile(file.absoluteFilePath()));
}

void TForm1::AppFolda1Click() {
    // Installed, the program's own folder is nothing the user can change:
    // the user's data folder, where skins and languages are dropped, opens.
    if (!Folders.Portable) MakeUserFolders(Folders.UserData);
    OpenWithDesktop(QUrl::fromLocalFile(LocalPath(Folders.UserData.string())));
}

}  // namespace moltbell
