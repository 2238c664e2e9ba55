// Retrieval against a scripted loopback server: the exact exchange, the
// multi-line reader in pieces, refusals, faults and the temporary file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pop3/kep_pop.h"
#include "support/pop3_script_server.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

using test::Pop3ScriptServer;

// Temporary files go to a folder of the test's own, so that one left behind shows.
class KepPOPRetrieve : public ::testing::Test {
protected:
    // Points TMPDIR at the test's own folder so the component's temporary files land where
    // TempFolderEmpty can see them.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        oldTmp_ = old ? old : "";
        // hadTmp_ tells an unset TMPDIR apart from an empty one, so TearDown can restore either
        // state exactly.
        hadTmp_ = old != nullptr;
        setenv("TMPDIR", tmp_.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadTmp_) {
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    // Used after retrievals to show the temporary file did not outlive them.
    bool TempFolderEmpty() const { return std::filesystem::is_empty(tmp_.path()); }

    // Greeting, login and STAT with `count` messages; LAST refused. The
    // server knows neither CAPA nor LIST without an argument, so each
    // message has its own LIST n. `single`: the test fetches messages one
    // by one, and no listing is asked for.
    static void Open(Pop3ScriptServer& s, int count, bool single = false) {
        s.Send("+OK\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
        // LAST is refused, and the 999-octet total from STAT is never checked.
        s.Expect("STAT").Send("+OK " + std::to_string(count) + " 999\r\n").Expect("LAST").Send("-ERR no LAST\r\n");
        // count 0 needs no listing, and with single the test calls RetrieveHeader directly, which
        // sends only LIST n.
        if (count > 0 && !single) s.Expect("LIST").Send("-ERR no message number\r\n");
    }
    // One message's exchange: LIST n with `listReply`, TOP n 0 with `reply`.
    static void Header(Pop3ScriptServer& s, int n, const std::string& listReply, const std::string& reply,
                       size_t pieces = 0) {
        s.Expect("LIST " + std::to_string(n)).Send(listReply).Expect("TOP " + std::to_string(n) + " 0");
        // As MultiLineReplyTable's cases show, pieces 0 sends the reply in one write, and a
        // nonzero value is the size of each piece.
        s.SendInPieces(reply, pieces);
    }
    // Stat is called here so that RetrieveAllHeaders already knows the count. An ASSERT in this
    // helper returns only from the helper, not from the test.
    void Login(TKepPOP& pop, const Pop3ScriptServer& server) {
        pop.Host = "127.0.0.1";
        pop.Port = server.PortText();
        pop.UserId = "u";
        pop.Passwd = "p";
        pop.Connect();
        ASSERT_TRUE(pop.Login());
        pop.Stat();
    }

    test::TempDir tmp_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(KepPOPRetrieve, EmptyMailboxSendsNothing) {
    Pop3ScriptServer server;
    Open(server, 0);
    server.Expect("QUIT").Send("+OK\r\n");
    server.Start();
    TKepPOP pop;
    Login(pop, server);
    TKepMsgList list;
    TKepMsg stale;
    list.Add(&stale);  // not the component's: only the reference goes
    // With zero messages the list is emptied and 0 returned; the received commands show no LIST or
    // TOP.
    EXPECT_EQ(pop.RetrieveAllHeaders(list), 0);
    EXPECT_EQ(list.Count(), 0);
    pop.Quit();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"CAPA", "USER u", "PASS p", "STAT", "LAST", "QUIT"}));
}

// The temporary file is made only when there is a message to fetch; when it
// cannot be made, the session says why.
TEST_F(KepPOPRetrieve, TemporaryFileOnlyWhenNeededAndItsFailureNamed) {
    // TMPDIR now names a folder that does not exist, so creating the temporary file must fail.
    setenv("TMPDIR", (tmp_.path() / "missing").c_str(), 1);
    {
        Pop3ScriptServer server;
        Open(server, 0);
        server.Start();
        TKepPOP pop;
        Login(pop, server);
        TKepMsgList list;
        // The empty mailbox still succeeds, because no temporary file is needed.
        EXPECT_EQ(pop.RetrieveAllHeaders(list), 0);
    }
    Pop3ScriptServer server;
    Open(server, 1);
    server.Start();
    TKepPOP pop;
    Login(pop, server);
    TKepMsgList list;
    // With one message the file creation fails. This surfaces as std::system_error, and
    // LastErrorText names both the folder and the system's reason.
    EXPECT_THROW(pop.RetrieveAllHeaders(list), std::system_error);
    EXPECT_NE(pop.LastErrorText.find("Unable to create a temporary file in " + (tmp_.path() / "missing").string()),
              std::string::npos)
        << pop.LastErrorText;
    EXPECT_NE(pop.LastErrorText.find("No such file or directory"), std::string::npos) << pop.LastErrorText;
}

TEST_F(KepPOPRetrieve, HeadersOfEveryMessageInOrder) {
    Pop3ScriptServer server;
    Open(server, 3);
    Header(server, 1, "+OK 1 1482\r\n", "+OK\r\nFrom: a@b\r\nSubject: first\r\n\r\n.\r\n");
    Header(server, 2, "+OK 2 100\r\n", "+OK\r\nSubject: second\r\n\r\n.\r\n");
    Header(server, 3, "+OK 3 50\r\n", "+OK\r\nSubject: third\r\nTo: x <y>\r\n\r\n.\r\n");
    server.Expect("QUIT").Send("+OK\r\n");
    server.Start();
    TKepPOP pop;
    std::vector<std::string> events;
    // "?" marks a callback whose sender is not pop.
    pop.OnBeforeRetrieve = [&](void* s, uint16_t n) { events.push_back((s == &pop ? "before " : "?") + std::to_string(n)); };
    size_t mostFiles = 0;
    pop.OnAfterRetrieve = [&](void* s) {
        events.push_back(s == &pop ? "after" : "?");
        // Counts the entries in the temporary folder at each after-event; the largest count seen
        // must stay at one.
        auto files = std::distance(std::filesystem::directory_iterator(tmp_.path()), {});
        mostFiles = std::max(mostFiles, static_cast<size_t>(files));
    };
    int hook = 0;
    pop.ProcessMessages = [&] { ++hook; };
    // Keeps the raw lines so HeaderLines can be compared below.
    pop.KeepHeaderLines = true;
    Login(pop, server);
    TKepMsgList list;
    ASSERT_EQ(pop.RetrieveAllHeaders(list), 3);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(0)->Subject, "first");
    EXPECT_EQ(list.Items(0)->From, "a@b");
    // The size comes from the LIST 1 reply, not from the header text.
    EXPECT_EQ(list.Items(0)->Size, 1482);
    EXPECT_EQ(list.Items(1)->Subject, "second");
    EXPECT_EQ(list.Items(2)->Subject, "third");
    // "To: x <y>" comes out as "x<y>", with the space dropped.
    EXPECT_EQ(list.Items(2)->SendTo, "x<y>");
    // HeaderLines holds neither the status line nor the blank line that ends the block.
    EXPECT_EQ(list.Items(2)->HeaderLines, (TStringList{"Subject: third", "To: x <y>"}));
    EXPECT_EQ(events, (std::vector<std::string>{"before 1", "after", "before 2", "after", "before 3", "after"}));
    EXPECT_GE(hook, 3);  // once after every message at least
    EXPECT_LE(mostFiles, 1u);  // one temporary file for the whole retrieval
    pop.Quit();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
    EXPECT_TRUE(TempFolderEmpty());
}

// Header lines X-0: ..., X-1: ... of `width` characters each, as a reply and as lines.
std::pair<std::string, TStringList> ManyLines(int count, size_t width) {
    std::string reply = "+OK\r\n";
    TStringList lines;
    for (int i = 0; i < count; ++i) {
        // Line i is "X-i: " followed by width copies of one letter, cycling from 'a' to 'z'.
        std::string line = "X-" + std::to_string(i) + ": " + std::string(width, static_cast<char>('a' + i % 26));
        reply += line + "\r\n";
        lines.push_back(line);
    }
    lines.push_back("Subject: big");
    // The subject line goes last, so it lies past any cut. The caller strips the leading "+OK\r\n"
    // with substr(5).
    return {reply + "Subject: big\r\n\r\n.\r\n", lines};
}

size_t TotalBytes(const TStringList& lines) {
    size_t total = 0;
    for (const std::string& line : lines) total += line.size();
    return total;
}

// Of a header block larger than kMaxHeaderBlockBytes only the first part is
// kept; the rest of the reply is read and dropped, and the session stays in
// step for the next message. The raw lines go once parsed, unless asked for.
TEST_F(KepPOPRetrieve, LargeHeaderBlocksAreCutAndTheRestDropped) {
    auto [bigReply, bigLines] = ManyLines(300, 1000);  // about 300 KB, the subject last
    for (size_t pieces : {size_t(0), size_t(4000)}) {
        for (bool keep : {true, false}) {
            SCOPED_TRACE("pieces " + std::to_string(pieces) + (keep ? ", lines kept" : ""));
            Pop3ScriptServer server;
            Open(server, 2);
            // Putting "Subject: first" ahead of the big block keeps it inside the cut.
            // HeaderLines[0] is the subject and HeaderLines[k] is bigLines[k-1], hence the
            // size()-2 index below.
            Header(server, 1, "+OK 1 300000\r\n", "+OK\r\nSubject: first\r\n" + bigReply.substr(5), pieces);
            Header(server, 2, "+OK 2 40\r\n", "+OK\r\nSubject: second\r\n\r\n.\r\n");
            server.Expect("QUIT").Send("+OK\r\n");
            server.Start();
            TKepPOP pop;
            pop.KeepHeaderLines = keep;
            Login(pop, server);
            TKepMsgList list;
            ASSERT_EQ(pop.RetrieveAllHeaders(list), 2);
            const TKepMsg& big = *list.Items(0);
            EXPECT_EQ(big.Subject, "first");
            EXPECT_EQ(big.Size, 300000);
            if (keep) {
                EXPECT_LE(TotalBytes(big.HeaderLines), kMaxHeaderBlockBytes);
                // The kept text comes within 1000 bytes of the limit, so the cut happens near the
                // bound and not earlier.
                EXPECT_GT(TotalBytes(big.HeaderLines), kMaxHeaderBlockBytes - 1000);
                ASSERT_GT(big.HeaderLines.size(), 2u);
                EXPECT_EQ(big.HeaderLines[1], bigLines[0]);
                // The last kept line may be cut mid-line: it only has to be a prefix of its source
                // line.
                EXPECT_EQ(big.HeaderLines.back(), bigLines[big.HeaderLines.size() - 2].substr(0, big.HeaderLines.back().size()));
            } else {
                EXPECT_TRUE(big.HeaderLines.empty());
                EXPECT_TRUE(list.Items(1)->HeaderLines.empty());
            }
            // Message 2 parses correctly, which shows the rest of message 1's reply was read
            // through its terminator.
            EXPECT_EQ(list.Items(1)->Subject, "second");
            pop.Quit();
            EXPECT_TRUE(server.WaitDone());
            EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
        }
    }
    EXPECT_TRUE(TempFolderEmpty());
}

// One retrieval keeps at most kMaxHeaderTextPerRetrieval of header text:
// 512 full header blocks (less their line ends) nearly use it up, and the
// messages after them still count, with empty fields.
TEST_F(KepPOPRetrieve, HeaderTextOfOneRetrievalIsBounded) {
    const int full = static_cast<int>(kMaxHeaderTextPerRetrieval / kMaxHeaderBlockBytes);
    const int count = full + 2;
    // The pad line alone exceeds kMaxHeaderBlockBytes, so every header block reaches the per-block
    // cap.
    const std::string pad = "X-Pad: " + std::string(kMaxHeaderBlockBytes, 'p') + "\r\n";
    Pop3ScriptServer server(120000);
    Open(server, count);
    for (int n = 1; n <= count; ++n) {
        // Every LIST n answers "+OK" with no size.
        Header(server, n, "+OK\r\n", "+OK\r\nSubject: " + std::to_string(n) + "\r\n" + pad + "\r\n.\r\n");
    }
    server.Expect("QUIT").Send("+OK\r\n");
    server.Start();
    TKepPOP pop;
    pop.KeepHeaderLines = true;
    Login(pop, server);
    TKepMsgList list;
    ASSERT_EQ(pop.RetrieveAllHeaders(list), count);
    size_t kept = 0;
    for (int i = 0; i < count; ++i) kept += TotalBytes(list.Items(i)->HeaderLines);
    EXPECT_LE(kept, kMaxHeaderTextPerRetrieval);
    // Message number full still has its subject. The last message gets only empty fields, because
    // the retrieval budget is used up by then.
    EXPECT_EQ(list.Items(full - 1)->Subject, std::to_string(full));
    EXPECT_EQ(list.Items(count - 1)->Subject, "");
    EXPECT_EQ(list.Items(count - 1)->From, "");
    EXPECT_TRUE(list.Items(count - 1)->HeaderLines.empty());
    pop.Quit();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
}

// Multi-line replies however they arrive.
TEST_F(KepPOPRetrieve, MultiLineReplyTable) {
    // In the terminator case the reply is 22 bytes, so the first 20-byte piece ends on the dot and
    // its CR LF arrives in the next read. The zero-byte reply is built with an explicit length of
    // 32 because a plain char pointer would stop at the zero.
    struct Case {
        const char* name;
        std::string reply;
        size_t pieces;
        TStringList header;
        std::string subject;
    } cases[] = {
        {"one write", "+OK\r\nSubject: s\r\nX: 1\r\n\r\n.\r\n", 0, {"Subject: s", "X: 1"}, "s"},
        {"1-byte pieces", "+OK 120 octets\r\nSubject: s\r\nX: 1\r\n\r\n.\r\n", 1, {"Subject: s", "X: 1"}, "s"},
        {"3-byte pieces", "+OK\r\nSubject: s\r\n\r\n.\r\n", 3, {"Subject: s"}, "s"},
        {"terminator split after CR LF dot", "+OK\r\nSubject: t\r\n\r\n.\r\n", 20, {"Subject: t"}, "t"},
        {"empty message", "+OK\r\n.\r\n", 0, {}, ""},
        {"empty message in pieces", "+OK\r\n.\r\n", 1, {}, ""},
        {"byte-stuffed lines", "+OK\r\n..X-Dot: 1\r\n..\r\nSubject: d\r\n\r\n.\r\n", 0, {".X-Dot: 1", ".", "Subject: d"}, "d"},
        {"lone LF and CR line ends", "+OK\r\nA: 1\nSubject: e\rB: 2\r\n\r\n.\r\n", 0, {"A: 1", "Subject: e", "B: 2"}, "e"},
        {"long header over many reads",
         "+OK\r\nSubject: " + std::string(5000, 'x') + "\r\n\r\n.\r\n", 700, {"Subject: " + std::string(5000, 'x')},
         std::string(5000, 'x')},
        // A zero byte is an ordinary byte: the header block goes on after it.
        {"zero byte in a header line", std::string("+OK\r\nX-A: a\0b\r\nSubject: z\r\n\r\n.\r\n", 32), 0,
         {std::string("X-A: a\0b", 8), "Subject: z"}, "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pop3ScriptServer server;
        Open(server, 1, true);
        Header(server, 1, "+OK 1 300\r\n", c.reply, c.pieces);
        server.Start();
        TKepPOP pop;
        pop.KeepHeaderLines = true;
        Login(pop, server);
        TKepMsg* msg = pop.RetrieveHeader(1);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->HeaderLines, c.header);
        EXPECT_EQ(msg->Subject, c.subject);
        EXPECT_EQ(msg->ContentType, "TEXT/PLAIN");
        // These are the defaults when the block has no Content-Type or transfer-encoding header.
        EXPECT_EQ(msg->TransferEncoding, "7BIT");
        EXPECT_TRUE(pop.Connected);
        // Every case must leave the session connected, with no error flagged.
        EXPECT_FALSE(pop.ErrorFlag);
    }
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(KepPOPRetrieve, ListWithoutSizeOrRefusedGivesSize100) {
    Pop3ScriptServer server;
    Open(server, 2);
    Header(server, 1, "+OK 1\r\n", "+OK\r\nSubject: a\r\n\r\n.\r\n");
    // A refused LIST n does not stop the TOP that follows; both the sizeless and the refused LIST
    // give the default size of 100.
    Header(server, 2, "-ERR no such message\r\n", "+OK\r\nSubject: b\r\n\r\n.\r\n");
    server.Start();
    TKepPOP pop;
    Login(pop, server);
    TKepMsgList list;
    ASSERT_EQ(pop.RetrieveAllHeaders(list), 2);
    EXPECT_EQ(list.Items(0)->Size, 100);
    EXPECT_EQ(list.Items(1)->Size, 100);
    EXPECT_EQ(list.Items(1)->Subject, "b");
}

TEST_F(KepPOPRetrieve, ProgressEvents) {
    // 148 bytes against a size of 1482: 10 %, then the closing 100.
    std::string reply = "+OK\r\n" + std::string("Subject: ") + std::string(127, 'p') + "\r\n\r\n.\r\n";
    // These asserts pin the reply lengths the expected percentages depend on.
    ASSERT_EQ(reply.size(), 148u);
    // 300 bytes against the default size of 100: 300 %, and no closing event.
    std::string big = "+OK\r\nSubject: " + std::string(279, 'q') + "\r\n\r\n.\r\n";
    ASSERT_EQ(big.size(), 300u);
    Pop3ScriptServer server;
    Open(server, 2, true);
    Header(server, 1, "+OK 1 1482\r\n", reply);
    Header(server, 2, "+OK 2\r\n", big);
    server.Start();
    TKepPOP pop;
    std::vector<int> percents;
    pop.OnRetrieveProgress = [&](void*, uint16_t p) { percents.push_back(p); };
    Login(pop, server);
    ASSERT_NE(pop.RetrieveHeader(1), nullptr);
    EXPECT_EQ(percents, (std::vector<int>{10, 100}));
    percents.clear();
    ASSERT_NE(pop.RetrieveHeader(2), nullptr);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 300);
    // When the reply overruns the size, no closing 100 is reported.
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 0);
}

TEST_F(KepPOPRetrieve, RefusedTopEndsTheRetrieval) {
    for (int refused : {2, 3}) {  // a middle message, and the last one
        SCOPED_TRACE(refused);
        Pop3ScriptServer server;
        Open(server, 3);
        for (int n = 1; n < refused; ++n) Header(server, n, "+OK\r\n", "+OK\r\nSubject: m\r\n\r\n.\r\n");
        // LIST is accepted but TOP is refused.
        Header(server, refused, "+OK\r\n", "-ERR message gone\r\n");
        server.Start();
        TKepPOP pop;
        std::vector<std::string> events;
        pop.OnQuit = [&](void*) { events.push_back("quit"); };
        pop.OnError = [&](void*, int code, const std::string& msg) { events.push_back(std::to_string(code) + " " + msg); };
        pop.OnAfterRetrieve = [&](void*) { events.push_back("after"); };
        Login(pop, server);
        // Clears anything recorded during login.
        events.clear();
        TKepMsgList list;
        try {
            pop.RetrieveAllHeaders(list);
            ADD_FAILURE() << "no failure";
        } catch (const EKepPOPError& e) {
            // The exception carries "Not connected.", while the server's text goes to OnError and
            // LastErrorText.
            EXPECT_STREQ(e.what(), "Not connected.");
        }
        // No hole: only the messages before the refused one.
        EXPECT_EQ(list.Count(), refused - 1);
        std::vector<std::string> expected(static_cast<size_t>(refused - 1), "after");
        // The order is one "after" per fetched message, then quit, then the error: the session is
        // closed before the error is reported.
        expected.push_back("quit");
        expected.push_back("2004 message gone");
        EXPECT_EQ(events, expected);
        EXPECT_EQ(pop.LastErrorText, "message gone");
        EXPECT_FALSE(pop.Connected);
        EXPECT_TRUE(TempFolderEmpty());
        // Once closed, the session refuses further retrievals.
        EXPECT_THROW(pop.RetrieveHeader(refused + 1), EKepPOPError);
    }
}

TEST_F(KepPOPRetrieve, FaultsMidMessageCloseAndLeaveNoFile) {
    struct Case {
        const char* name;
        bool silent;
        const char* cause;
    } cases[] = {{"server closes", false, "Connection closed"}, {"server goes silent", true, "Timed out"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pop3ScriptServer server;
        Open(server, 1);
        // The reply stops mid-line with no terminator.
        Header(server, 1, "+OK 1 500\r\n", "+OK\r\nSubject: cut\r\nX-Half: ");
        if (c.silent) {
            server.Silent();
        } else {
            server.Close();
        }
        server.Start();
        TKepPOP pop;
        pop.TimeoutMs = 1000;
        int hook = 0;
        Login(pop, server);
        // Set after Login, so the hook counts only calls made during the retrieval.
        pop.ProcessMessages = [&] { ++hook; };
        TKepMsgList list;
        try {
            pop.RetrieveAllHeaders(list);
            ADD_FAILURE() << "no failure";
        } catch (const EKepPOPError& e) {
            EXPECT_STREQ(e.what(), c.cause);
        }
        if (c.silent) {
            // While waiting on a silent server, ProcessMessages is called repeatedly.
            EXPECT_GE(hook, 3);
        }
        EXPECT_EQ(pop.LastErrorText, c.cause);
        // The cut reply adds no message to the list.
        EXPECT_EQ(list.Count(), 0);
        EXPECT_FALSE(pop.Connected);
        EXPECT_TRUE(TempFolderEmpty());
    }
}

// Open descriptors of this process on files that have been deleted from the
// temporary folder.
int DeletedFilesOpenIn(const std::filesystem::path& folder) {
    int found = 0;
    std::error_code ec;
    // The error_code form does not throw; if /proc/self/fd cannot be read, the loop is empty and 0
    // is returned.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link;
        const std::string target = std::filesystem::read_symlink(entry.path(), link).string();
        // On Linux, the link target of an unlinked file ends in " (deleted)". rfind(prefix, 0) ==
        // 0 is a starts-with test, and the trailing "/" keeps a sibling folder with a longer name
        // from matching.
        if (!link && target.rfind(folder.string() + "/", 0) == 0 && target.find(" (deleted)") != std::string::npos)
            ++found;
    }
    return found;
}

// A retrieval killed half-way must leave nothing: while the reply arrives,
// the spool file is open but has no name in the temporary folder.
TEST_F(KepPOPRetrieve, TheSpoolFileHasNoNameWhileTheReplyArrives) {
    Pop3ScriptServer server;
    Open(server, 1);
    // The reply never ends, so the retrieval waits until the time-out, giving ProcessMessages
    // several chances to inspect the folder.
    Header(server, 1, "+OK 1 500000\r\n", "+OK\r\nSubject: slow\r\nX-Pad: " + std::string(100000, 'p'));
    server.Silent();
    server.Start();
    TKepPOP pop;
    pop.TimeoutMs = 1000;
    Login(pop, server);
    int waits = 0, named = 0, open = 0;
    pop.ProcessMessages = [&] {
        ++waits;
        if (!TempFolderEmpty()) ++named;
        open = std::max(open, DeletedFilesOpenIn(tmp_.path()));
    };
    TKepMsgList list;
    EXPECT_THROW(pop.RetrieveAllHeaders(list), EKepPOPError);
    EXPECT_GE(waits, 3);
    EXPECT_EQ(named, 0);
    // Exactly one unlinked file is open during the wait.
    EXPECT_EQ(open, 1) << "the spool is open through its descriptor";
    EXPECT_EQ(DeletedFilesOpenIn(tmp_.path()), 0) << "and closed afterwards";
}

TEST_F(KepPOPRetrieve, RefusedStatIsNoEmptyMailbox) {
    Pop3ScriptServer server;
    server.Send("+OK\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
    // STAT is refused. Stat inside the Login helper does not throw here, since an exception there
    // would fail the test; RetrieveAllHeaders is the call that throws.
    server.Expect("STAT").Send("-ERR mailbox locked\r\n");
    server.Start();
    TKepPOP pop;
    Login(pop, server);
    TKepMsgList list;
    EXPECT_THROW(pop.RetrieveAllHeaders(list), EKepPOPError);
    EXPECT_EQ(pop.LastErrorText, "mailbox locked");
}

// A component that never connected throws before firing OnBeforeRetrieve or creating a file.
TEST_F(KepPOPRetrieve, ClosedSessionRaisesBeforeAnything) {
    TKepPOP pop;
    bool before = false;
    pop.OnBeforeRetrieve = [&](void*, uint16_t) { before = true; };
    try {
        pop.RetrieveHeader(1);
        ADD_FAILURE() << "no failure";
    } catch (const EKepPOPError& e) {
        EXPECT_STREQ(e.what(), "Not connected.");
    }
    EXPECT_FALSE(before);
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(KepPOPRetrieve, RepeatedChecksReleaseEarlierMessages) {
    Pop3ScriptServer server;
    for (int round = 0; round < 3; ++round) {
        if (round > 0) server.NextSession();
        Open(server, 2);
        Header(server, 1, "+OK\r\n", "+OK\r\nSubject: one\r\n\r\n.\r\n");
        Header(server, 2, "+OK\r\n", "+OK\r\nSubject: two\r\n\r\n.\r\n");
        server.Expect("QUIT").Send("+OK\r\n");
    }
    server.Start();
    TKepPOP pop;
    TKepMsgList list;
    for (int round = 0; round < 3; ++round) {
        Login(pop, server);
        ASSERT_EQ(pop.RetrieveAllHeaders(list), 2);
        pop.Quit();
        // Each round refills the same list, yet the count stays at 2, so messages from earlier
        // rounds are released rather than accumulated.
        EXPECT_EQ(pop.OwnedMessageCount(), 2u) << round;
    }
    EXPECT_EQ(list.Items(1)->Subject, "two");
    // Frees the messages the component owns and empties the list that referred to them.
    pop.ReleaseMessages(list);
    EXPECT_EQ(pop.OwnedMessageCount(), 0u);
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace moltbell
