// What the settings files cost the user: the reload after the dialog, the
// dialog's save (one atomic, flushed rewrite per key), the position save at
// every mouse release, and parsing a large hand-edited file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/password_scramble.h"
#include "settings/settings_files.h"
#include "platform/ini_document.h"

namespace {

namespace fs = std::filesystem;
using namespace moltbell;

// A program folder on the real disk (not a tmpfs), as the program has.
class Folder {
public:
    // The pattern must end in XXXXXX and be writable, because mkdtemp replaces those characters in
    // place. MOLTBELL_BENCH_DIR chooses the parent folder, or the current folder if it is unset. A
    // failure aborts, since no benchmark can run without the folder.
    Folder() {
        const char* base = std::getenv("MOLTBELL_BENCH_DIR");
        std::string pattern = (base ? fs::path(base) : fs::current_path()) / "moltbell-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Every account slot is filled and enabled, so a save writes its largest set of keys.
DialogSettings FullDialog() {
    DialogSettings s;
    for (int n = 0; n < kAccountSlotCount; ++n)
        s.Accounts[static_cast<size_t>(n)] = {true, "pop" + std::to_string(n) + ".example.com",
                                              "user" + std::to_string(n), "password-" + std::to_string(n),
                                              "110"};
    return s;
}

// Real time is measured, so the time spent waiting on the disk's flushes is counted, not only CPU
// time.
void BM_DialogSave(benchmark::State& state) {
    Folder folder;
    const DialogSettings settings = FullDialog();
    for (auto _ : state) WriteDialogSettings(folder.path(), settings, "Default", "English");
    // Each save counts as 5 keys for each account slot plus 15 more.
    state.SetItemsProcessed(state.iterations() * (5 * kAccountSlotCount + 15));
    state.SetLabel("items = keys written");
}
BENCHMARK(BM_DialogSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WatcherReload(benchmark::State& state) {
    Folder folder;
    // Both files are written first, so every reload parses a full dialog and a stored position.
    WriteDialogSettings(folder.path(), FullDialog(), "Default", "English");
    WriteWindowPosition(folder.path(), 10, 20);
    WatcherSettings watcher;
    for (auto _ : state) {
        ReadWatcherSettings(folder.path(), watcher);
        benchmark::DoNotOptimize(watcher);
    }
}
BENCHMARK(BM_WatcherReload)->Unit(benchmark::kMicrosecond);

void BM_PositionSave(benchmark::State& state) {
    Folder folder;
    WriteDialogSettings(folder.path(), FullDialog(), "Default", "English");
    int32_t left = 0;
    // The left coordinate changes each iteration (1, 2, … 999, 0, 1 …), so no write repeats the
    // previous value.
    for (auto _ : state) WriteWindowPosition(folder.path(), ++left % 1000, 300);
}
BENCHMARK(BM_PositionSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseLargeFile(benchmark::State& state) {
    std::string bytes;
    // Each section is a header, a comment and 10 keys: Arg(10) gives 100 keys, and Arg(1000) gives
    // 10000.
    for (int s = 0; s < state.range(0); ++s) {
        bytes += "[Section" + std::to_string(s) + "]\r\n; comment\r\n";
        for (int k = 0; k < 10; ++k)
            bytes += "Key" + std::to_string(k) + " = value " + std::to_string(k) + "\r\n";
    }
    for (auto _ : state) {
        IniDocument doc = IniDocument::Parse(bytes);
        // The read keeps the parse from being optimised away.
        benchmark::DoNotOptimize(doc.ReadString("Section0", "Key9", ""));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseLargeFile)->Arg(10)->Arg(1000);

void BM_PasswordRoundTrip(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadPassword(StorePassword("a password of 28 characters.")));
}
BENCHMARK(BM_PasswordRoundTrip);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
