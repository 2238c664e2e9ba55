// The session against a scripted loopback server: exact dialogues, refusals
// with their codes and events, replies in pieces, silence and dropped links.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/tcp_socket.h"
#include "pop3/kep_pop.h"
#include "support/pop3_script_server.h"

namespace moltbell {
namespace {

using test::Pop3ScriptServer;

// Records every event as one line, so a whole session reads as a trace.
struct EventLog {
    std::vector<std::string> lines;

    void Attach(TKepPOP& pop) {
        pop.OnConnect = [this, &pop](void* sender) { Add(sender == &pop.ClientSocket() ? "OnConnect" : "bad"); };
        pop.OnQuit = [this, &pop](void* sender) { Add(sender == &pop.ClientSocket() ? "OnQuit" : "bad"); };
        pop.OnError = [this, &pop](void* sender, int code, const std::string& msg) {
            Add(std::string(sender == &pop ? "" : "bad ") + "OnError " + std::to_string(code) + " " + msg);
        };
    }
    void Add(const std::string& line) { lines.push_back(line); }
};

// Connect, Login, Stat and Quit as the account polling calls them, stopping
// where the session fails; gives the results and the events as one trace.
std::string RunSession(TKepPOP& pop, Pop3ScriptServer& server) {
    EventLog log;
    log.Attach(pop);
    pop.Host = "127.0.0.1";
    // Port is swapped for the server's only while it still reads "110", so a case that set its own
    // port keeps it.
    if (pop.Port == "110") pop.Port = server.PortText();
    pop.UserId = "u";
    pop.Passwd = "p";
    pop.Connect();
    // ErrorFlag and Connected are written as 0 or 1, so the expected traces in the table compare
    // them as plain digits.
    log.Add("Connect ErrorFlag=" + std::to_string(pop.ErrorFlag) + " Connected=" + std::to_string(pop.Connected));
    // A failed Connect ends the trace here, which is why refused greetings show no Login line.
    if (pop.Connected) {
        bool ok = pop.Login();
        log.Add("Login " + std::to_string(ok));
        if (ok) {
            // Stat returns the count minus the number from LAST: STAT "+OK 3 1200" and LAST "+OK
            // 1" give 2, while MessageCount holds the full 3.
            uint32_t fresh = pop.Stat();
            log.Add("Stat " + std::to_string(fresh) + " MessageCount=" + std::to_string(pop.MessageCount) +
                    " ErrorFlag=" + std::to_string(pop.ErrorFlag));
            // Quit runs only after a successful Login; after a refused PASS the session is already
            // closed and its events are already in the trace.
            pop.Quit();
            log.Add("Quit Connected=" + std::to_string(pop.Connected));
        }
    }
    std::string trace;
    for (const std::string& line : log.lines) trace += line + "\n";
    return trace;
}

// Each case pairs the server's script, queued before Start, with the exact trace RunSession must
// produce, events and steps interleaved.
struct SessionCase {
    const char* name;
    std::function<void(Pop3ScriptServer&)> script;
    const char* trace;
};

// The greeting and credential exchange for the "u" and "p" that RunSession sets; the cases add the
// STAT, LAST and QUIT parts after it.
void LoginScript(Pop3ScriptServer& s) {
    s.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK welcome\r\n");
}

const SessionCase kSessionCases[] = {
    {"whole session",
     [](Pop3ScriptServer& s) {
         LoginScript(s);
         // With 3 messages and LAST at 1, the trace expects Stat 2 and MessageCount 3.
         s.Expect("STAT").Send("+OK 3 1200\r\n").Expect("LAST").Send("+OK 1\r\n");
         s.Expect("QUIT").Send("+OK bye\r\n");
     },
     "OnConnect\nConnect ErrorFlag=0 Connected=1\nLogin 1\nStat 2 MessageCount=3 ErrorFlag=0\n"
     "OnQuit\nQuit Connected=0\n"},
    {"greeting refused",
     [](Pop3ScriptServer& s) { s.Send("-ERR busy now\r\n"); },
     "OnConnect\nOnQuit\nOnError 2000 busy now\nConnect ErrorFlag=1 Connected=0\n"},
    {"greeting -ERRX counts as refused",
     [](Pop3ScriptServer& s) { s.Send("-ERRX odd\r\n"); },
     "OnConnect\nOnQuit\nOnError 2000 X odd\nConnect ErrorFlag=1 Connected=0\n"},
    // Only "+OK" is a success: a greeting in lower case is refused, and
    // neither the user name nor the password goes out.
    {"greeting -err in lower case is refused",
     [](Pop3ScriptServer& s) { s.Send("-err hi\r\n"); },
     "OnConnect\nOnQuit\nOnError 2000 -err hi\nConnect ErrorFlag=1 Connected=0\n"},
    {"lines before the greeting are no greeting",
     [](Pop3ScriptServer& s) { s.Send("* hello\r\n+OK ready\r\n"); },
     "OnConnect\nOnQuit\nOnError 2000 * hello\nConnect ErrorFlag=1 Connected=0\n"},
    {"garbage reply to STAT is no empty mailbox",
     [](Pop3ScriptServer& s) {
         LoginScript(s);
         // The ESC byte shows as "?" in the error text, and the garbage reply fails with code 2006
         // like a refused STAT, with MessageCount left at 0.
         s.Expect("STAT").Send("hello\x1b[2J 3 messages\r\n");
     },
     "OnConnect\nConnect ErrorFlag=0 Connected=1\nLogin 1\nOnQuit\nOnError 2006 hello?[2J 3 messages\n"
     "Stat 0 MessageCount=0 ErrorFlag=1\nQuit Connected=0\n"},
    {"PASS refused",
     [](Pop3ScriptServer& s) {
         // On a refused PASS, OnQuit comes before OnError 2001, and the trace ends at "Login 0"
         // because no Stat or Quit follows.
         s.Send("+OK\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("-ERR [AUTH] denied\r\n");
     },
     "OnConnect\nConnect ErrorFlag=0 Connected=1\nOnQuit\nOnError 2001 [AUTH] denied\nLogin 0\n"},
    {"STAT refused",
     [](Pop3ScriptServer& s) {
         LoginScript(s);
         // STAT's refusal text "locked" is reported as OnError 2006; the session closes, so the
         // later Quit adds no second OnQuit.
         s.Expect("STAT").Send("-ERR locked\r\n");
     },
     "OnConnect\nConnect ErrorFlag=0 Connected=1\nLogin 1\nOnQuit\nOnError 2006 locked\n"
     "Stat 0 MessageCount=0 ErrorFlag=1\nQuit Connected=0\n"},
    {"LAST refused keeps the session and the count",
     [](Pop3ScriptServer& s) {
         LoginScript(s);
         // LAST refused raises no OnError: MessageCount stays 3, Stat gives 0 with ErrorFlag set,
         // and QUIT still goes out on the open session.
         s.Expect("STAT").Send("+OK 3 1200\r\n").Expect("LAST").Send("-ERR Unknown command: LAST\r\n");
         s.Expect("QUIT").Send("+OK\r\n");
     },
     "OnConnect\nConnect ErrorFlag=0 Connected=1\nLogin 1\nStat 0 MessageCount=3 ErrorFlag=1\n"
     "OnQuit\nQuit Connected=0\n"},
    {"QUIT refused",
     [](Pop3ScriptServer& s) {
         LoginScript(s);
         s.Expect("STAT").Send("+OK 0 0\r\n").Expect("LAST").Send("+OK 0\r\n");
         // A refused QUIT still ends with Connected 0; OnQuit is reported before OnError 2002.
         s.Expect("QUIT").Send("-ERR cannot\r\n");
     },
     "OnConnect\nConnect ErrorFlag=0 Connected=1\nLogin 1\nStat 0 MessageCount=0 ErrorFlag=0\n"
     "OnQuit\nOnError 2002 cannot\nQuit Connected=0\n"},
    {"70000 messages are 70000",
     [](Pop3ScriptServer& s) {
         LoginScript(s);
         // 70000 is above 65535, so a 16-bit count would not hold it; both Stat and MessageCount
         // must read 70000.
         s.Expect("STAT").Send("+OK 70000 99999999\r\n").Expect("LAST").Send("+OK 0\r\n");
         s.Expect("QUIT").Send("+OK\r\n");
     },
     "OnConnect\nConnect ErrorFlag=0 Connected=1\nLogin 1\nStat 70000 MessageCount=70000 ErrorFlag=0\n"
     "OnQuit\nQuit Connected=0\n"},
    {"STAT without numbers",
     [](Pop3ScriptServer& s) {
         LoginScript(s);
         // "+OK" with no numbers counts as 0 messages, not as an error, and LAST's bare "+OK"
         // likewise gives 0.
         s.Expect("STAT").Send("+OK\r\n").Expect("LAST").Send("+OK\r\n").Expect("QUIT").Send("+OK\r\n");
     },
     "OnConnect\nConnect ErrorFlag=0 Connected=1\nLogin 1\nStat 0 MessageCount=0 ErrorFlag=0\n"
     "OnQuit\nQuit Connected=0\n"},
    {"every reply in 1-byte pieces",
     [](Pop3ScriptServer& s) {
         // One-byte pieces must give the same results as whole replies: 12 messages with LAST at
         // 10 give Stat 2.
         s.SendInPieces("+OK ready\r\n", 1).Expect("USER u").SendInPieces("+OK\r\n", 1);
         s.Expect("PASS p").SendInPieces("+OK in\r\n", 1).Expect("STAT").SendInPieces("+OK 12 3456\r\n", 1);
         s.Expect("LAST").SendInPieces("+OK 10\r\n", 1).Expect("QUIT").SendInPieces("+OK bye\r\n", 1);
     },
     "OnConnect\nConnect ErrorFlag=0 Connected=1\nLogin 1\nStat 2 MessageCount=12 ErrorFlag=0\n"
     "OnQuit\nQuit Connected=0\n"},
};

TEST(KepPOPSession, ScenarioTable) {
    // Every case gets its own server and TKepPOP, so no flag or event from one case reaches the
    // next.
    for (const SessionCase& c : kSessionCases) {
        SCOPED_TRACE(c.name);
        Pop3ScriptServer server;
        c.script(server);
        server.Start();
        TKepPOP pop;
        std::string trace = RunSession(pop, server);
        EXPECT_EQ(trace, c.trace);
        // WaitDone must be true for every case, so the server has played each scripted step.
        EXPECT_TRUE(server.WaitDone());
        // A refused greeting gets no command at all: no USER, no PASS.
        if (trace.find("Connect ErrorFlag=1") != std::string::npos) {
            EXPECT_EQ(server.Received(), std::vector<std::string>{});
        }
        // Mismatches lists commands that differed from the script's Expect steps; an empty list
        // means every command came in the expected order.
        EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
    }
}

// CAPA is not part of the RFC 1939 exchange: a server that cannot carry it
// through is checked in a second session that does not ask it, with the
// outcome that exchange gives.
TEST(KepPOPSession, BrokenCapaIsLeftForASessionWithoutIt) {
    std::string tooLong = "+OK\r\n";
    // 250 lines is more than the 200-line bound named in the case titles, so the list is too long
    // whether or not its end follows.
    for (int n = 0; n < 250; ++n) tooLong += "X-CAPABILITY-" + std::to_string(n) + "\r\n";
    struct Case {
        const char* name;
        std::function<void(Pop3ScriptServer&)> capa;  // the first session, after its greeting
    };
    const Case cases[] = {
        {"the connection closed at CAPA", [](Pop3ScriptServer& s) { s.Expect("CAPA").Close(); }},
        {"the status line alone, then closed", [](Pop3ScriptServer& s) { s.Expect("CAPA").Send("+OK\r\n").Close(); }},
        {"a list without its end, then closed",
         [](Pop3ScriptServer& s) { s.Expect("CAPA").Send("+OK\r\nTOP\r\nUSER\r\nPIPELI").Close(); }},
        {"a list without its end, then silence",
         [](Pop3ScriptServer& s) { s.Expect("CAPA").Send("+OK\r\nTOP\r\nUSER\r\n").Silent(); }},
        {"a list of more than 200 lines, without its end",
         [&](Pop3ScriptServer& s) { s.Expect("CAPA").Send(tooLong).Silent(); }},
        {"a list of more than 200 lines, with its end",
         [&](Pop3ScriptServer& s) { s.Expect("CAPA").Send(tooLong + ".\r\n").Silent(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pop3ScriptServer server;
        server.Send("+OK ready\r\n");
        c.capa(server);
        // After NextSession the script belongs to the second connection, which follows the RFC
        // 1939 exchange without CAPA.
        server.NextSession();
        LoginScript(server);
        server.Expect("STAT").Send("+OK 3 1200\r\n").Expect("LAST").Send("+OK 1\r\n");
        server.Expect("QUIT").Send("+OK bye\r\n");
        server.Start();
        TKepPOP pop;  // the waits as in use: CAPA's own, then 30 s for any other reply
        auto start = std::chrono::steady_clock::now();
        // The first OnConnect and OnQuit come from the session given up at CAPA; only the second
        // session's results appear in the trace.
        EXPECT_EQ(RunSession(pop, server),
                  "OnConnect\nOnQuit\nOnConnect\nConnect ErrorFlag=0 Connected=1\nLogin 1\n"
                  "Stat 2 MessageCount=3 ErrorFlag=0\nOnQuit\nQuit Connected=0\n");
        // A list cut short gets no more than CAPA's own wait, not a reply's.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        // No capability from the broken list is kept, even from the lines that arrived before the
        // break.
        EXPECT_TRUE(pop.Capabilities.empty());
        EXPECT_TRUE(server.WaitDone());
        EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
        // CAPA once: the second session asks the RFC 1939 way only.
        EXPECT_EQ(server.Received(), (std::vector<std::string>{"CAPA", "USER u", "PASS p", "STAT", "LAST", "QUIT"}));
    }
}

// The second session is not given a fresh time bound: when the check's
// deadline passes during CAPA, the account fails instead of starting over.
TEST(KepPOPSession, BrokenCapaKeepsTheSessionDeadline) {
    Pop3ScriptServer server;
    // The first session gets a CAPA list that never ends and then silence; the second session's
    // script is still queued, yet it must never be reached.
    server.Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nTOP\r\n").Silent().NextSession();
    LoginScript(server);
    server.Start();
    TKepPOP pop;
    pop.SessionDeadlineMs = 1000;  // shorter than CAPA's wait
    pop.Host = "127.0.0.1";
    pop.Port = server.PortText();
    // A deadline that passes inside Connect is reported through ErrorFlag and LastErrorText, not
    // by an exception.
    EXPECT_NO_THROW(pop.Connect());
    EXPECT_TRUE(pop.ErrorFlag);
    EXPECT_FALSE(pop.Connected);
    EXPECT_EQ(pop.LastErrorText, "Server too slow");
    // Only CAPA arrived, so no second session started after the deadline passed.
    EXPECT_EQ(server.Received(), std::vector<std::string>{"CAPA"});
}

TEST(KepPOPSession, ReplyFieldsAndLastErrorTextAfterRefusal) {
    Pop3ScriptServer server;
    // The blanks around the refusal text are trimmed: "-ERR   no such user  " gives ReplyText "no
    // such user".
    server.Send("+OK hello there\r\n").Expect("USER u").Send("-ERR   no such user  \r\n");
    server.Start();
    TKepPOP pop;
    pop.Host = "127.0.0.1";
    pop.Port = server.PortText();
    pop.UserId = "u";
    pop.Connect();
    // After Connect, the reply fields hold the greeting's status and text.
    EXPECT_EQ(pop.ReplyStatus, "+OK");
    EXPECT_EQ(pop.ReplyText, "hello there");
    EXPECT_FALSE(pop.Login());
    EXPECT_EQ(pop.ReplyStatus, "-ERR");
    EXPECT_EQ(pop.ReplyText, "no such user");
    // LastErrorText takes the trimmed refusal text, and the refusal also closes the session.
    EXPECT_EQ(pop.LastErrorText, "no such user");
    EXPECT_TRUE(pop.ErrorFlag);
    EXPECT_FALSE(pop.Connected);
}

TEST(KepPOPSession, ClosedSessionGuards) {
    Pop3ScriptServer server;
    server.Send("+OK\r\n").Expect("USER u").Send("-ERR no\r\n");
    server.Start();
    TKepPOP pop;
    EventLog log;
    log.Attach(pop);
    // Before any Connect: nothing is sent, nothing raised by Quit.
    EXPECT_THROW(
        {
            try {
                pop.Login();
            } catch (const EKepPOPError& e) {
                EXPECT_STREQ(e.what(), "Invalid Op. Not connected.");
                throw;
            }
        },
        EKepPOPError);
    EXPECT_THROW(pop.Stat(), EKepPOPError);
    // Quit before any Connect returns quietly and raises no event, as the empty log below shows.
    pop.Quit();
    EXPECT_TRUE(log.lines.empty());
    // After a refused login the session is closed: Stat raises instead of
    // writing to a stream that is gone.
    pop.Host = "127.0.0.1";
    pop.Port = server.PortText();
    pop.UserId = "u";
    pop.Connect();
    EXPECT_FALSE(pop.Login());
    EXPECT_THROW(pop.Stat(), EKepPOPError);
    // The refused login has already reported OnQuit; counting the events here shows that the later
    // Quit reports nothing more.
    size_t events = log.lines.size();
    pop.Quit();
    EXPECT_EQ(log.lines.size(), events);
    EXPECT_TRUE(server.WaitDone());
    // Only CAPA and USER reached the server: after USER was refused, no PASS and no STAT went out.
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"CAPA", "USER u"}));
}

TEST(KepPOPSession, SecondConnectStartsClean) {
    Pop3ScriptServer server;
    // The first connection is refused at its greeting, leaving ErrorFlag and "go away" behind for
    // the second Connect to clear.
    server.Send("-ERR go away\r\n").NextSession();
    server.Send("+OK\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
    server.Expect("STAT").Send("+OK 5 100\r\n").Expect("LAST").Send("+OK 5\r\n");
    server.Start();
    TKepPOP pop;
    pop.Host = "127.0.0.1";
    pop.Port = server.PortText();
    pop.UserId = "u";
    pop.Passwd = "p";
    pop.Connect();
    EXPECT_TRUE(pop.ErrorFlag);
    EXPECT_EQ(pop.LastErrorText, "go away");
    // The second Connect must reset ErrorFlag, Connected, MessageCount and LastErrorText from the
    // failed first attempt.
    pop.Connect();
    EXPECT_FALSE(pop.ErrorFlag);
    EXPECT_TRUE(pop.Connected);
    EXPECT_EQ(pop.MessageCount, 0);
    EXPECT_EQ(pop.LastErrorText, "");
    ASSERT_TRUE(pop.Login());
    // STAT gives 5 and LAST gives 5, so Stat returns 5 minus 5, that is 0, while MessageCount is
    // 5.
    EXPECT_EQ(pop.Stat(), 0);
    EXPECT_EQ(pop.MessageCount, 5);
}

TEST(KepPOPSession, ConnectFailuresNeverRaise) {
    // A port nobody listens on: take a free one and close it again.
    uint16_t freePort;
    {
        Pop3ScriptServer probe;
        freePort = probe.Port();
    }
    TKepPOP pop;
    int quits = 0;
    pop.OnQuit = [&](void*) { ++quits; };
    pop.Host = "127.0.0.1";
    pop.Port = std::to_string(freePort);
    EXPECT_NO_THROW(pop.Connect());
    EXPECT_TRUE(pop.ErrorFlag);
    EXPECT_FALSE(pop.Connected);
    EXPECT_EQ(pop.LastErrorText, "Connection refused");
    EXPECT_THROW(pop.Login(), EKepPOPError);
    EXPECT_EQ(quits, 1);  // the socket existed: its disconnect is reported
    // 70000 is above the 65535 port limit, so Connect fails as "Invalid port" before any socket
    // exists.
    pop.Port = "70000";
    pop.Connect();
    EXPECT_TRUE(pop.ErrorFlag);
    EXPECT_EQ(pop.LastErrorText, "Invalid port");
    EXPECT_EQ(quits, 1);  // refused before any socket existed
}

TEST(KepPOPSession, HostNameIsResolvedAndDottedAddressIsNot) {
    Pop3ScriptServer server;
    server.Send("+OK\r\n").NextSession().Send("+OK\r\n");
    server.Start();
    TKepPOP pop;
    pop.Port = server.PortText();
    // A name is kept as Host with Address empty; a dotted address fills Address and leaves Host
    // empty, as the next Connect shows.
    pop.Host = "localhost";
    pop.Connect();
    EXPECT_EQ(pop.ClientSocket().Host(), "localhost");
    EXPECT_EQ(pop.ClientSocket().Address(), "");
    EXPECT_TRUE(pop.Connected);
    pop.Host = "127.0.0.1";
    pop.Connect();
    EXPECT_EQ(pop.ClientSocket().Address(), "127.0.0.1");
    EXPECT_EQ(pop.ClientSocket().Host(), "");
    EXPECT_TRUE(pop.Connected);
}

TEST(KepPOPSession, PortThatIsNoNumberMeans110) {
    // Port 110 on a loopback address of our own, so parallel tests do not meet.
    std::string address = "127.0.1." + std::to_string(2 + getpid() % 250);
    std::unique_ptr<Pop3ScriptServer> server;
    try {
        server = std::make_unique<Pop3ScriptServer>(30000, address, 110);
    } catch (const std::exception&) {
        GTEST_SKIP() << "port 110 needs root";
    }
    server->Send("+OK on 110\r\n");
    server->Start();
    TKepPOP pop;
    pop.Host = address;
    // "abc" is no number, so Connect falls back to port 110, where the server listens.
    pop.Port = "abc";
    pop.Connect();
    EXPECT_EQ(pop.ClientSocket().Port(), 110);
    EXPECT_TRUE(pop.Connected);
    EXPECT_EQ(pop.ReplyText, "on 110");
}

TEST(KepPOPSession, SilentServerTimesOutWhileTheHookRuns) {
    Pop3ScriptServer server;
    LoginScript(server);
    server.Expect("STAT").Silent();
    server.Start();
    TKepPOP pop;
    int hookCalls = 0;
    // ProcessMessages is called while a reply is awaited; here it only counts its calls.
    pop.ProcessMessages = [&] { ++hookCalls; };
    pop.TimeoutMs = 1000;
    pop.Host = "127.0.0.1";
    pop.Port = server.PortText();
    pop.UserId = "u";
    pop.Passwd = "p";
    pop.Connect();
    ASSERT_TRUE(pop.Login());
    // The count is reset so that only Stat's wait counts, not the calls made during Connect and
    // Login.
    hookCalls = 0;
    try {
        pop.Stat();
        ADD_FAILURE() << "Stat returned on a silent server";
    } catch (const EKepPOPError& e) {
        EXPECT_STREQ(e.what(), "Timed out");
    }
    // 200 ms slices over a one-second bound.
    EXPECT_GE(hookCalls, 3);
    EXPECT_EQ(pop.LastErrorText, "Timed out");
    // The timeout closes the session as well as raising the error.
    EXPECT_FALSE(pop.Connected);
    pop.Quit();  // closed already: returns at once
}

TEST(KepPOPSession, HookThatThrowsClosesTheSession) {
    struct Cancelled {};  // what a user interface might throw to cancel a check
    Pop3ScriptServer server;
    LoginScript(server);
    server.Expect("STAT").Silent();
    server.Start();
    TKepPOP pop;
    int quits = 0;
    pop.OnQuit = [&](void*) { ++quits; };
    pop.Host = "127.0.0.1";
    pop.Port = server.PortText();
    pop.UserId = "u";
    pop.Passwd = "p";
    pop.Connect();
    ASSERT_TRUE(pop.Login());
    // The hook is set only after Login, so the throw comes only while Stat waits for its reply.
    pop.ProcessMessages = [] { throw Cancelled(); };
    EXPECT_THROW(pop.Stat(), Cancelled);
    // The reply never came: the session is over, and QUIT is not sent to wait for it.
    EXPECT_FALSE(pop.Connected);
    // The exception left the session closed, with OnQuit reported exactly once.
    EXPECT_EQ(quits, 1);
    pop.Quit();
    EXPECT_EQ(quits, 1);
    // Stat on the closed session raises EKepPOPError and sends nothing.
    EXPECT_THROW(pop.Stat(), EKepPOPError);
}

TEST(KepPOPSession, SilentGreetingIsAFailedConnect) {
    Pop3ScriptServer server;
    server.Silent();
    server.Start();
    TKepPOP pop;
    // A silent greeting fails Connect after this bound, with "Timed out" as LastErrorText.
    pop.TimeoutMs = 500;
    pop.Host = "127.0.0.1";
    pop.Port = server.PortText();
    EXPECT_NO_THROW(pop.Connect());
    EXPECT_TRUE(pop.ErrorFlag);
    EXPECT_FALSE(pop.Connected);
    EXPECT_EQ(pop.LastErrorText, "Timed out");
}

TEST(KepPOPSession, ServerClosingMidReplyIsAFailure) {
    Pop3ScriptServer server;
    LoginScript(server);
    // Half a STAT line, then the close: the reader fails with "Connection closed" instead of
    // parsing "+OK 3 12" as a count.
    server.Expect("STAT").Send("+OK 3 12").Close();
    server.Start();
    TKepPOP pop;
    pop.Host = "127.0.0.1";
    pop.Port = server.PortText();
    pop.UserId = "u";
    pop.Passwd = "p";
    pop.Connect();
    ASSERT_TRUE(pop.Login());
    try {
        pop.Stat();
        ADD_FAILURE() << "Stat returned on a closed connection";
    } catch (const EKepPOPError& e) {
        EXPECT_STREQ(e.what(), "Connection closed");
    }
    // MessageCount stays 0, so nothing from the partial line is taken as the count.
    EXPECT_EQ(pop.MessageCount, 0);
    EXPECT_EQ(pop.LastErrorText, "Connection closed");
    EXPECT_FALSE(pop.Connected);
}

}  // namespace
}  // namespace moltbell
