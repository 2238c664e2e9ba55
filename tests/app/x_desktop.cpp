/*
 * Starts a private Xvfb server, with an optional window manager and a compositor that can come and
 * go, and inspects it through an xcb connection and the xwininfo, import and xprop tools. The
 * constructor must have found a display number before any other method is used; otherwise
 * display() stays empty and the connection is never opened. ShowBackdrop paints vertical stripes
 * whose colour at any column BackdropAt predicts, so ShowsPicture and FirstCoveredHole can tell
 * from a screenshot whether the widget's see-through pixels let the desktop through. The
 * destructor ends the managers before their server.
 */
#include "x_desktop.h"

#include <cstdio>

#include <signal.h>
#include <unistd.h>
#include <xcb/shape.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace moltbell::test {

namespace fs = std::filesystem;

namespace {

// Width in pixels of each backdrop stripe; ShowBackdrop's tile and BackdropAt must agree on it.
constexpr int kStripe = 4;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    // only_if_exists is 0, so the atom is created when the server does not know the name yet; a
    // failed reply gives XCB_ATOM_NONE.
    auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                                        nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace

// Polls every 100 ms. `done` runs at least once even with a zero timeout, and a condition that
// turns true just before the deadline still counts.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool HaveTool(const char* name) {
    int status = 0;
    // `command -v` exits non-zero when the name is not on PATH, so only the exit status matters.
    RunCapture(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

Desktop::Desktop(const fs::path& logFolder, std::vector<std::string> windowManager, const std::string& screen)
    : logFolder_(logFolder) {
    int fds[2];
    // With -displayfd, Xvfb picks a free display and writes its number and a newline to this pipe.
    if (pipe(fds) != 0) return;
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                 "-nolisten", "tcp"},
        std::vector<std::string>{}, (logFolder / "xvfb.log").string(), fds[1]);
    // The parent drops its write end so that read() sees end of file, rather than blocking for
    // ever, if Xvfb dies before writing.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // No number means Xvfb did not start: display_ stays empty, which the tests check first.
    if (number.empty()) return;
    display_ = ":" + number;
    connection_ = xcb_connect(display_.c_str(), nullptr);
    // An empty command list runs no window manager.
    if (!windowManager.empty())
        wm_ = std::make_unique<ChildProcess>(windowManager, Env(), (logFolder / "wm.log").string());
}

Desktop::~Desktop() {
    // The managers first, then their server.
    compositor_.reset();
    wm_.reset();
    if (connection_ != nullptr) xcb_disconnect(connection_);
    xvfb_.reset();
}

bool Desktop::SelectionOwned(const char* name) const {
    // A broken or missing connection reads as "not owned" rather than sending requests.
    if (connection_ == nullptr || xcb_connection_has_error(connection_)) return false;
    xcb_atom_t atom = Atom(connection_, name);
    auto* owner = xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom), nullptr);
    bool owned = owner != nullptr && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

QImage Desktop::Screenshot(const fs::path& file) const {
    // The file is written, then read back; if import fails the image is null, and ShowsPicture
    // rejects a null screen.
    RunCapture("import -display " + display_ + " -window root " + file.string() + " 2>/dev/null");
    QImage image(QString::fromStdString(file.string()));
    return image.convertToFormat(QImage::Format_RGB32);
}

bool Desktop::IconInTray() const {
    std::string tree = RunCapture("xwininfo -display " + display_ + " -root -tree 2>/dev/null");
    size_t embedder = tree.find("YXTrayEmbedder");
    // The icon must appear after the first YXTrayEmbedder and before the next TrayPane; when no
    // TrayPane follows, find() returns npos and any position counts.
    return embedder != std::string::npos && tree.find("(\"moltbell\" \"Moltbell\")", embedder) != std::string::npos &&
           tree.find("(\"moltbell\" \"Moltbell\")", embedder) < tree.find("TrayPane", embedder);
}

std::pair<int, int> Desktop::TrayIconCentre() const {
    std::istringstream tree(RunCapture("xwininfo -display " + display_ + " -root -tree 2>/dev/null"));
    bool inTray = false;
    std::string line;
    while (std::getline(tree, line)) {
        if (line.find("YXTrayEmbedder") != std::string::npos) inTray = true;
        if (!inTray || line.find("(\"moltbell\" \"Moltbell\")") == std::string::npos) continue;
        int width = 0, height = 0, x = 0, y = 0, absX = 0, absY = 0;
        // After the window's name and class, xwininfo prints "WxH+X+Y  +absX+absY"; for "24x24+0+0
        // +300+10" the centre is (312, 22).
        const size_t size = line.find_last_of(')') + 1;
        if (std::sscanf(line.c_str() + size, " %dx%d+%d+%d +%d+%d", &width, &height, &x, &y, &absX, &absY) == 6)
            return {absX + width / 2, absY + height / 2};
    }
    return {-1, -1};
}

xcb_window_t Desktop::WidgetWindow(int left, int top) const {
    std::istringstream tree(RunCapture("xwininfo -display " + display_ + " -root -tree 2>/dev/null"));
    // xwininfo ends each line with the absolute position, so a suffix match on " +120+90" finds
    // the window placed at (120, 90).
    const std::string at = " +" + std::to_string(left) + "+" + std::to_string(top);
    std::string line;
    while (std::getline(tree, line)) {
        if (line.find("(\"moltbell\" \"Moltbell\")") == std::string::npos) continue;
        if (line.size() < at.size() || line.compare(line.size() - at.size(), at.size(), at) != 0) continue;
        std::istringstream words(line);
        std::string id;
        words >> id;
        // The first word is the id in hex with a 0x prefix, which strtoul accepts in base 16.
        return xcb_window_t(std::strtoul(id.c_str(), nullptr, 16));
    }
    return 0;
}

std::string Desktop::WindowState(int left, int top) const {
    xcb_window_t window = WidgetWindow(left, top);
    // An empty string means no widget window is at that position.
    if (window == 0) return {};
    return RunCapture("xprop -display " + display_ + " -id " + std::to_string(window) + " _NET_WM_STATE 2>/dev/null");
}

QPoint Desktop::WindowPosition(xcb_window_t window) const {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    auto* place = xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, root, 0, 0),
                                                  nullptr);
    // (-9999, -9999) marks a failed translation.
    QPoint at = place != nullptr ? QPoint(place->dst_x, place->dst_y) : QPoint(-9999, -9999);
    std::free(place);
    return at;
}

void Desktop::ShowBackdrop() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    // One pattern tile: a stripe of each colour.
    xcb_pixmap_t tile = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, screen->root_depth, tile, screen->root, 2 * kStripe, 1);
    xcb_gcontext_t gc = xcb_generate_id(connection_);
    uint32_t colour = kBackdropA & 0xFFFFFF;
    xcb_create_gc(connection_, gc, tile, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t first{0, 0, kStripe, 1};
    xcb_poly_fill_rectangle(connection_, tile, gc, 1, &first);
    colour = kBackdropB & 0xFFFFFF;
    xcb_change_gc(connection_, gc, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t second{kStripe, 0, kStripe, 1};
    xcb_poly_fill_rectangle(connection_, tile, gc, 1, &second);

    xcb_window_t window = xcb_generate_id(connection_);
    // Override-redirect keeps a window manager from framing or moving the backdrop.
    const uint32_t values[] = {tile, 1};  // background pixmap, override-redirect
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    const uint32_t below = XCB_STACK_MODE_BELOW;
    // Stacked below everything so it never covers the widget.
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    // A round trip makes sure the server has handled every request above before a screenshot is
    // taken.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // round trip
}

// The tile is one pixel high and repeats, so only x matters: x = 5 gives 5 / 4 = 1, odd,
// kBackdropB; x = 8 gives 2, kBackdropA.
QRgb Desktop::BackdropAt(int x, int) { return (x / kStripe) % 2 == 0 ? kBackdropA : kBackdropB; }

void Desktop::StartCompositor() {
    compositor_ = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, Env(),
                                                 (logFolder_ / "xcompmgr.log").string());
}

void Desktop::StopCompositor() {
    // Does nothing when no compositor runs.
    if (!compositor_) return;
    compositor_->Signal(SIGTERM);
    compositor_->Wait(10000);
    compositor_.reset();
}

bool Desktop::BoundingShaped(xcb_window_t window) const {
    auto* extents =
        xcb_shape_query_extents_reply(connection_, xcb_shape_query_extents(connection_, window), nullptr);
    // A failed query reads as not shaped.
    bool shaped = extents != nullptr && extents->bounding_shaped;
    std::free(extents);
    return shaped;
}

QRegion Desktop::InputRegion(xcb_window_t window) const {
    auto* reply = xcb_shape_get_rectangles_reply(
        connection_, xcb_shape_get_rectangles(connection_, window, XCB_SHAPE_SK_INPUT), nullptr);
    QRegion region;
    // A failed query gives an empty region; rectangles are relative to the window, matching
    // regions built from (0, 0).
    if (reply == nullptr) return region;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
        region += QRect(r[i].x, r[i].y, r[i].width, r[i].height);
    std::free(reply);
    return region;
}

bool ShowsPicture(const QImage& screen, const QImage& expected, int left, int top) {
    if (screen.isNull() || expected.isNull()) return false;
    // The picture's top-left pixel is taken as its see-through colour, and those pixels are
    // skipped; every other pixel must match exactly and lie on the screen.
    const QRgb hole = expected.pixel(0, 0);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            QRgb want = expected.pixel(x, y);
            if (want == hole) continue;
            if (!screen.valid(left + x, top + y) || screen.pixel(left + x, top + y) != want) return false;
        }
    return true;
}

QPoint FirstCoveredHole(const QImage& screen, const QImage& expected, int left, int top) {
    // (0, 0) for a null image, so callers expecting (-1, -1) fail.
    if (screen.isNull() || expected.isNull()) return {0, 0};
    const QRgb hole = expected.pixel(0, 0);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            if (expected.pixel(x, y) != hole) continue;
            const int sx = left + x;
            const int sy = top + y;
            // Each see-through pixel must show exactly the stripe colour beneath it.
            if (!screen.valid(sx, sy) || screen.pixel(sx, sy) != Desktop::BackdropAt(sx, sy)) return {x, y};
        }
    return {-1, -1};
}

QPoint OpaquePoint(const QImage& picture) {
    const QPoint centre(picture.width() / 2, picture.height() / 2);
    // Falls back to the point at a third of each side when the centre has the see-through colour;
    // that point itself is not checked.
    return picture.pixel(centre) != picture.pixel(0, 0) ? centre : QPoint(picture.width() / 3, picture.height() / 3);
}

}  // namespace moltbell::test
