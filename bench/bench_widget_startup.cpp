// Start-up and idle cost of the real widget against the floor of a minimal
// Qt Widgets program with one frameless window, under a private Xvfb:
//  - time from the start of the process to its window's first pixels on
//    the screen (median of several starts),
//  - resident memory once it shows,
//  - CPU time the widget uses while it idles for 60 s.
// Usage: bench_widget_startup [idle seconds] [starts]

#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/child_process.h"
#include "settings/settings_files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using moltbell::test::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLeft = 100;
constexpr int kTop = 100;
// A pixel inside both windows: the floor fills its window, and the
// Default skin's envelope is light there.
constexpr int kProbeX = kLeft + 20;
constexpr int kProbeY = kTop + 20;

std::string StartXvfb(std::unique_ptr<ChildProcess>& server) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24", "-br",
                                 "-nolisten", "tcp"},
        std::vector<std::string>{}, std::string{}, fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return number.empty() ? std::string{} : ":" + number;
}

// The probe pixel is no longer the black root window.
bool Painted(xcb_connection_t* connection, xcb_window_t root) {
    auto* reply = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, kProbeX, kProbeY, 1, 1, ~0u), nullptr);
    if (reply == nullptr) return false;
    uint32_t pixel = 0;
    std::copy_n(xcb_get_image_data(reply), std::min<int>(4, xcb_get_image_data_length(reply)),
                reinterpret_cast<uint8_t*>(&pixel));
    free(reply);
    return (pixel & 0xFFFFFF) != 0;
}

long StatusKb(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atol(field.c_str());  // utime, stime
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

struct Start {
    double ms = 0;
    long rssKb = 0;
};

// Starts the program, waits for its first pixels, then for its memory to
// settle; leaves it running in `process`.
Start Measure(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& display,
              std::unique_ptr<ChildProcess>& process) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    Start result;
    const auto begin = Clock::now();
    process = std::make_unique<ChildProcess>(argv, env);
    while (!Painted(connection, root) && Clock::now() - begin < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    result.ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    xcb_disconnect(connection);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    result.rssKb = StatusKb(process->pid(), "VmRSS:");
    return result;
}

void Stop(std::unique_ptr<ChildProcess>& process) {
    process->Signal(SIGTERM);
    process->Wait(10000);
    process.reset();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int starts = argc > 2 ? std::atoi(argv[2]) : 7;
    moltbell::test::TempDir dir;
    const fs::path program = dir / "program";
    fs::create_directories(program);
    fs::copy_file(MOLTBELL_EXECUTABLE, program / "moltbell");
    fs::copy(fs::path(MOLTBELL_EXECUTABLE).parent_path() / "Default", program / "Default", fs::copy_options::recursive);
    moltbell::WriteWindowPosition(program, kLeft, kTop);
    fs::create_directories(dir / "run");

    std::unique_ptr<ChildProcess> server;
    const std::string display = StartXvfb(server);
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const std::vector<std::string> env = {"DISPLAY=" + display, "QT_QPA_PLATFORM=",
                                          "XDG_RUNTIME_DIR=" + (dir / "run").string()};
    const std::vector<std::string> floorArgv = {MOLTBELL_FLOOR, std::to_string(kLeft), std::to_string(kTop)};
    const std::vector<std::string> widgetArgv = {(program / "moltbell").string()};

    std::vector<double> floorMs, widgetMs, floorKb, widgetKb;
    std::unique_ptr<ChildProcess> process;
    for (int i = 0; i < starts; ++i) {
        // Alternate, so that a busy moment of the machine hits both alike.
        Start f = Measure(floorArgv, env, display, process);
        Stop(process);
        Start w = Measure(widgetArgv, env, display, process);
        Stop(process);
        floorMs.push_back(f.ms);
        widgetMs.push_back(w.ms);
        floorKb.push_back(double(f.rssKb));
        widgetKb.push_back(double(w.rssKb));
    }
    std::printf("start to first paint (median of %d): floor %.1f ms, widget %.1f ms, ratio %.2f\n", starts,
                Median(floorMs), Median(widgetMs), Median(widgetMs) / Median(floorMs));
    std::printf("resident memory after start:         floor %.0f KiB, widget %.0f KiB, ratio %.2f\n",
                Median(floorKb), Median(widgetKb), Median(widgetKb) / Median(floorKb));

    Measure(widgetArgv, env, display, process);
    const double before = CpuSeconds(process->pid());
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double used = CpuSeconds(process->pid()) - before;
    std::printf("CPU time while idle for %d s:        %.3f s (%.3f s per minute)\n", idleSeconds, used,
                used * 60.0 / idleSeconds);
    Stop(process);
    return 0;
}
