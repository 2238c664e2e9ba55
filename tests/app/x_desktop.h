#pragma once

// A desktop of its own for the tests that run the real program: an Xvfb
// server (the first free display, chosen by the server) with a real window
// manager, optionally a compositing manager and a patterned backdrop, and the
// X tools that drive and photograph it.

#include <xcb/xcb.h>

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace moltbell::test {

inline constexpr int kWaitMs = 60000;  // generous: the machine may be busy

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs);
bool HaveTool(const char* name);

class Desktop {
public:
    // Starts Xvfb (`screen`: 640x480, 24 bits by default) and the window
    // manager `windowManager` (none when empty); their output goes to
    // `logFolder`.
    explicit Desktop(const std::filesystem::path& logFolder,
                     std::vector<std::string> windowManager = {"icewm"},
                     const std::string& screen = "640x480x24");
    ~Desktop();

    const std::string& display() const { return display_; }
    std::vector<std::string> Env() const { return {"DISPLAY=" + display_, "QT_QPA_PLATFORM="}; }

    // The system tray (XEmbed) has a manager.
    bool TrayReady() const { return SelectionOwned("_NET_SYSTEM_TRAY_S0"); }
    QImage Screenshot(const std::filesystem::path& file) const;
    // The program's window reparented into the tray (icewm's embedder).
    bool IconInTray() const;
    // Where the program's icon sits in icewm's tray: the centre of its
    // embedded window, in screen coordinates; (-1, -1) when not found.
    std::pair<int, int> TrayIconCentre() const;

    // The program's top-level window whose top-left corner is at (left,
    // top) on the screen; 0 when there is none.
    xcb_window_t WidgetWindow(int left, int top) const;
    // Its _NET_WM_STATE line, empty when none.
    std::string WindowState(int left, int top) const;
    // Where the server has the window (its top-left corner on the screen).
    QPoint WindowPosition(xcb_window_t window) const;

    // Covers the screen, below every other window, with vertical stripes
    // four pixels wide of kBackdropA and kBackdropB.
    void ShowBackdrop();
    static QRgb BackdropAt(int x, int y);

    // xcompmgr, started and stopped; ready once it owns _NET_WM_CM_S0.
    void StartCompositor();
    void StopCompositor();
    bool CompositorReady() const { return SelectionOwned("_NET_WM_CM_S0"); }

    // The window's shapes (X SHAPE extension): whether what it shows is cut
    // (a bounding shape), and the area that takes clicks.
    bool BoundingShaped(xcb_window_t window) const;
    QRegion InputRegion(xcb_window_t window) const;

private:
    bool SelectionOwned(const char* name) const;

    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> wm_;
    std::unique_ptr<ChildProcess> compositor_;
    std::filesystem::path logFolder_;
    std::string display_;
    xcb_connection_t* connection_ = nullptr;  // the tests' own, holds the backdrop
};

inline constexpr QRgb kBackdropA = 0xFF2A8C46;
inline constexpr QRgb kBackdropB = 0xFFE6BE1E;

// The opaque pixels of `expected` (all but its top-left colour) appear on
// the screen with its top-left corner at (left, top).
bool ShowsPicture(const QImage& screen, const QImage& expected, int left, int top);

// Where `expected` has its top-left colour, the screen at (left, top) shows
// the backdrop: the first pixel of such a hole that shows something else,
// or (-1, -1) when there is none.
QPoint FirstCoveredHole(const QImage& screen, const QImage& expected, int left, int top);

// A non-transparent pixel to click on.
QPoint OpaquePoint(const QImage& picture);

}  // namespace moltbell::test
