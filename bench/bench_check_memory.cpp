// Memory across checks: the main form checks a 50-message mailbox on a
// private Dovecot 1000 times; resident memory after 10 checks and after
// 1000 shows whether anything grows from check to check.
// Usage: bench_check_memory [checks] [messages]

#include <QApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/form1.h"
#include "settings/settings_files.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"

namespace {

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int checks = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int messages = argc > 2 ? std::atoi(argv[2]) : 50;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    using moltbell::test::DovecotServer;
    const std::string why = DovecotServer::Unavailability();
    if (!why.empty()) {
        std::fprintf(stderr, "Dovecot needed: %s\n", why.c_str());
        return 1;
    }
    DovecotServer dovecot({{"bench", "pw", DovecotServer::SimpleMessages(messages)}});
    moltbell::test::TempDir dir;
    moltbell::DialogSettings settings;
    settings.Accounts[0] = {true, dovecot.Host(), "bench", "pw", dovecot.PortText()};
    moltbell::WriteDialogSettings(dir.path(), settings, "Default", "English");

    moltbell::TForm1 form(dir.path());
    long after10 = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 1; i <= checks; ++i) {
        form.CheckMail1Click();
        // The check runs on the account's worker; its result comes back to
        // this thread as a queued call.
        while (form.CheckRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // What the event loop does once a check has returned to it: the
        // objects a check let go (the old Messages submenu) are deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (form.LastCount != messages) {
            std::fprintf(stderr, "check %d counted %d\n%s", i, form.LastCount, dovecot.LogText().c_str());
            return 1;
        }
        if (i == 10) after10 = ResidentKb();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const long afterAll = ResidentKb();
    std::printf("%d checks of %d messages: %.1f ms per check\n", checks, messages, seconds * 1000 / checks);
    std::printf("resident memory after 10 checks: %ld KiB, after %d: %ld KiB (%+ld KiB)\n", after10, checks, afterAll,
                afterAll - after10);
    return 0;
}
