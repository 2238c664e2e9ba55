// A check that waits for a slow server runs on the account engine's
// workers: the widget stays alive, a second check and the commands that
// would pull its data away are refused, and "Exit" ends it at once.

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>

#include "form1_fixture.h"
#include "support/pop3_script_server.h"

namespace moltbell::test {
namespace {

class GuardTest : public Form1Test {
protected:
    // An account on a server that greets, refuses CAPA, reads USER and then
    // never answers.
    void SlowServer() {
        server.Send("+OK ready\r\n").Expect("USER u").Silent();
        server.Start();
        dir.write("Account.ini", "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=u\r\nPort=" + server.PortText() + "\r\n");
    }

    // Runs `during` once the check is waiting for the server, from the
    // window's event loop.
    void WhenWaiting(std::function<void()> during) {
        auto* poll = new QTimer(form.get());
        QObject::connect(poll, &QTimer::timeout, form.get(), [this, poll, during] {
            if (!form->CheckRunning() || server.Received().size() < 2) return;  // CAPA, then USER
            poll->stop();
            during();
        });
        poll->start(10);
    }

    Pop3ScriptServer server{120000};
};

TEST_F(GuardTest, CommandsDuringAMenuCheckAreRefusedAndExitCancelsIt) {
    SlowServer();
    WriteConfig("AutoUpdate=1\r\nInterval=1\r\nTestMode=1\r\nTestModeValue=7\r\n");
    TForm1& f = Start();
    f.PopTimeoutMs = 60000;
    f.show();
    f.TestMode1Click();
    ASSERT_EQ(f.LastCount, 7);
    struct Seen {
        bool checkMail, config, testMode, timer;
        int lastCount;
    } seen{};
    bool ran = false;
    WhenWaiting([&] {
        ran = true;
        seen = {f.CheckMail1->isEnabled(), f.Config1->isEnabled(), f.TestMode1->isEnabled(), f.Timer1.Running(),
                f.LastCount};
        f.Timer1Timer();
        f.CheckMail1Click();
        f.TestMode1Click();
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(3, 3), f.mapToGlobal(QPointF(3, 3)),
                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f, &doubleClick);
        f.Exit1Click();
    });
    QElapsedTimer clock;
    clock.start();
    f.CheckMail1Click();
    ASSERT_TRUE(WaitUntil([&] { return ran; }, 30000));
    WaitForCheck(f);
    EXPECT_FALSE(seen.checkMail);
    EXPECT_FALSE(seen.config);
    EXPECT_FALSE(seen.testMode);
    EXPECT_FALSE(seen.timer);
    EXPECT_EQ(seen.lastCount, 7);
    // Nothing nested reached the server or the display...
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"CAPA", "USER u"}));
    EXPECT_EQ(f.LastCount, 7);
    // ...and Exit ended the check long before the server's time-out, then
    // closed the widget.
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_FALSE(f.CheckRunning());
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(f.MailLines.empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(GuardTest, TimerCheckRefusesNestedChecksAndClosingCancelsIt) {
    SlowServer();
    WriteConfig("AutoUpdate=1\r\nInterval=1\r\n");
    TForm1& f = Start();
    f.PopTimeoutMs = 60000;
    f.show();
    f.TestModeValue = 2;
    f.TestMode1Click();  // something shown, so the timer's refresh polls
    bool ran = false;
    WhenWaiting([&] {
        ran = true;
        EXPECT_TRUE(f.Timer1.Running());  // a timer check stops nothing
        f.Timer1Timer();
        f.CheckMail1Click();
        f.close();  // the window manager's close, or SIGTERM
        // At once: the check's sessions are cancelled and its workers joined.
        EXPECT_FALSE(f.CheckRunning());
        EXPECT_FALSE(f.isVisible());
    });
    f.Timer1Timer();
    ASSERT_TRUE(WaitUntil([&] { return ran; }, 30000));
    EXPECT_EQ(server.Received().size(), 2u);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.LastCount, 2);
}

// Waking from suspend (logind's signal, delivered here through the
// watcher's own slot) or the network's return starts a check when automatic
// checks are on; one that comes while a check runs waits for it, so there
// are never two at once and never a lost one.
TEST_F(GuardTest, AWakeRunsACheckAfterTheRunningOneAndNeverBesideIt) {
    auto fullSession = [this] {
        server.NextSession().Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p");
        server.Send("+OK\r\n").Expect("STAT").Send("+OK 0 0\r\n").Expect("LAST").Send("-ERR Unknown command\r\n");
        server.Expect("QUIT").Send("+OK\r\n");
    };
    server.Send("+OK ready\r\n").Expect("USER u").Silent();
    fullSession();
    fullSession();
    server.Start();
    dir.write("Account.ini", "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=u\r\nPort=" + server.PortText() + "\r\n");
    WriteConfig("AutoUpdate=1\r\nInterval=60\r\n");
    TForm1& f = Start();
    f.Passwords[0] = "p";
    f.PopTimeoutMs = 1500;
    f.WakeCheckDelayMs = 0;
    auto settle = [&](size_t commands) {
        QElapsedTimer clock;
        clock.start();
        while (server.Received().size() < commands && clock.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        clock.restart();
        while (clock.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    bool ran = false;
    WhenWaiting([&] {
        ran = true;
        f.WakeWatcher().HandlePrepareForSleep(true);   // going to sleep: nothing
        f.WakeWatcher().HandlePrepareForSleep(false);  // woken
        f.WakeWatcher().HandlePrepareForSleep(false);  // twice: still one check
    });
    f.CheckMail1Click();
    ASSERT_TRUE(WaitUntil([&] { return ran; }, 30000));
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"CAPA", "USER u"})) << "nothing beside the running check";
    settle(8);
    EXPECT_EQ(server.Received(),
              (std::vector<std::string>{"CAPA", "USER u", "CAPA", "USER u", "PASS p", "STAT", "LAST", "QUIT"}));
    EXPECT_EQ(f.LastCount, 0);
    EXPECT_FALSE(f.CheckRunning());

    // The network comes back: one more check. Online after online is no
    // return.
    f.WakeWatcher().HandleNetwork(false);
    f.WakeWatcher().HandleNetwork(true);
    f.WakeWatcher().HandleNetwork(true);
    settle(14);
    EXPECT_EQ(server.Received().size(), 14u);

    // Without automatic checks a wake changes nothing.
    f.AutoUpdate = false;
    f.WakeWatcher().HandlePrepareForSleep(false);
    settle(0);  // only the pause: nothing is expected
    EXPECT_EQ(server.Received().size(), 14u);
    EXPECT_TRUE(server.Mismatches().empty());
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace moltbell::test
