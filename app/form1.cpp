#include "app/form1.h"

#include <malloc.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <system_error>

#include "config/first_run.h"
#include "skin/dxf_shaped_form.h"
#include "desktop/desktop_notifier.h"
#include "desktop/display_text.h"
#include "desktop/wake_watcher.h"
#include "desktop/window_position.h"
#include "desktop/window_style.h"
#include "settings/settings_files.h"

namespace moltbell {

namespace {

std::string ExecutableFolder() {
    QByteArray folder = QFile::encodeName(QCoreApplication::applicationDirPath());
    return std::string(folder.constData(), static_cast<size_t>(folder.size()));
}

std::string WithTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The installation's data and module folders, relative to the executable's
// (set by the build from the install layout).
std::filesystem::path InstalledData(const std::string& executableFolder) {
    return (std::filesystem::path(executableFolder) / MOLTBELL_DATA_FROM_BIN).lexically_normal();
}

std::string SoundModuleFolder() {
    const std::string program = WithTrailingSlash(ExecutableFolder());
    std::error_code error;
    if (std::filesystem::is_regular_file(program + kSoundModuleName, error)) return program;
    return WithTrailingSlash((std::filesystem::path(program) / MOLTBELL_MODULES_FROM_BIN).lexically_normal().string());
}

// Runs `action` once, from the event loop, after `widget` first shows.
class AfterFirstShow : public QObject {
public:
    AfterFirstShow(QWidget* widget, std::function<void()> action) : QObject(widget), action_(std::move(action)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Show) {
            parent()->removeEventFilter(this);
            QTimer::singleShot(0, parent(), action_);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> action_;
};

ProgramFolders FoldersFor(const std::filesystem::path& programFolder) {
    if (!programFolder.empty()) return ProgramFolders::PortableIn(programFolder);
    const std::string executable = ExecutableFolder();
    return ProgramFolders::Detect(executable, InstalledData(executable));
}

}  // namespace

TForm1::TForm1(std::filesystem::path programFolder, std::unique_ptr<TNotifySound> sound,
               std::unique_ptr<TDesktopNotifier> notifier)
    : TForm1(FoldersFor(programFolder), std::move(sound), std::move(notifier)) {}

TForm1::TForm1(ProgramFolders folders, std::unique_ptr<TNotifySound> sound,
               std::unique_ptr<TDesktopNotifier> notifier)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint),
      CoolTrayIcon1(this),
      sound_(std::move(sound)),
      notifier_(std::move(notifier)) {
    setObjectName("Form1");
    setWindowTitle("Moltbell");
    // A window with an alpha channel (a 32-bit visual on X11), asked for
    // before the native window exists.
    setAttribute(Qt::WA_TranslucentBackground);
    // The tooltip gives the count: it shows for a pointer resting on the
    // widget, which is seldom the active window (Qt's tooltips otherwise
    // wait for that).
    setAttribute(Qt::WA_AlwaysShowToolTips);
    Folders = std::move(folders);
    ProgramFolder = WithTrailingSlash(Folders.Program.string());
    // An installed program keeps its settings in a folder of its own that
    // no one else may enter.
    PrepareSettingsFolder(Folders);
    if (!sound_) sound_ = std::make_unique<TQtNotifySound>(SoundModuleFolder());
    if (!notifier_) notifier_ = std::make_unique<TDBusNotifier>();
    ReportError = [this](const std::string& message) {
        QMessageBox::critical(nullptr, windowTitle(), ToDisplay(message));
    };
    dxfShapedForm1 = new TdxfShapedForm(this);
    dxfShapedForm1->setObjectName("dxfShapedForm1");
    dxfShapedForm1->move(0, 0);
    // The form handles the mouse itself: drag, double-click, menu.
    dxfShapedForm1->setAttribute(Qt::WA_TransparentForMouseEvents);
    dxfShapedForm1->OnInputRegion = [](QWidget* owner, const QRegion& region) { SetInputRegion(owner, region); };
    dxfShapedForm1->installEventFilter(this);
    Compositor = std::make_unique<TCompositorWatch>();
    Compositor->OnChange = [this](bool) { Guarded([this] { ApplySeeThrough(); }); };
    ApplySeeThrough();
    positionSettle_.setInterval(kSettleStepMs);
    connect(&positionSettle_, &QTimer::timeout, this, [this] { Guarded([this] { SettlePosition(); }); });
    Timer1.OnTimer = [this] { Guarded([this] { Timer1Timer(); }); };
    // A widget that starts hidden is never painted: its services start
    // after a moment all the same.
    QTimer::singleShot(kServicesFallbackMs, this, [this] { Guarded([this] { StartDesktopServices(); }); });
    FormCreate();
}

TForm1::~TForm1() {
    // The workers go first: nothing of theirs may reach a half-destroyed form.
    checker_.reset();
}

// What the first paint does not need starts once the widget is on the
// screen: the wake watcher (the system bus and the network plugin) and the
// compositor's events. Notifications and the keyring connect when first
// used, and only where a session bus is announced.
void TForm1::StartDesktopServices() {
    if (servicesStarted_) return;
    servicesStarted_ = true;
    wakeWatcher_ = std::make_unique<TWakeWatcher>();
    wakeWatcher_->OnWake = [this] { WakeCheck(); };
    Compositor->Watch();
    // The accounts' workers wait from now on; a check already running has
    // made them.
    if (!checkRunning_) Checker();
    // What the start-up decoded and laid out once (skin pictures, fonts,
    // settings files) has been freed by now: give those pages back, so that
    // the widget stays small for the whole day it runs.
    malloc_trim(0);
}

TWakeWatcher& TForm1::WakeWatcher() {
    StartDesktopServices();
    return *wakeWatcher_;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (!servicesStarted_ && watched == dxfShapedForm1 && event->type() == QEvent::Paint)
        QTimer::singleShot(0, this, [this] { Guarded([this] { StartDesktopServices(); }); });
    return QWidget::eventFilter(watched, event);
}

void TForm1::FormCreate() {
    // No taskbar button: the widget is a tool window (set in the
    // constructor's window flags), painted double-buffered by Qt itself.
    DragX = -1;
    LastCount = -1;
    RedrawPending = false;
    CreateMenu();
    CreateTrayIcon();
    CoolTrayIcon1.SetHint("Moltbell");
    MailLines.clear();
    // The form is made once the instance lock is held: no other instance
    // can be saving the settings now.
    RemoveStaleSettingsCopies(Folders.Settings);
    LoadSettings();
    // A new user's first step is an account: on a first run the dialog
    // opens on its Accounts page once the widget is on the screen.
    if (IsFirstRun(Folders.Settings)) {
        new AfterFirstShow(this, [this] {
            Guarded([this] {
                if (!dialogOpen_ && IsFirstRun(Folders.Settings)) Config1Click();
            });
        });
    }
}

void TForm1::FormClose() {
    // A position still waiting for the window system is saved as it is now.
    if (positionSettle_.isActive()) {
        positionSettle_.stop();
        if (std::optional<QPoint> reported = ReportedWindowPosition(this)) WriteReportedPosition(*reported);
    }
    MailLines.clear();
    CoolTrayIcon1.SetIconVisible(false);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A check still asking the keyring or servers: its sessions end at
    // once, by their sockets being shut, and its workers are joined.
    if (checkRunning_) StopChecks();
    Guarded([this] { FormClose(); });
    event->accept();
    // A hidden widget or a closing dialog must not end the program, so the
    // application does not quit on its last window; closing the form does.
    QCoreApplication::quit();
}

void TForm1::setVisible(bool visible) {
    if (visible && !isVisible()) {
        // The hint must be on the window before it is mapped.
        winId();
        SkipTaskbar(this);
    }
    QWidget::setVisible(visible);
}

// With a compositor that shows alpha, the window keeps its rectangle and
// only its clicks follow the outline: a compositor may ignore a window's
// shape when it draws it (XWayland's do), and what lies outside the shape
// would then show black. Without one, alpha means nothing and the window is
// cut to the outline. Where the window system has no separate input shape
// (native Wayland), the mask is what limits the clicks: there it cuts
// nothing that is shown.
void TForm1::ApplySeeThrough() {
    dxfShapedForm1->SetMaskWindow(!(Compositor->Present() && CanSetInputRegion()));
}

void TForm1::Exit1Click() {
    close();
}

void TForm1::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        if (ReportError) ReportError(error.what());
    } catch (...) {
        if (ReportError) ReportError("Unknown error");
    }
}

}  // namespace moltbell
