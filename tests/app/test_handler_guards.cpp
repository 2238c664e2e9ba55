// Every handler that touches files catches at its boundary: what it meets
// shows as a message box with the error's message, and the program keeps
// running. One row per handler, each made to fail through its real signal.

#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "config/form2_fixture.h"
#include "form1_fixture.h"

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;

// The text of every message box that shows while `action` runs; each box is
// read and closed from inside its own modal loop.
std::vector<std::string> MessagesDuring(const std::function<void()>& action) {
    std::vector<std::string> texts;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts.push_back(box->text().toStdString());
            box->accept();
        } else if (clock.elapsed() > 30000) {
            poll.stop();
        }
    });
    poll.start(10);
    action();
    poll.stop();
    return texts;
}

// A program folder where the dialog can no longer be told what it is: the
// stand-in for whatever a handler may meet below it.
class FailingHost : public DialogHost {
public:
    std::string ProgramFolder() const override {
        if (fail) throw std::runtime_error("The program folder cannot be read");
        return DialogHost::ProgramFolder();
    }
    bool fail = false;
};

class HandlerGuards : public Form1Test {};

TEST_F(HandlerGuards, EveryHandlerThatTouchesFilesReportsAndTheProgramKeepsRunning) {
    struct Row {
        const char* handler;
        // Sets up the fault and fires the handler through its real signal;
        // gives the messages shown and whether the program still runs.
        std::function<std::pair<std::vector<std::string>, bool>()> run;
        std::string expected;
    };
    TempDir program;
    const std::string folder = program.path().string();
    auto fifo = [](const fs::path& file) {
        fs::remove(file);
        EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
    };
    // The main form with recorded reports replaced by its own message boxes.
    auto mainForm = [&] {
        form = std::make_unique<TForm1>(program.path(), std::make_unique<RecordingSound>(played));
        form->setVisible(true);
        return form.get();
    };
    // The form still answers: test mode shows its count.
    auto formRuns = [&] {
        form->TestModeValue = 3;
        form->TestMode1Click();
        return form->LastCount == 3 && form->isVisible();
    };
    // A dialog over the failing host, the fault switched on after it opened.
    auto inDialog = [&](const std::function<void(TForm2&, FailingHost&)>& fire) {
        FailingHost host;
        host.folder.write("Skins/Skin.ini", "[About]\r\nskinname=S\r\n");
        host.folder.write("[Language]/Lang.ini", "[About]\r\nlanguage=L\r\n");
        std::vector<std::string> shown;
        bool running = false;
        RunDialog(host, [&](TForm2& dialog) {
            QPointer<TForm2> open = &dialog;
            host.fail = true;
            shown = MessagesDuring([&] { fire(dialog, host); });
            host.fail = false;
            running = open && open->isVisible();
            dialog.ButtonCancel->click();
        });
        return std::make_pair(shown, running);
    };
    Row rows[] = {
        {"TForm1 mouse release: saves the position to Moltbell.ini",
         [&] {
             fifo(program / "Moltbell.ini");
             TForm1* f = mainForm();
             auto shown = MessagesDuring([&] {
                 QTest::mousePress(f, Qt::LeftButton, {}, QPoint(2, 2));
                 QTest::mouseRelease(f, Qt::LeftButton, {}, QPoint(2, 2));
             });
             const bool fifoKept = fs::status(program / "Moltbell.ini").type() == fs::file_type::fifo;
             fs::remove(program / "Moltbell.ini");
             return std::make_pair(shown, formRuns() && fifoKept);
         },
         "Unable to write to " + folder + "/Moltbell.ini"},
        {"TForm1 Config, then TForm2 OK: writes Account.ini and Moltbell.ini",
         [&] {
             fifo(program / "Account.ini");
             TForm1* f = mainForm();
             std::vector<std::string> shown;
             bool dialogRan = false;
             QTimer::singleShot(0, f, [&] {
                 auto* dialog = qobject_cast<TForm2*>(QApplication::activeModalWidget());
                 if (dialog == nullptr) return;
                 shown = MessagesDuring([&] { dialog->ButtonOK->click(); });
                 dialogRan = dialog->isVisible();
                 dialog->ButtonCancel->click();
             });
             f->Config1->trigger();
             fs::remove(program / "Account.ini");
             return std::make_pair(shown, dialogRan && formRuns());
         },
         "Unable to write to " + folder + "/Account.ini"},
        {"TForm2 OK: writes Moltbell.ini after Account.ini",
         [&] {
             return inDialog([&](TForm2& dialog, FailingHost& host) {
                 host.fail = false;
                 fifo(host.folder / "Moltbell.ini");
                 dialog.ButtonOK->click();
             });
         },
         "Unable to write to <host>/Moltbell.ini"},
        {"TForm2 skin list: reads the skin's Skin.ini and Empty.bmp",
         [&] { return inDialog([](TForm2& dialog, FailingHost&) { dialog.ListSkin->setCurrentRow(0); }); },
         "The program folder cannot be read"},
        {"TForm2 language list: reads the language file",
         [&] { return inDialog([](TForm2& dialog, FailingHost&) { dialog.ListLanguage->setCurrentRow(0); }); },
         "The program folder cannot be read"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.handler);
        auto [shown, running] = row.run();
        ASSERT_EQ(shown.size(), 1u);
        if (row.expected.find("<host>") != std::string::npos) {
            EXPECT_TRUE(shown[0].starts_with("Unable to write to ")) << shown[0];
            EXPECT_TRUE(shown[0].ends_with("/Moltbell.ini")) << shown[0];
        } else {
            EXPECT_EQ(shown[0], row.expected);
        }
        EXPECT_TRUE(running);
        form.reset();
    }
}

}  // namespace
}  // namespace moltbell::test
