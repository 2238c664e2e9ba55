// The real program under a real X server: started from a program folder
// whose settings point at a loopback Dovecot, it shows the Empty picture,
// counts the mail after a double-click, sits in the tray, refuses a second
// instance and ends cleanly on SIGTERM. A screenshot stays in the build
// folder (widget_e2e.png) for a human to look at.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <memory>
#include <thread>

#include "skin/count_renderer.h"
#include "skin/skin_package.h"
#include "child_process.h"
#include "settings/settings_files.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;

constexpr int kLeft = 120;
constexpr int kTop = 90;
constexpr int kWaitMs = 60000;  // generous: the machine may be busy

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool HaveTool(const char* name) {
    int status = 0;
    RunCapture(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

// An X server of its own (the first free display, chosen by the server)
// with icewm, whose tray takes the icon.
class Desktop {
public:
    explicit Desktop(const fs::path& logFolder) {
        int fds[2];
        if (pipe(fds) != 0) return;
        xvfb_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24",
                                     "-nolisten", "tcp"},
            std::vector<std::string>{}, (logFolder / "xvfb.log").string(), fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{"icewm"}, Env(),
                                             (logFolder / "icewm.log").string());
    }
    ~Desktop() {
        // The window manager first, then its server.
        wm_.reset();
        xvfb_.reset();
    }

    const std::string& display() const { return display_; }
    std::vector<std::string> Env() const { return {"DISPLAY=" + display_, "QT_QPA_PLATFORM="}; }

    // The system tray (XEmbed) has a manager.
    bool TrayReady() const {
        xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
        bool ready = false;
        if (!xcb_connection_has_error(connection)) {
            const char* name = "_NET_SYSTEM_TRAY_S0";
            auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 19, name), nullptr);
            if (atom != nullptr) {
                auto* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                                            nullptr);
                ready = owner != nullptr && owner->owner != XCB_NONE;
                free(owner);
                free(atom);
            }
        }
        xcb_disconnect(connection);
        return ready;
    }

    QImage Screenshot(const fs::path& file) const {
        RunCapture("import -display " + display_ + " -window root " + file.string() + " 2>/dev/null");
        QImage image(QString::fromStdString(file.string()));
        return image.convertToFormat(QImage::Format_RGB32);
    }

    // The program's window reparented into the tray (icewm's embedder).
    bool IconInTray() const {
        std::string tree = RunCapture("xwininfo -display " + display_ + " -root -tree 2>/dev/null");
        size_t embedder = tree.find("YXTrayEmbedder");
        return embedder != std::string::npos && tree.find("(\"moltbell\" \"Moltbell\")", embedder) != std::string::npos &&
               tree.find("(\"moltbell\" \"Moltbell\")", embedder) < tree.find("TrayPane", embedder);
    }

    // Where the program's icon sits in icewm's tray: the centre of its
    // embedded window, in screen coordinates; (-1, -1) when not found.
    std::pair<int, int> TrayIconCentre() const {
        std::istringstream tree(RunCapture("xwininfo -display " + display_ + " -root -tree 2>/dev/null"));
        bool inTray = false;
        std::string line;
        while (std::getline(tree, line)) {
            if (line.find("YXTrayEmbedder") != std::string::npos) inTray = true;
            if (!inTray || line.find("(\"moltbell\" \"Moltbell\")") == std::string::npos) continue;
            int width = 0, height = 0, x = 0, y = 0, absX = 0, absY = 0;
            const size_t size = line.find_last_of(')') + 1;
            if (std::sscanf(line.c_str() + size, " %dx%d+%d+%d +%d+%d", &width, &height, &x, &y, &absX, &absY) == 6)
                return {absX + width / 2, absY + height / 2};
        }
        return {-1, -1};
    }

    // The window manager's state of the program's window whose top-left
    // corner is at (left, top): its _NET_WM_STATE line, empty when none.
    std::string WindowState(int left, int top) const {
        std::istringstream tree(RunCapture("xwininfo -display " + display_ + " -root -tree 2>/dev/null"));
        const std::string at = " +" + std::to_string(left) + "+" + std::to_string(top);
        std::string line;
        while (std::getline(tree, line)) {
            if (line.find("(\"moltbell\" \"Moltbell\")") == std::string::npos) continue;
            if (line.size() < at.size() || line.compare(line.size() - at.size(), at.size(), at) != 0) continue;
            std::istringstream words(line);
            std::string id;
            words >> id;
            return RunCapture("xprop -display " + display_ + " -id " + id + " _NET_WM_STATE 2>/dev/null");
        }
        return {};
    }

private:
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> wm_;
    std::string display_;
};

// The opaque pixels of `expected` (all but its top-left colour) appear on
// the screen with its top-left corner at (left, top).
bool ShowsPicture(const QImage& screen, const QImage& expected, int left, int top) {
    if (screen.isNull() || expected.isNull()) return false;
    const QRgb hole = expected.pixel(0, 0);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            QRgb want = expected.pixel(x, y);
            if (want == hole) continue;
            if (!screen.valid(left + x, top + y) || screen.pixel(left + x, top + y) != want) return false;
        }
    return true;
}

// A non-transparent pixel to click on.
QPoint OpaquePoint(const QImage& picture) {
    const QPoint centre(picture.width() / 2, picture.height() / 2);
    return picture.pixel(centre) != picture.pixel(0, 0) ? centre : QPoint(picture.width() / 3, picture.height() / 3);
}

TEST(WidgetEndToEnd, StartsCountsMailSitsInTheTrayAndEndsCleanly) {
    MOLTBELL_REQUIRE_DOVECOT();
    for (const char* tool : {"Xvfb", "icewm", "xdotool", "import", "xwininfo", "xprop"}) ASSERT_TRUE(HaveTool(tool)) << tool;
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(3)}});

    TempDir dir;
    const fs::path program = dir / "program";
    fs::create_directories(program);
    fs::copy_file(MOLTBELL_EXECUTABLE, program / "moltbell");
    fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", program / "Default", fs::copy_options::recursive);
    DialogSettings settings;
    settings.Accounts[0] = {true, dovecot.Host(), "alice", "secret", dovecot.PortText()};
    WriteDialogSettings(program, settings, "Default", "English");
    WriteWindowPosition(program, kLeft, kTop);
    const fs::path runtime = dir / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    Desktop desktop(dir.path());
    ASSERT_FALSE(desktop.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(WaitUntil([&] { return desktop.TrayReady(); })) << "no tray on " << desktop.display();

    std::vector<std::string> env = desktop.Env();
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    ChildProcess widget({(program / "moltbell").string()}, env, (dir / "moltbell.log").string());

    TSkinPackage skin;
    skin.Load(program / "Default");
    TCountRenderer renderer(skin);
    const QImage empty = renderer.Render(0, skin.PictureForCount(0, 30)).copy();
    const QImage three = renderer.Render(3, skin.PictureForCount(3, 30)).copy();
    const fs::path shot = fs::path(MOLTBELL_ARTEFACT_DIR) / "widget_e2e.png";

    EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shot), empty, kLeft, kTop); }))
        << "the Empty picture is not at " << kLeft << "," << kTop << "; see " << shot << "\n"
        << readFile(dir / "moltbell.log");

    // A desktop widget has no taskbar button.
    EXPECT_NE(desktop.WindowState(kLeft, kTop).find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos)
        << desktop.WindowState(kLeft, kTop);

    // A second instance ends at once, quietly.
    ChildProcess second({(program / "moltbell").string()}, env);
    ASSERT_TRUE(second.Wait(20000));
    EXPECT_TRUE(second.exitedNormally());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(widget.Running());

    const QPoint click = QPoint(kLeft, kTop) + OpaquePoint(empty);
    const std::string doubleClick = "DISPLAY=" + desktop.display() + " xdotool mousemove --sync " +
                                    std::to_string(click.x()) + " " + std::to_string(click.y()) +
                                    " click --repeat 2 --delay 100 1 2>&1";
    // On a loaded machine two clicks can land too far apart to make a
    // double-click; then the next pair does.
    bool counted = false;
    for (int attempt = 0; attempt < 6 && !counted; ++attempt) {
        RunCapture(doubleClick);
        counted = WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shot), three, kLeft, kTop); }, 10000);
    }
    EXPECT_TRUE(counted) << "no count of 3 after double-clicks; see " << shot << "\n" << dovecot.LogText();
    EXPECT_TRUE(desktop.IconInTray());

    // A double-click on the tray icon: the first click hides the widget,
    // the second runs "Check Email" (one more login at the server).
    auto logins = [&] {
        const std::string log = dovecot.LogText();
        size_t count = 0;
        for (size_t at = log.find("Login: user=<alice>"); at != std::string::npos; at = log.find("Login: user=<alice>", at + 1))
            ++count;
        return count;
    };
    const auto [trayX, trayY] = desktop.TrayIconCentre();
    ASSERT_GE(trayX, 0) << RunCapture("xwininfo -display " + desktop.display() + " -root -tree");
    const size_t loginsBefore = logins();
    RunCapture("DISPLAY=" + desktop.display() + " xdotool mousemove --sync " + std::to_string(trayX) + " " +
               std::to_string(trayY) + " click --repeat 2 --delay 80 1 2>&1");
    EXPECT_TRUE(WaitUntil([&] { return logins() > loginsBefore; }, 20000)) << dovecot.LogText();
    EXPECT_TRUE(WaitUntil([&] { return !ShowsPicture(desktop.Screenshot(shot), three, kLeft, kTop); }, 10000))
        << "the first click did not hide the widget";
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    RunCapture("DISPLAY=" + desktop.display() + " xdotool click 1 2>&1");
    EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(desktop.Screenshot(shot), three, kLeft, kTop); }, 10000))
        << "a click did not show the widget again";
    EXPECT_EQ(logins(), loginsBefore + 1) << "a single click checked";

    widget.Signal(SIGTERM);
    ASSERT_TRUE(widget.Wait(20000)) << "SIGTERM did not end the widget";
    EXPECT_TRUE(widget.exitedNormally());
    EXPECT_EQ(widget.exitCode(), 0);
    // The clicks over the widget wrote its position where it was put.
    EXPECT_NE(readFile(program / "Moltbell.ini").find("Left=" + std::to_string(kLeft)), std::string::npos);
}

}  // namespace
}  // namespace moltbell::test
