// The exchange beyond one command per reply: CAPA, one multi-line LIST,
// TOP commands pipelined in a window, the seen-message memory under UIDL,
// and the replies a server should not have sent. Against the scripted
// server: every observable result is what the plain lockstep exchange gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pop3/kep_pop.h"
#include "pop3/message_text.h"
#include "support/pop3_script_server.h"

namespace moltbell {
namespace {

using test::Pop3ScriptServer;

// Capability replies for the scripted CAPA, each a multi-line "+OK" answer closed by a lone dot.
// kPipelining offers pipelining without UIDL, kUidl offers UIDL without pipelining, and kBoth
// offers both. Which one a mode passes decides which client path it exercises.
const std::string kPipelining = "+OK\r\nTOP\r\nUSER\r\nPIPELINING\r\n.\r\n";
const std::string kUidl = "+OK\r\nTOP\r\nUSER\r\nUIDL\r\n.\r\n";
const std::string kBoth = "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n";

// Builds the reply to TOP n 0: a status line, one Subject header, the blank line that ends the
// header block and the terminating dot. For n = 2 the parsed subject is "message 2", which is the
// text kThreeFetched expects.
std::string Header(int n) { return "+OK\r\nSubject: message " + std::to_string(n) + "\r\n\r\n.\r\n"; }

// Scripts the greeting and the login. An empty capa scripts no CAPA step at all, yet the cases
// that pass it still list CAPA among the commands received, so the client sends it either way and
// carries on without capabilities.
void Login(Pop3ScriptServer& s, const std::string& capa) {
    s.Send("+OK ready\r\n");
    if (!capa.empty()) s.Expect("CAPA").Send(capa);
    s.Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
}

// Connect, Login, Stat, RetrieveAllHeaders and Quit as the account polling
// calls them; the events, the subjects and how it ended as one trace.
std::string Check(TKepPOP& pop, const Pop3ScriptServer& server) {
    // The trace records events in the order they fire, so one string comparison checks which
    // callbacks ran and how they interleave with the listing and the failure.
    std::string trace;
    pop.OnBeforeRetrieve = [&](void*, uint32_t n) { trace += "before " + std::to_string(n) + "\n"; };
    pop.OnAfterRetrieve = [&](void*) { trace += "after\n"; };
    // Errors are recorded as code and text. In the refused-TOP cases this gives "error 2004
    // message 2 is gone" just before the exception line.
    pop.OnError = [&](void*, int code, const std::string& text) {
        trace += "error " + std::to_string(code) + " " + text + "\n";
    };
    pop.Host = "127.0.0.1";
    // PortText gives the scripted server's port in the text form the Port property takes.
    pop.Port = server.PortText();
    pop.UserId = "u";
    pop.Passwd = "p";
    TKepMsgList list;
    try {
        pop.Connect();
        // A refused login ends the trace early; Quit is not called.
        if (!pop.Login()) return trace + "login refused\n";
        pop.Stat();
        // MessageCount is read only after Stat, which sets it; MessageNumbersAreTheRealOnes checks
        // that it matches Stat's return.
        trace += "count " + std::to_string(pop.MessageCount) + "\n";
        // Subjects are appended only after RetrieveAllHeaders returns, so in every expected trace
        // all the before/after pairs come before the subject lines.
        pop.RetrieveAllHeaders(list);
        for (int i = 0; i < list.Count(); ++i)
            trace += list.Items(i)->Subject + " (" + std::to_string(list.Items(i)->Size) + ")\n";
        pop.Quit();
        trace += "done\n";
    } catch (const EKepPOPError& e) {
        trace += std::string("failed: ") + e.what() + "\n";
    }
    return trace;
}

// The lockstep outcome for three messages: one before/after pair per message in order, then each
// subject with its size from LIST (101, 102, 103).
const char* const kThreeFetched =
    "count 3\nbefore 1\nafter\nbefore 2\nafter\nbefore 3\nafter\n"
    "message 1 (101)\nmessage 2 (102)\nmessage 3 (103)\ndone\n";

// One scenario: a name for SCOPED_TRACE, the script loaded into the server, the expected trace,
// and optionally the exact commands the server must have received.
struct Mode {
    const char* name;
    std::function<void(Pop3ScriptServer&)> script;
    const char* trace;
    std::vector<std::string> received;  // empty: not compared
};

// The modes differ only in what the server offers and how it delivers its replies. Each pipelined
// case expects the same trace as its lockstep counterpart.
const Mode kModes[] = {
    {"CAPA refused: the plain exchange with one LIST",
     [](Pop3ScriptServer& s) {
         Login(s, "");  // the server answers the CAPA "-ERR"
         // STAT reports 3 messages totalling 306 octets, the sum of the three LIST sizes.
         s.Expect("STAT").Send("+OK 3 306\r\n").Expect("LAST").Send("+OK 0\r\n");
         // A single multi-line LIST gives every size, so no LIST n is sent.
         s.Expect("LIST").Send("+OK 3 messages\r\n1 101\r\n2 102\r\n3 103\r\n.\r\n");
         for (int n = 1; n <= 3; ++n) s.Expect("TOP " + std::to_string(n) + " 0").Send(Header(n));
         s.Expect("QUIT").Send("+OK\r\n");
     },
     kThreeFetched,
     {"CAPA", "USER u", "PASS p", "STAT", "LAST", "LIST", "TOP 1 0", "TOP 2 0", "TOP 3 0", "QUIT"}},
    {"LIST refused: LIST n for each message",
     [](Pop3ScriptServer& s) {
         Login(s, kPipelining);
         // LAST is refused here, yet the expected trace is still kThreeFetched, so a refused LAST
         // does not stop the check.
         s.Expect("STAT").Send("+OK 3 306\r\n").Expect("LAST").Send("-ERR what\r\n");
         // The LIST without an argument is refused, so the client falls back to LIST k for each
         // message, answered just before its TOP. The sizes "10" + k give 101, 102 and 103.
         s.Expect("LIST").Send("-ERR give a number\r\n");
         for (int n = 1; n <= 3; ++n) {
             std::string k = std::to_string(n);
             s.Expect("LIST " + k).Send("+OK " + k + " 10" + k + "\r\n").Expect("TOP " + k + " 0").Send(Header(n));
         }
         s.Expect("QUIT").Send("+OK\r\n");
     },
     kThreeFetched,
     {}},
    {"UIDL without PIPELINING: lockstep, every header new",
     [](Pop3ScriptServer& s) {
         Login(s, kUidl);
         s.Expect("STAT").Send("+OK 3 306\r\n").Expect("LAST").Send("+OK 0\r\n");
         s.Expect("LIST").Send("+OK\r\n1 101\r\n2 102\r\n3 103\r\n.\r\n");
         // With UIDL offered, UIDL follows LIST. A fresh TKepPOP has no seen ids, so all three
         // messages are still fetched with TOP.
         s.Expect("UIDL").Send("+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n");
         for (int n = 1; n <= 3; ++n) s.Expect("TOP " + std::to_string(n) + " 0").Send(Header(n));
         s.Expect("QUIT").Send("+OK\r\n");
     },
     kThreeFetched,
     {}},
    {"PIPELINING without UIDL",
     [](Pop3ScriptServer& s) {
         Login(s, kPipelining);
         // The script expects all three commands before it sends any reply, so the client must
         // send STAT, LAST and LIST without waiting. The three replies then arrive in one write
         // and have to be split in order.
         s.Expect("STAT").Expect("LAST").Expect("LIST");
         s.Send("+OK 3 306\r\n+OK 0\r\n+OK\r\n1 101\r\n2 102\r\n3 103\r\n.\r\n");
         for (int n = 1; n <= 3; ++n) s.Expect("TOP " + std::to_string(n) + " 0");
         // The three TOP commands form one window. Their replies arrive concatenated, and each
         // header block must be matched to its own command.
         s.Send(Header(1) + Header(2) + Header(3));
         s.Expect("QUIT").Send("+OK\r\n");
     },
     kThreeFetched,
     {"CAPA", "USER u", "PASS p", "STAT", "LAST", "LIST", "TOP 1 0", "TOP 2 0", "TOP 3 0", "QUIT"}},
    {"PIPELINING, every reply a byte at a time",
     [](Pop3ScriptServer& s) {
         // SendInPieces with 1 writes each reply a byte at a time, so status lines, the capability
         // list and the multi-line bodies have to be assembled across many reads.
         s.SendInPieces("+OK ready\r\n", 1).Expect("CAPA").SendInPieces(kBoth, 1);
         s.Expect("USER u").SendInPieces("+OK\r\n", 1).Expect("PASS p").SendInPieces("+OK\r\n", 1);
         // With both capabilities, UIDL joins STAT, LAST and LIST in the first pipelined window.
         s.Expect("STAT").Expect("LAST").Expect("LIST").Expect("UIDL");
         s.SendInPieces("+OK 3 306\r\n+OK 0\r\n+OK\r\n1 101\r\n2 102\r\n3 103\r\n.\r\n+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n", 1, 1);
         for (int n = 1; n <= 3; ++n) s.Expect("TOP " + std::to_string(n) + " 0");
         s.SendInPieces(Header(1) + Header(2) + Header(3), 1, 1);
         s.Expect("QUIT").SendInPieces("+OK\r\n", 1);
     },
     kThreeFetched,
     {}},
    {"PIPELINING, TOP refused in the middle of the window: as in lockstep",
     [](Pop3ScriptServer& s) {
         Login(s, kPipelining);
         s.Expect("STAT").Expect("LAST").Expect("LIST");
         s.Send("+OK 3 306\r\n+OK 0\r\n+OK\r\n1 101\r\n2 102\r\n3 103\r\n.\r\n");
         s.Expect("TOP 1 0").Expect("TOP 2 0").Expect("TOP 3 0");
         // The second TOP in the window is refused while the third reply is already on the wire.
         // The trace stops at "before 2" and ends "Not connected.", exactly as in the lockstep
         // case below, so the reply to TOP 3 is never used as a message.
         s.Send(Header(1) + "-ERR message 2 is gone\r\n" + Header(3));
     },
     "count 3\nbefore 1\nafter\nbefore 2\nerror 2004 message 2 is gone\nfailed: Not connected.\n",
     {}},
    {"lockstep, TOP refused: the same outcome",
     [](Pop3ScriptServer& s) {
         Login(s, "");
         s.Expect("STAT").Send("+OK 3 306\r\n").Expect("LAST").Send("+OK 0\r\n");
         s.Expect("LIST").Send("+OK\r\n1 101\r\n2 102\r\n3 103\r\n.\r\n");
         // No QUIT is scripted after the refusal: the refused TOP closes the session, which the
         // following "Not connected." failure shows.
         s.Expect("TOP 1 0").Send(Header(1)).Expect("TOP 2 0").Send("-ERR message 2 is gone\r\n");
     },
     "count 3\nbefore 1\nafter\nbefore 2\nerror 2004 message 2 is gone\nfailed: Not connected.\n",
     {}},
    {"PIPELINING, the stream ends in the middle of the window",
     [](Pop3ScriptServer& s) {
         Login(s, kPipelining);
         s.Expect("STAT").Expect("LAST").Expect("LIST");
         s.Send("+OK 3 306\r\n+OK 0\r\n+OK\r\n1 101\r\n2 102\r\n3 103\r\n.\r\n");
         s.Expect("TOP 1 0").Expect("TOP 2 0").Expect("TOP 3 0");
         // The connection closes inside the second header block, so message 2 gets no "after", no
         // third "before" follows, and the failure is "Connection closed".
         s.Send(Header(1) + "+OK\r\nSubject: cut sh").Close();
     },
     "count 3\nbefore 1\nafter\nbefore 2\nfailed: Connection closed\n",
     {}},
    {"PIPELINING, two replies to one TOP: a failure, never a wrong message",
     [](Pop3ScriptServer& s) {
         Login(s, kPipelining);
         s.Expect("STAT").Expect("LAST").Expect("LIST");
         s.Send("+OK 2 306\r\n+OK 0\r\n+OK\r\n1 101\r\n2 102\r\n.\r\n");
         s.Expect("TOP 1 0").Expect("TOP 2 0");
         // Message 1's reply arrives twice, so the second copy stands where message 2's reply
         // belongs. The failure is thrown before the subjects are listed, so no subject taken from
         // a misplaced reply reaches the trace.
         s.Send(Header(1) + Header(1) + Header(2));
     },
     "count 2\nbefore 1\nafter\nbefore 2\nafter\nfailed: Server sent an unrequested reply\n",
     {}},
    {"lockstep, two replies to USER: a failure, not a login",
     [](Pop3ScriptServer& s) {
         // Two status lines answer the single USER. The extra "-ERR" must be reported as an
         // unrequested reply rather than read as PASS's answer; the received list confirms PASS is
         // never sent.
         s.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n-ERR [AUTH] no\r\n");
     },
     "failed: Server sent an unrequested reply\n",
     {"CAPA", "USER u"}},
    {"lockstep, an extra line before the reply to PASS: a failure, not 0 messages",
     [](Pop3ScriptServer& s) {
         // The extra "-ERR" after PASS's "+OK" would otherwise pass for STAT's reply. The received
         // list ends at PASS, so STAT is never sent.
         s.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n-ERR [AUTH] no\r\n");
     },
     "failed: Server sent an unrequested reply\n",
     {"CAPA", "USER u", "PASS p"}},
    {"a CAPA left unanswered for the time-out: a new session, nothing offered",
     [](Pop3ScriptServer& s) {
         // After CAPA the server stays silent on this connection and serves the rest of the script
         // on a new one. The client waits out TimeoutMs, then reconnects and logs in without
         // sending CAPA again.
         s.Send("+OK ready\r\n").Expect("CAPA").Silent().NextSession();  // no answer
         s.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
         // An empty mailbox: STAT reports 0, so neither LIST nor TOP is sent and the trace holds
         // only the count and "done".
         s.Expect("STAT").Send("+OK 0 0\r\n").Expect("LAST").Send("+OK 0\r\n").Expect("QUIT").Send("+OK\r\n");
     },
     "count 0\ndone\n",
     {"CAPA", "USER u", "PASS p", "STAT", "LAST", "QUIT"}},
};

TEST(KepPOPPipeline, EveryModeGivesTheLockstepOutcome) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Pop3ScriptServer server;
        m.script(server);
        server.Start();
        TKepPOP pop;
        pop.TimeoutMs = 1000;  // also the wait for a CAPA that gets no answer
        EXPECT_EQ(Check(pop, server), m.trace);
        // Every mode, whether it failed or finished, must leave the component disconnected.
        EXPECT_FALSE(pop.Connected);
        EXPECT_TRUE(server.WaitDone());
        // The scripted server must finish its script and report no mismatched command for every
        // mode, including the failing ones.
        EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
        if (!m.received.empty()) {
            EXPECT_EQ(server.Received(), m.received);
        }
    }
}

// A message deleted and one added between two checks: the second check
// fetches only the new one, and the list is the mailbox as it is now. The
// memory then holds exactly what the mailbox lists.
TEST(KepPOPPipeline, SeenMessagesAreNotFetchedAgain) {
    // The same two checks run in lockstep and pipelined, and both must give the same traces.
    for (bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining ? "pipelined" : "lockstep");
        const std::string capa = pipelining ? kBoth : kUidl;
        // Scripts STAT, LAST, LIST with the given size lines and UIDL with the given id lines.
        // STAT always reports 3 here.
        auto listings = [&](Pop3ScriptServer& s, const std::string& sizes, const std::string& ids) {
            s.Expect("STAT").Send("+OK 3 306\r\n").Expect("LAST").Send("+OK 0\r\n");
            s.Expect("LIST").Send("+OK\r\n" + sizes + ".\r\n").Expect("UIDL").Send("+OK\r\n" + ids + ".\r\n");
        };
        Pop3ScriptServer server;
        Login(server, capa);
        // First check: uid-a, uid-b and uid-c are all new, so all three are fetched.
        listings(server, "1 101\r\n2 102\r\n3 103\r\n", "1 uid-a\r\n2 uid-b\r\n3 uid-c\r\n");
        for (int n = 1; n <= 3; ++n) server.Expect("TOP " + std::to_string(n) + " 0").Send(Header(n));
        // The second check uses a new connection but the same TKepPOP, so its seen-message memory
        // carries over.
        server.Expect("QUIT").Send("+OK\r\n").NextSession();
        // Message 2 (uid-b) deleted, uid-d added as number 3.
        Login(server, capa);
        // uid-a stays number 1, uid-c moves from 3 to 2 with size 203, and uid-d is new as number
        // 3 with size 304. Only TOP 3 0 is scripted, so uid-a and uid-c must come from memory.
        listings(server, "1 101\r\n2 203\r\n3 304\r\n", "1 uid-a\r\n2 uid-c\r\n3 uid-d\r\n");
        server.Expect("TOP 3 0").Send("+OK\r\nSubject: message 4\r\n\r\n.\r\n");
        server.Expect("QUIT").Send("+OK\r\n");
        server.Start();
        TKepPOP pop;
        EXPECT_EQ(Check(pop, server), kThreeFetched);
        EXPECT_EQ(pop.SeenMessageCount(), 3u);
        // Events still fire for remembered messages. "message 3 (203)" is uid-c's remembered
        // subject paired with its new LIST size.
        EXPECT_EQ(Check(pop, server),
                  "count 3\nbefore 1\nafter\nbefore 2\nafter\nbefore 3\nafter\n"
                  "message 1 (101)\nmessage 3 (203)\nmessage 4 (304)\ndone\n");
        // The memory holds uid-a, uid-c and uid-d. uid-b is dropped because it is no longer
        // listed, so the count stays at 3 rather than 4.
        EXPECT_EQ(pop.SeenMessageCount(), 3u);
        EXPECT_TRUE(server.WaitDone());
        EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
        std::vector<std::string> received = server.Received();
        // TOP 3 0 is sent once in each check: for uid-c the first time, for uid-d the second.
        EXPECT_EQ(std::count(received.begin(), received.end(), "TOP 3 0"), 2);
        EXPECT_EQ(std::count(received.begin(), received.end(), "TOP 1 0"), 1);
    }
}

// The memory belongs to one account: another user, port or security mode
// on the same server starts from nothing, and an account that is no longer
// polled loses its memory.
TEST(KepPOPPipeline, SeenMessagesBelongToTheirAccount) {
    Pop3ScriptServer server;
    // Both accounts list the same UIDL id. A memory keyed by id alone would skip v's message,
    // leaving the second TOP 1 0 unmatched.
    for (const char* user : {"u", "v"}) {
        server.Send("+OK ready\r\n").Expect("CAPA").Send(kUidl);
        server.Expect(std::string("USER ") + user).Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
        server.Expect("STAT").Send("+OK 1 100\r\n").Expect("LAST").Send("+OK 0\r\n");
        server.Expect("LIST").Send("+OK\r\n1 100\r\n.\r\n").Expect("UIDL").Send("+OK\r\n1 same-id\r\n.\r\n");
        server.Expect("TOP 1 0").Send(std::string("+OK\r\nSubject: for ") + user + "\r\n\r\n.\r\n");
        server.Expect("QUIT").Send("+OK\r\n").NextSession();
    }
    server.Start();
    TKepPOP pop;
    pop.Host = "127.0.0.1";
    pop.Port = server.PortText();
    pop.Passwd = "p";
    TKepMsgList list;
    for (const char* user : {"u", "v"}) {
        pop.UserId = user;
        pop.Connect();
        ASSERT_TRUE(pop.Login());
        pop.Stat();
        ASSERT_EQ(pop.RetrieveAllHeaders(list), 1);
        // The subject "for v" shows v's message was fetched in v's own session, not taken from u's
        // memory.
        EXPECT_EQ(list.Items(0)->Subject, std::string("for ") + user);
        pop.Quit();
    }
    // SeenAccountKey returns the key of the account polled last, here v.
    TSeenAccountKey v = pop.SeenAccountKey();
    EXPECT_EQ(v.User, "v");
    EXPECT_EQ(pop.SeenMessageCount(), 1u);
    // RetainSeenAccounts keeps only the memory of the listed accounts; v's single message
    // survives, and an empty list then clears everything.
    pop.RetainSeenAccounts({v});
    EXPECT_EQ(pop.SeenMessageCount(), 1u);
    pop.RetainSeenAccounts({});
    EXPECT_EQ(pop.SeenMessageCount(), 0u);
    EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
}

// A check may ask for only some header fields: those come out as a full
// parse gives them and the others stay empty. A message remembered with
// fewer fields than a later check asks for is fetched again; one remembered
// with more is not, and keeps them.
TEST(KepPOPPipeline, OnlyTheFieldsAskedForAreFilled) {
    // The block mixes encoded words in several charsets with folded lines. The narrow check must
    // still produce the same display fields as a full parse.
    const std::string block =
        "From: =?ISO-8859-1?Q?Ren=E9?=\r\n  <a@example.net>\r\nTo: b@example.com\r\n"
        "Cc: =?ISO-2022-JP?B?GyRCJDMkcxsoQg==?= <c@example.org>\r\n"
        "Subject: =?UTF-8?Q?caf=C3=A9?=\r\n =?UTF-8?B?5pys5pel?=\r\nDate: Mon, 1 Apr 2024\r\n";
    // full is the reference: the same block split into lines, parsed and converted directly with
    // every field, with no server involved.
    TKepMsg full;
    full.HeaderLines = SplitLines(block);
    TKepPOP parser;
    parser.ParseHeaders(full);
    parser.ConvertMessageText(full);
    ASSERT_EQ(full.DisplaySubject, "caf\xC3\xA9\xE6\x9C\xAC\xE6\x97\xA5");
    // The sender as shown: unfolded, in its own charset.
    ASSERT_EQ(full.DisplayFrom, "Ren\xC3\xA9  <a@example.net>");
    // The reference CC must be non-empty so that the later CC comparison actually tests something.
    ASSERT_FALSE(full.CC.empty());

    // narrow asks only for the display sender and subject.
    const uint32_t narrow = hfDisplayFrom | hfDisplaySubject;
    // Check 1 fetches. Check 2 wants all fields, finds the message remembered with too few, and
    // fetches again. Check 3 is narrow, finds it remembered with more, and skips the fetch while
    // keeping the extra fields.
    const uint32_t checks[] = {narrow, hfAllHeaderFields, narrow};
    const bool fetched[] = {true, true, false};
    Pop3ScriptServer server;
    for (size_t i = 0; i < std::size(fetched); ++i) {
        const bool fetch = fetched[i];
        if (i > 0) server.NextSession();
        Login(server, kUidl);
        server.Expect("STAT").Send("+OK 1 100\r\n").Expect("LAST").Send("+OK 0\r\n");
        server.Expect("LIST").Send("+OK\r\n1 100\r\n.\r\n").Expect("UIDL").Send("+OK\r\n1 id\r\n.\r\n");
        // TOP is scripted only where a fetch is expected, so a third TOP would show up as a
        // mismatch.
        if (fetch) server.Expect("TOP 1 0").Send("+OK\r\n" + block + "\r\n.\r\n");
        server.Expect("QUIT").Send("+OK\r\n");
    }
    server.Start();
    TKepPOP pop;
    pop.Host = "127.0.0.1";
    pop.Port = server.PortText();
    pop.UserId = "u";
    pop.Passwd = "p";
    TKepMsgList list;
    for (size_t i = 0; i < std::size(checks); ++i) {
        const uint32_t fields = checks[i];
        SCOPED_TRACE("check " + std::to_string(i + 1));
        pop.HeaderFields = fields;
        pop.Connect();
        ASSERT_TRUE(pop.Login());
        pop.Stat();
        ASSERT_EQ(pop.RetrieveAllHeaders(list), 1);
        const TKepMsg& msg = *list.Items(0);
        EXPECT_EQ(msg.DisplayFrom, full.DisplayFrom);
        EXPECT_EQ(msg.DisplaySubject, full.DisplaySubject);
        EXPECT_EQ(msg.Size, 100);
        // In the narrow check, the raw fields outside the mask stay empty.
        if (i == 0) {
            for (const std::string* field : {&msg.From, &msg.Subject, &msg.SendTo, &msg.CC, &msg.Date, &msg.ContentType})
                EXPECT_EQ(*field, "");
        } else {
            // Checks 2 and 3 both carry every field; in check 3 they come from what check 2 left
            // in memory.
            EXPECT_EQ(msg.From, full.From);
            EXPECT_EQ(msg.Subject, full.Subject);
            EXPECT_EQ(msg.SendTo, full.SendTo);
            EXPECT_EQ(msg.CC, full.CC);
            EXPECT_EQ(msg.Date, "Mon, 1 Apr 2024");
            // The block has no Content-Type, so this is the default that MultiLineReplyTable also
            // expects.
            EXPECT_EQ(msg.ContentType, "TEXT/PLAIN");
        }
        pop.Quit();
    }
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
}

// A server that answers CAPA only after the wait: its answer must not be
// taken for the reply to USER, so the check goes on in a new session asked
// the RFC 1939 way, with the outcome of any other.
TEST(KepPOPPipeline, ACapaAnsweredLateIsLeftWithItsSession) {
    Pop3ScriptServer server;
    // The client gives up after 1.5 s; the answer comes at 1.8 s.
    server.Send("+OK ready\r\n").Expect("CAPA").Pause(1800).Send(kPipelining).Silent().NextSession();
    server.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
    server.Expect("STAT").Send("+OK 3 306\r\n").Expect("LAST").Send("+OK 0\r\n");
    server.Expect("LIST").Send("+OK\r\n1 101\r\n2 102\r\n3 103\r\n.\r\n");
    for (int n = 1; n <= 3; ++n) server.Expect("TOP " + std::to_string(n) + " 0").Send(Header(n));
    server.Expect("QUIT").Send("+OK\r\n");
    server.Start();
    TKepPOP pop;
    pop.TimeoutMs = 1500;  // and with it the wait for CAPA
    EXPECT_EQ(Check(pop, server), kThreeFetched);
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
    std::vector<std::string> received = server.Received();
    // CAPA is sent only once: the second session goes straight to USER.
    EXPECT_EQ(std::count(received.begin(), received.end(), "CAPA"), 1);
}

// Message numbers and counts never wrap at 16 bits.
TEST(KepPOPPipeline, MessageNumbersAreTheRealOnes) {
    Pop3ScriptServer server;
    Login(server, "");
    // 70000 is above 65535, so a 16-bit count would wrap to 4464. The script expects "LIST 70000"
    // and "TOP 70000 0", so a truncated number would show up as a mismatch.
    server.Expect("STAT").Send("+OK 70000 9999999\r\n").Expect("LAST").Send("+OK 0\r\n");
    server.Expect("LIST 70000").Send("+OK 70000 512\r\n").Expect("TOP 70000 0").Send(Header(70000));
    server.Start();
    TKepPOP pop;
    uint32_t before = 0;
    pop.OnBeforeRetrieve = [&](void*, uint32_t n) { before = n; };
    pop.Host = "127.0.0.1";
    pop.Port = server.PortText();
    pop.UserId = "u";
    pop.Passwd = "p";
    pop.Connect();
    ASSERT_TRUE(pop.Login());
    EXPECT_EQ(pop.Stat(), 70000u);
    EXPECT_EQ(pop.MessageCount, 70000u);
    // RetrieveHeader fetches one message by number, asking LIST n for its size first; the 512
    // comes from that reply.
    TKepMsg* msg = pop.RetrieveHeader(70000);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->Subject, "message 70000");
    EXPECT_EQ(msg->Size, 512);
    // OnBeforeRetrieve receives the full number.
    EXPECT_EQ(before, 70000u);
    EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
}

}  // namespace
}  // namespace moltbell
