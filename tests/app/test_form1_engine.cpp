// The widget's checks on the account engine: every account asked at once,
// the results applied in account order once all have answered, the window's
// thread free meanwhile, a second request starting nothing, and "Exit"
// ending a check at once.

#include <QElapsedTimer>
#include <QTimer>
#include <array>
#include <memory>

#include "form1_fixture.h"
#include "support/pop3_script_server.h"
#include "watch/pop_mailbox_script.h"

namespace moltbell::test {
namespace {

using EngineTest = Form1Test;

// An account on `server` in slot `slot`.
void SetSlot(TForm1& f, size_t slot, const Pop3ScriptServer& server) {
    f.Hosts[slot] = server.Address();
    f.Users[slot] = "u";
    f.Passwords[slot] = "p";
    f.Ports[slot] = server.Port();
}

// Eight accounts whose servers answer after different delays (the last
// slots first): whatever order their results come in, the menu lines, the
// per-account results and the tooltip follow the accounts' order, and the
// check is applied once, with one sound for the new total.
TEST_F(EngineTest, EightAccountsAreAppliedOnceInAccountOrder) {
    const std::array<int, 8> delays = {900, 100, 700, 0, 500, 300, 600, 200};
    std::vector<std::unique_ptr<Pop3ScriptServer>> servers;
    const std::string wave = dir.write("ding.wav", "RIFF").string();
    WriteConfig("MailMSG=1\r\nPlaySound=1\r\nWaveFile=" + wave + "\r\n");
    TForm1& f = Start();
    for (size_t n = 0; n < delays.size(); ++n) {
        // Each account on an address of its own, so that its lines name it.
        servers.push_back(std::make_unique<Pop3ScriptServer>(30000, "127.0.0." + std::to_string(n + 1)));
        ScriptMailbox(*servers[n], n, int(n % 3) + 1, delays[n]);
        servers[n]->Start();
        SetSlot(f, n, *servers[n]);
    }
    const uint64_t applied = f.ChecksApplied();
    const QMenu* before = f.MailHead;
    f.CheckMail1Click();
    EXPECT_TRUE(f.CheckRunning()) << "the check runs on the workers, not inside the click";
    ASSERT_TRUE(WaitForCheck(f));
    EXPECT_EQ(f.ChecksApplied(), applied + 1);

    std::vector<std::string> lines;
    std::string accountLines;
    int32_t total = 0;
    for (size_t n = 0; n < delays.size(); ++n) {
        const std::string host = "127.0.0." + std::to_string(n + 1);
        lines.push_back("[ " + host + " ]");
        const int messages = int(n % 3) + 1;
        for (int m = 1; m <= messages; ++m) lines.push_back(MessageLine(m, SubjectOf(n, m)));
        lines.push_back("-");
        accountLines += "\n" + host + " (u): " + std::to_string(messages);
        total += messages;
    }
    EXPECT_EQ(f.MailLines, lines);
    ASSERT_EQ(f.AccountResults.size(), delays.size());
    for (size_t n = 0; n < delays.size(); ++n) {
        EXPECT_EQ(f.AccountResults[n].Slot, int(n));
        EXPECT_EQ(f.AccountResults[n].Count, int(n % 3) + 1);
        EXPECT_FALSE(f.AccountResults[n].Failed) << n;
    }
    EXPECT_EQ(f.LastCount, total);
    EXPECT_EQ(f.CoolTrayIcon1.Hint(), "Moltbell: " + std::to_string(total) + " new messages" + accountLines);
    EXPECT_EQ(played.size(), 1u);
    EXPECT_NE(f.MailHead, before);
    EXPECT_TRUE(f.CheckMail1->isEnabled());
    EXPECT_TRUE(f.Config1->isEnabled());
    for (auto& server : servers) EXPECT_TRUE(server->Mismatches().empty());
    EXPECT_TRUE(errors.empty());
}

// A server that refuses STAT has told nothing about its mailbox: the account
// fails with the server's reason and adds nothing to the total, whatever
// another account's mailbox held.
TEST_F(EngineTest, ARefusedStatusFailsTheAccountWithoutCountingIt) {
    Pop3ScriptServer full(30000, "127.0.0.1");
    ScriptMailbox(full, 0, 3);
    full.Start();
    Pop3ScriptServer refusing(30000, "127.0.0.2");
    ScriptLogin(refusing);
    refusing.Expect("STAT").Send("-ERR mailbox locked\r\n");
    refusing.Start();
    WriteConfig("MailMSG=1\r\n");
    TForm1& f = Start();
    SetSlot(f, 0, full);
    SetSlot(f, 1, refusing);
    f.CheckMail1Click();
    ASSERT_TRUE(WaitForCheck(f));
    ASSERT_EQ(f.AccountResults.size(), 2u);
    const TAccountResult& refused = f.AccountResults[1];
    EXPECT_FALSE(refused.Answered);
    EXPECT_TRUE(refused.Failed);
    EXPECT_NE(refused.Error.find("mailbox locked"), std::string::npos) << refused.Error;
    EXPECT_EQ(f.LastCount, 3);
    EXPECT_EQ(f.CoolTrayIcon1.Hint(),
              "Moltbell: 3 new messages\n127.0.0.1 (u): 3\n127.0.0.2 (u): " + refused.Error);
    EXPECT_EQ(f.MailLines.back(), "-");
    EXPECT_EQ(f.MailLines[f.MailLines.size() - 2], AccountErrorLine("127.0.0.2", refused.Error));
}

class SlowCheckTest : public Form1Test {
protected:
    // One account on a server that greets, reads USER and then never answers.
    TForm1& StartOnSilentServer() {
        server.Send("+OK ready\r\n").Expect("USER u").Silent();
        server.Start();
        dir.write("Account.ini",
                  "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=u\r\nPort=" + server.PortText() + "\r\n");
        WriteConfig("AutoUpdate=1\r\nInterval=60\r\n");
        TForm1& f = Start();
        f.PopTimeoutMs = 60000;
        f.show();
        return f;
    }
    // Until the server has read USER: the check waits for it now.
    bool WaitUntilWaiting() {
        return WaitUntil([this] { return server.Received().size() >= 2; }, 30000);  // CAPA, USER
    }

    Pop3ScriptServer server{120000};
};

// While a server keeps the check waiting, the click has long returned and
// the window's own timers fire on time from its event loop.
TEST_F(SlowCheckTest, TheWindowStaysResponsiveDuringASlowCheck) {
    TForm1& f = StartOnSilentServer();
    f.CheckMail1Click();
    EXPECT_TRUE(f.CheckRunning()) << "the click returned while the server is silent";
    ASSERT_TRUE(WaitUntilWaiting());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);
    QElapsedTimer clock;
    clock.start();
    WaitUntil([&] { return clock.elapsed() >= 1000; }, 5000);
    EXPECT_GE(ticks, 10) << "a timer on the window's thread was held back";
    EXPECT_TRUE(f.CheckRunning());
    // The greying of today holds while it runs.
    EXPECT_FALSE(f.CheckMail1->isEnabled());
    EXPECT_FALSE(f.Config1->isEnabled());
    EXPECT_FALSE(f.TestMode1->isEnabled());
    f.Exit1Click();
    EXPECT_FALSE(f.CheckRunning());
}

// `moltbell --check` while a check runs is answered at once and starts
// nothing more: no second session, no second result.
TEST_F(SlowCheckTest, ACheckRequestDuringACheckStartsNothingMore) {
    TForm1& f = StartOnSilentServer();
    const uint64_t applied = f.ChecksApplied();
    f.CheckMail1Click();
    ASSERT_TRUE(WaitUntilWaiting());
    for (const char* trigger : {"request", "menu", "timer"}) {
        SCOPED_TRACE(trigger);
        if (std::string(trigger) == "request")
            EXPECT_EQ(f.AnswerInstanceRequest("check"), "checking\n");
        else if (std::string(trigger) == "menu")
            f.CheckMail1Click();
        else
            f.Timer1Timer();
    }
    QElapsedTimer clock;
    clock.start();
    WaitUntil([&] { return clock.elapsed() >= 500; }, 5000);
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"CAPA", "USER u"}));
    EXPECT_TRUE(f.CheckRunning());
    EXPECT_EQ(f.ChecksApplied(), applied);
    f.Exit1Click();
}

// "Exit" (and SIGTERM, which comes to the same) while a server keeps the
// check waiting ends it at once: the session's socket is shut, the worker
// joined, the window closed; nothing of the check is applied.
TEST_F(SlowCheckTest, ExitDuringACheckEndsItPromptly) {
    TForm1& f = StartOnSilentServer();
    f.TestModeValue = 4;
    f.TestMode1Click();
    const uint64_t applied = f.ChecksApplied();
    f.CheckMail1Click();
    ASSERT_TRUE(WaitUntilWaiting());
    QElapsedTimer clock;
    clock.start();
    f.Exit1Click();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(f.CheckRunning());
    EXPECT_FALSE(f.isVisible());
    // Nothing arrives later either.
    WaitUntil([&] { return clock.elapsed() >= 300; }, 5000);
    EXPECT_EQ(f.ChecksApplied(), applied);
    EXPECT_EQ(f.LastCount, 4);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace moltbell::test
