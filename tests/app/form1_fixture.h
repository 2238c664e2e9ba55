#pragma once

// A main form started from a fresh program folder, with its sound and its
// error reports recorded instead of played and shown.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "support/temp_dir.h"

namespace moltbell::test {

class RecordingSound : public TNotifySound {
public:
    explicit RecordingSound(std::vector<std::string>& played) : played_(played) {}
    void Play(const std::string& path) override { played_.push_back(path); }

private:
    std::vector<std::string>& played_;
};

class Form1Test : public ::testing::Test {
protected:
    // "Moltbell.ini" with a "Config" section of the given lines.
    void WriteConfig(const std::string& lines) { dir.write("Moltbell.ini", "[Config]\r\n" + lines); }

    TForm1& Start() {
        form = std::make_unique<TForm1>(dir.path(), std::make_unique<RecordingSound>(played));
        form->ReportError = [this](const std::string& message) { errors.push_back(message); };
        return *form;
    }

    // The captions of the "Messages" submenu; "-" for a separator.
    std::vector<std::string> MessageEntries() const {
        std::vector<std::string> entries;
        for (QAction* item : form->MailHead->actions())
            entries.push_back(item->isSeparator() ? "-" : item->text().toStdString());
        return entries;
    }

    TempDir dir;
    std::vector<std::string> played;
    std::vector<std::string> errors;
    std::unique_ptr<TForm1> form;
};

// Runs the event loop until `done` holds, at most `boundMs`; gives `done`'s
// last answer. The loop sleeps between events, so workers get the machine.
inline bool WaitUntil(const std::function<bool()>& done, int boundMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= boundMs) loop.quit();
    });
    if (done()) return true;
    poll.start(5);
    loop.exec();
    return done();
}

// A check runs on the account engine's workers and is applied by a queued
// call: this waits until no check runs any more (generously bounded).
inline bool WaitForCheck(TForm1& form, int boundMs = 60000) {
    return WaitUntil([&form] { return !form.CheckRunning(); }, boundMs);
}

// Two icons are the same picture.
inline bool SameIcon(const QIcon& a, const QIcon& b) {
    return !a.isNull() && a.cacheKey() == b.cacheKey();
}

}  // namespace moltbell::test
