// One IMAP check against a scripted loopback server: the exact commands of
// a check, and the faults, each ending in a clear error within its bounds.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imap/imap_session.h"
#include "support/imap_script_server.h"
#include "support/test_certificates.h"

namespace moltbell {
namespace {

using test::ImapScriptServer;
using Clock = std::chrono::steady_clock;

// The exact STATUS item list the session must send; the leading space lets it follow a mailbox
// name directly, and every script compares the whole command line against it byte for byte.
constexpr const char* kStatusItems = " (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)";
// BODY.PEEK fetches only the From and Subject fields and does not set \Seen, which keeps a check
// read-only on the server; scripts match this text exactly.
constexpr const char* kFetchItems = " (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])";

// A plain TCP account on the loopback server's port with one folder by default; the 1500 ms per
// wait and 8000 ms per session are the bounds the fault table later measures each failure against.
TImapAccount AccountFor(const ImapScriptServer& server, std::vector<std::string> folders = {"INBOX"}) {
    TImapAccount account;
    account.Host = "127.0.0.1";
    account.Port = server.Port();
    account.User = "alice";
    account.Password = "secret";
    account.Folders = std::move(folders);
    account.TimeoutMs = 1500;
    account.SessionDeadlineMs = 8000;
    return account;
}

// The block ends in an empty line, as a server returns it for HEADER.FIELDS, so the literal size
// built from it counts that final CRLF too.
std::string Header(const std::string& from, const std::string& subject) {
    return "From: " + from + "\r\nSubject: " + subject + "\r\n\r\n";
}

// One untagged FETCH reply whose header goes as a literal sized in bytes by std::string::size; for
// example Header("a", "21") is 7+2+11+2+2 = 24 bytes, so the line announces {24} and the closing
// parenthesis follows the literal.
std::string FetchLine(int seq, int uid, const std::string& header) {
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
           " BODY[HEADER.FIELDS (FROM SUBJECT)] {" + std::to_string(header.size()) + "}\r\n" + header +
           ")\r\n";
}

// Logged in as alice, one STATUS of INBOX with these numbers.
ImapScriptServer& LoggedInWithStatus(ImapScriptServer& s, const std::string& numbers) {
    // Uses tags a1 and a2, so every script built on it continues from a3; the STATUS reply carries
    // the caller's numbers verbatim.
    return s.Greet()
        .Login("a1", "alice", "secret")
        .Reply(std::string("a2 STATUS INBOX") + kStatusItems,
               "* STATUS INBOX (" + numbers + ")\r\na2 OK Status completed.\r\n");
}

// Runs one check on a fresh session with a cancel token that nothing cancels, and copies the
// commands the session recorded when the caller passes a vector.
TImapCheckResult RunCheck(const TImapAccount& account,
                          const std::map<std::string, TImapFolderState>& remembered = {},
                          std::vector<std::string>* sent = nullptr) {
    TImapSession session(account);
    TImapCheckResult result = session.Check(remembered, std::make_shared<CancelToken>());
    // Read only after Check returns, so the vector holds every command of the session, the closing
    // LOGOUT included.
    if (sent) *sent = session.SentCommands();
    return result;
}

TEST(ImapSession, ReadsCountsAndNewestHeadersReadOnly) {
    ImapScriptServer server;
    // EXAMINE opens the folder read-only; SEARCH answers the UIDs as 9 4 while FETCH is expected
    // as 4,9, so the session sorts them, and the unsolicited FETCH of message 1 carrying only
    // FLAGS yields no message.
    LoggedInWithStatus(server, "MESSAGES 5 UNSEEN 2 UIDNEXT 12 UIDVALIDITY 7")
        .Reply("a3 EXAMINE INBOX",
               "* 5 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\na3 OK [READ-ONLY] Examine completed.\r\n")
        .Reply("a4 UID SEARCH UNSEEN 1:*", "* SEARCH 9 4\r\na4 OK Search completed.\r\n")
        .Reply(std::string("a5 UID FETCH 4,9") + kFetchItems,
               FetchLine(2, 4,
                         Header("=?UTF-8?B?SsO8cmdlbg==?= <j@example.org>", "=?ISO-8859-1?Q?Gr=FC=DFe?=")) +
                   "* 1 FETCH (FLAGS (\\Seen))\r\n" + FetchLine(5, 9, "Subject: second\r\n folded\r\n\r\n") +
                   "a5 OK Fetch completed.\r\n")
        .Logout("a6");
    server.Start();
    TImapCheckResult result = RunCheck(AccountFor(server));
    ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
    EXPECT_TRUE(server.WaitDone());
    // The text after << is built only when the expectation fails, so front() is called only on a
    // non-empty list.
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    // Without CountAll the count is the STATUS UNSEEN value, here 2.
    EXPECT_EQ(result.Count, 2);
    ASSERT_EQ(result.Folders.size(), 1u);
    EXPECT_EQ(result.Folders[0].Name, "INBOX");
    EXPECT_EQ(result.Folders[0].Total, 5);
    EXPECT_EQ(result.Folders[0].Unseen, 2);
    EXPECT_EQ(result.Folders[0].UidNext, 12u);
    EXPECT_EQ(result.Folders[0].UidValidity, 7u);
    ASSERT_EQ(result.Messages.size(), 2u);
    // Messages come back in ascending UID order, not in the order SEARCH listed them.
    EXPECT_EQ(result.Messages[0].Uid, 4u);
    // The B-encoded name and the Q-encoded ISO-8859-1 subject both come out as UTF-8 text.
    EXPECT_EQ(result.Messages[0].From, "Jürgen <j@example.org>");
    EXPECT_EQ(result.Messages[0].Subject, "Grüße");
    EXPECT_EQ(result.Messages[1].Uid, 9u);
    EXPECT_EQ(result.Messages[1].From, "");  // no From header
    // The folded continuation is unfolded: its CRLF and leading space become one space.
    EXPECT_EQ(result.Messages[1].Subject, "second folded");
    // Each message carries the user's name of the folder it came from.
    EXPECT_EQ(result.Messages[1].Folder, "INBOX");
}

TEST(ImapSession, FetchesOnlyTheNewestAndOnlyWhatIsNew) {
    // Count all, at most 3 a folder: the three highest UIDs; the count stays exact.
    {
        ImapScriptServer server;
        // With CountAll the search drops UNSEEN and lists every UID; of the six, the three highest
        // 21, 22 and 29 are fetched, the consecutive pair written as the range 21:22.
        LoggedInWithStatus(server, "MESSAGES 6 UNSEEN 0 UIDNEXT 30 UIDVALIDITY 7")
            .Reply("a3 EXAMINE INBOX", "a3 OK [READ-ONLY] done\r\n")
            .Reply("a4 UID SEARCH 1:*", "* SEARCH 3 5 20 21 22 29\r\na4 OK done\r\n")
            .Reply(std::string("a5 UID FETCH 21:22,29") + kFetchItems,
                   FetchLine(4, 21, Header("a", "21")) + FetchLine(5, 22, Header("a", "22")) +
                       FetchLine(6, 29, Header("a", "29")) + "a5 OK done\r\n")
            .Logout("a6");
        server.Start();
        TImapAccount account = AccountFor(server);
        account.CountAll = true;
        account.MaxFetchPerFolder = 3;
        TImapCheckResult result = RunCheck(account);
        ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
        EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
        // The count is the STATUS MESSAGES value 6, not the three fetched.
        EXPECT_EQ(result.Count, 6);
        ASSERT_EQ(result.Messages.size(), 3u);
        EXPECT_EQ(result.Messages[2].Subject, "29");
    }
    // A remembered UIDNEXT that has not moved: the folder is not opened.
    {
        ImapScriptServer server;
        // STATUS gives UIDVALIDITY 7 and UIDNEXT 30, equal to what is remembered, so the script
        // goes straight from STATUS to LOGOUT as a3.
        LoggedInWithStatus(server, "MESSAGES 6 UNSEEN 2 UIDNEXT 30 UIDVALIDITY 7").Logout("a3");
        server.Start();
        std::vector<std::string> sent;
        // The remembered INBOX state here pairs UIDVALIDITY 7 with UIDNEXT 30; the three commands
        // sent are the login, the STATUS and the LOGOUT.
        TImapCheckResult result = RunCheck(AccountFor(server), {{"INBOX", {7, 30}}}, &sent);
        ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
        EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
        // The count still comes from STATUS UNSEEN although no folder was opened.
        EXPECT_EQ(result.Count, 2);
        EXPECT_TRUE(result.Messages.empty());
        EXPECT_EQ(sent.size(), 3u);
    }
    // It moved: only UIDs from the remembered one on (the server's "n:*"
    // also names the highest message below it, which goes).
    {
        ImapScriptServer server;
        // UIDNEXT moved from 30 to 32, so SEARCH is limited to UID 30:* and only 31 reaches the
        // FETCH.
        LoggedInWithStatus(server, "MESSAGES 6 UNSEEN 2 UIDNEXT 32 UIDVALIDITY 7")
            .Reply("a3 EXAMINE INBOX", "a3 OK done\r\n")
            .Reply("a4 UID SEARCH UNSEEN UID 30:*", "* SEARCH 29 31\r\na4 OK done\r\n")
            .Reply(std::string("a5 UID FETCH 31") + kFetchItems,
                   FetchLine(6, 31, Header("a", "new")) + "a5 OK\r\n")
            .Logout("a6");
        server.Start();
        TImapCheckResult result = RunCheck(AccountFor(server), {{"INBOX", {7, 30}}});
        ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
        EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
        ASSERT_EQ(result.Messages.size(), 1u);
        EXPECT_EQ(result.Messages[0].Subject, "new");
    }
    // A new UIDVALIDITY: everything is read again.
    {
        ImapScriptServer server;
        // UIDVALIDITY 8 differs from the remembered 7, so the remembered UIDNEXT counts for
        // nothing and the search covers 1:* again.
        LoggedInWithStatus(server, "MESSAGES 1 UNSEEN 1 UIDNEXT 30 UIDVALIDITY 8")
            .Reply("a3 EXAMINE INBOX", "a3 OK done\r\n")
            .Reply("a4 UID SEARCH UNSEEN 1:*", "* SEARCH 2\r\na4 OK done\r\n")
            .Reply(std::string("a5 UID FETCH 2") + kFetchItems,
                   FetchLine(1, 2, Header("a", "again")) + "a5 OK\r\n")
            .Logout("a6");
        server.Start();
        TImapCheckResult result = RunCheck(AccountFor(server), {{"INBOX", {7, 30}}});
        ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
        EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
        ASSERT_EQ(result.Messages.size(), 1u);
    }
}

TEST(ImapSession, SearchesABigFolderFromItsNewestEndInWindows) {
    // 2500 messages, 3 unseen: the newest thousand first, then the older
    // windows together, until every unseen one is found; the fetch asks
    // for the three.
    ImapScriptServer server;
    // Windows count sequence numbers from the top: 2500 minus 1000 gives 1501:* first, and the
    // rest, 1:1500, is cut into 501:1500 and 1:500. Each Expect before a Reply means the server
    // holds EXAMINE with the first SEARCH, and the two older SEARCHes together, before answering,
    // so the session sends them pipelined.
    LoggedInWithStatus(server, "MESSAGES 2500 UNSEEN 3 UIDNEXT 9000 UIDVALIDITY 7")
        .Expect("a3 EXAMINE INBOX")
        .Reply("a4 UID SEARCH UNSEEN 1501:*",
               "* 2500 EXISTS\r\na3 OK done\r\n* SEARCH 8800\r\na4 OK done\r\n")
        .Expect("a5 UID SEARCH UNSEEN 501:1500")
        .Reply("a6 UID SEARCH UNSEEN 1:500", "* SEARCH 700\r\na5 OK done\r\n* SEARCH 3\r\na6 OK done\r\n")
        .Reply(std::string("a7 UID FETCH 3,700,8800") + kFetchItems,
               FetchLine(3, 3, Header("a", "old")) + FetchLine(600, 700, Header("a", "middle")) +
                   FetchLine(2400, 8800, Header("a", "new")) + "a7 OK done\r\n")
        .Logout("a8");
    server.Start();
    TImapCheckResult result = RunCheck(AccountFor(server));
    ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    // The three UIDs found in three windows are fetched in one command, sorted as 3,700,8800.
    ASSERT_EQ(result.Messages.size(), 3u);
    EXPECT_EQ(result.Messages[0].Subject, "old");
    EXPECT_EQ(result.Messages[2].Subject, "new");

    // Enough found in the newest window: no older one is searched.
    ImapScriptServer enough;
    // UNSEEN 900 exceeds the cap of 2 and the first window already returns three UIDs, so no older
    // window is searched and only the two highest, 8002:8003, are fetched.
    LoggedInWithStatus(enough, "MESSAGES 2500 UNSEEN 900 UIDNEXT 9000 UIDVALIDITY 7")
        .Reply("a3 EXAMINE INBOX", "a3 OK done\r\n")
        .Reply("a4 UID SEARCH UNSEEN 1501:*", "* SEARCH 8001 8002 8003\r\na4 OK done\r\n")
        .Reply(std::string("a5 UID FETCH 8002:8003") + kFetchItems, "a5 OK done\r\n")
        .Logout("a6");
    enough.Start();
    TImapAccount account = AccountFor(enough);
    account.MaxFetchPerFolder = 2;
    TImapCheckResult capped = RunCheck(account);
    ASSERT_EQ(capped.Outcome, TImapOutcome::Answered) << capped.Error;
    EXPECT_TRUE(enough.Mismatches().empty()) << enough.Mismatches().front();
    // The count is the exact STATUS UNSEEN value, untouched by the cap or the window.
    EXPECT_EQ(capped.Count, 900);
}

TEST(ImapSession, AFolderRefusedFailsAlone) {
    // STATUS refused for one of three folders, EXAMINE refused for another
    // one's messages: both keep their own error, the third is read and the
    // check is answered.
    ImapScriptServer server;
    // All three STATUS commands go out before any reply and the answers come back together, the NO
    // for Nope first; Work, with nothing unseen, gets no EXAMINE before the LOGOUT.
    server.Greet()
        .Login("a1", "alice", "secret")
        .Expect(std::string("a2 STATUS Nope") + kStatusItems)
        .Expect(std::string("a3 STATUS INBOX") + kStatusItems)
        .Reply(std::string("a4 STATUS Work") + kStatusItems,
               "a2 NO [NONEXISTENT] Mailbox doesn't exist: Nope\r\n"
               "* STATUS INBOX (MESSAGES 2 UNSEEN 1 UIDNEXT 3 UIDVALIDITY 1)\r\na3 OK done\r\n"
               "* STATUS Work (MESSAGES 7 UNSEEN 0 UIDNEXT 8 UIDVALIDITY 1)\r\na4 OK done\r\n")
        .Expect("a5 EXAMINE INBOX")
        .Reply("a6 UID SEARCH UNSEEN 1:*",
               "a5 NO [SERVERBUG] Internal error\r\na6 BAD No mailbox selected\r\n")
        .Logout("a7");
    server.Start();
    TImapCheckResult result = RunCheck(AccountFor(server, {"Nope", "INBOX", "Work"}));
    ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    ASSERT_EQ(result.Folders.size(), 3u);
    // The error is the server's text with the bracketed response code [NONEXISTENT] removed.
    EXPECT_EQ(result.Folders[0].Error, "Mailbox doesn't exist: Nope");
    // The folder reports the EXAMINE refusal, not the BAD that the pipelined SEARCH then received.
    EXPECT_EQ(result.Folders[1].Error, "Internal error");
    // STATUS said UNSEEN 1, but a folder that failed reports 0 and adds nothing to the count
    // below.
    EXPECT_EQ(result.Folders[1].Unseen, 0);
    EXPECT_EQ(result.Folders[2].Error, "");
    EXPECT_EQ(result.Folders[2].Total, 7);
    EXPECT_EQ(result.Count, 0);

    // Every folder refused: the account fails, naming the first.
    ImapScriptServer all;
    // Both STATUS commands are refused, so no folder is left; the error puts the first folder's
    // name before the server's text.
    all.Greet()
        .Login("a1", "alice", "secret")
        .Expect(std::string("a2 STATUS Nope") + kStatusItems)
        .Reply(std::string("a3 STATUS Gone") + kStatusItems,
               "a2 NO No such folder\r\na3 NO No such folder\r\n")
        .Logout("a4");
    all.Start();
    TImapCheckResult failed = RunCheck(AccountFor(all, {"Nope", "Gone"}));
    EXPECT_EQ(failed.Outcome, TImapOutcome::Failed);
    EXPECT_EQ(failed.Error, "Nope: No such folder");
    // The server did reply to the STATUS commands, if only with NO, so the failure counts as
    // answered.
    EXPECT_TRUE(failed.Answered);
}

TEST(ImapSession, UntaggedNewsInTheMiddleOfAFetchIsTaken) {
    ImapScriptServer server;
    // The SEARCH reply already carries an EXISTS, and the fetch reply arrives in pieces, so lines
    // and header literals are split across reads; between the two headers come EXPUNGE, EXISTS,
    // RECENT, an ALERT and a FETCH with flags but no header, none of which becomes a message.
    LoggedInWithStatus(server, "MESSAGES 3 UNSEEN 3 UIDNEXT 4 UIDVALIDITY 1")
        .Reply("a3 EXAMINE INBOX", "a3 OK done\r\n")
        .Reply("a4 UID SEARCH UNSEEN 1:*", "* SEARCH 1 2 3\r\n* 4 EXISTS\r\na4 OK done\r\n")
        .Expect(std::string("a5 UID FETCH 1:3") + kFetchItems)
        .SendInPieces(FetchLine(1, 1, Header("a", "one")) + "* 2 EXPUNGE\r\n* 3 EXISTS\r\n* 1 RECENT\r\n" +
                          "* OK [ALERT] Quota almost full\r\n* 2 FETCH (FLAGS (\\Seen) UID 3)\r\n" +
                          FetchLine(2, 3, Header("a", "three")) + "a5 OK done\r\n",
                      7)
        .Logout("a6");
    server.Start();
    TImapCheckResult result = RunCheck(AccountFor(server));
    ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    ASSERT_EQ(result.Messages.size(), 2u);
    // Only UIDs 1 and 3 bring headers, UID 3 under its new sequence number 2 after the expunge.
    EXPECT_EQ(result.Messages[0].Subject, "one");
    EXPECT_EQ(result.Messages[1].Subject, "three");
    EXPECT_EQ(result.Count, 3);  // the STATUS count, exact as it was read
}

TEST(ImapSession, Utf8AcceptSendsNamesAsUtf8) {
    ImapScriptServer server;
    // The capabilities given with the login include ENABLE and UTF8=ACCEPT, so the session sends
    // ENABLE UTF8=ACCEPT as a2 and then writes the folder name as quoted UTF-8 instead of modified
    // UTF-7.
    server.Greet()
        .Login("a1", "alice", "secret", "IMAP4rev1 ENABLE UTF8=ACCEPT")
        .Reply("a2 ENABLE UTF8=ACCEPT", "* ENABLED UTF8=ACCEPT\r\na2 OK Enabled\r\n")
        .Reply(std::string("a3 STATUS \"Entwürfe\"") + kStatusItems,
               "* STATUS \"Entwürfe\" (MESSAGES 1 UNSEEN 1 UIDNEXT 2 UIDVALIDITY 3)\r\na3 OK done\r\n")
        .Reply("a4 EXAMINE \"Entwürfe\"", "a4 OK done\r\n")
        .Reply("a5 UID SEARCH UNSEEN 1:*", "* SEARCH 1\r\na5 OK done\r\n")
        .Reply(std::string("a6 UID FETCH 1") + kFetchItems,
               FetchLine(1, 1, Header("Jürgen <j@example.org>", "Grüße aus 日本")) + "a6 OK\r\n")
        .Logout("a7");
    server.Start();
    TImapCheckResult result = RunCheck(AccountFor(server, {"Entwürfe"}));
    ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    EXPECT_EQ(result.Count, 1);
    ASSERT_EQ(result.Messages.size(), 1u);
    // Raw UTF-8 in the header, with no encoded word, is kept as it is.
    EXPECT_EQ(result.Messages[0].From, "Jürgen <j@example.org>");
    EXPECT_EQ(result.Messages[0].Subject, "Grüße aus 日本");
    EXPECT_EQ(result.Messages[0].Folder, "Entwürfe");
}

TEST(ImapSession, NamesGoInModifiedUtf7WithTheServersDelimiter) {
    ImapScriptServer server;
    // A name here holds '/', and the session first asks LIST "" "" for the delimiter; the answer
    // '.' turns Archiv/Entwürfe into Archiv.Entw&APw-rfe, while Sent Items goes quoted for its
    // space.
    server.Greet()
        .Login("a1", "alice", "secret")
        .Reply("a2 LIST \"\" \"\"", "* LIST (\\Noselect) \".\" \"\"\r\na2 OK List completed.\r\n")
        .Expect(std::string("a3 STATUS Archiv.Entw&APw-rfe") + kStatusItems)
        .Reply(std::string("a4 STATUS \"Sent Items\"") + kStatusItems,
               "* STATUS Archiv.Entw&APw-rfe (MESSAGES 4 UNSEEN 0 UIDNEXT 5 UIDVALIDITY 1)\r\na3 OK done\r\n"
               "* STATUS {10}\r\nSent Items (MESSAGES 2 UNSEEN 0 UIDNEXT 3 UIDVALIDITY 1)\r\na4 OK done\r\n")
        .Logout("a5");
    server.Start();
    TImapCheckResult result = RunCheck(AccountFor(server, {"Archiv/Entwürfe", "Sent Items"}));
    ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    ASSERT_EQ(result.Folders.size(), 2u);
    // The result keeps the user's form of the name, not the wire form.
    EXPECT_EQ(result.Folders[0].Name, "Archiv/Entwürfe");
    EXPECT_EQ(result.Folders[0].Total, 4);
    // The second STATUS reply writes the mailbox as a {10} literal, and its numbers are still
    // read.
    EXPECT_EQ(result.Folders[1].Total, 2);
    EXPECT_EQ(result.Count, 0);

    // A server that writes the name back otherwise (here in another case)
    // still answers the folder it was asked about.
    ImapScriptServer otherCase;
    // The reply names lists for a request about Lists; the numbers still land on the one folder
    // asked.
    otherCase.Greet()
        .Login("a1", "alice", "secret")
        .Reply(std::string("a2 STATUS Lists") + kStatusItems,
               "* STATUS lists (MESSAGES 9 UNSEEN 0 UIDNEXT 10 UIDVALIDITY 1)\r\na2 OK done\r\n")
        .Logout("a3");
    otherCase.Start();
    TImapCheckResult renamed = RunCheck(AccountFor(otherCase, {"Lists"}));
    ASSERT_EQ(renamed.Outcome, TImapOutcome::Answered) << renamed.Error;
    EXPECT_EQ(renamed.Folders[0].Total, 9);
}

TEST(ImapSession, LoginWithoutSaslIr) {
    // LOGIN with a quoted user and a synchronizing literal for a password
    // that is not ASCII.
    ImapScriptServer server;
    // This greeting offers neither AUTH=PLAIN nor SASL-IR, so LOGIN is used; the space forces
    // quotes around the user, and "pässwd" is 7 bytes in UTF-8 since ä takes two, hence {7}. The
    // untagged ALERT before the "+" has to be passed over while the session waits for the
    // continuation.
    server.Greet("IMAP4rev1")
        .Expect("a1 LOGIN \"al ice\" {7}")
        .Send("* OK [ALERT] Maintenance tonight\r\n+ Ready for literal data\r\n")
        .Reply("pässwd", "a1 OK Logged in\r\n")
        .Reply(std::string("a2 STATUS INBOX") + kStatusItems,
               "* STATUS INBOX (MESSAGES 0 UNSEEN 0 UIDNEXT 1 UIDVALIDITY 1)\r\na2 OK done\r\n")
        .Logout("a3");
    server.Start();
    TImapAccount account = AccountFor(server);
    account.User = "al ice";
    account.Password = "pässwd";
    std::vector<std::string> sent;
    TImapCheckResult result = RunCheck(account, {}, &sent);
    ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], "a1 LOGIN \"al ice\" ***");  // the password is never recorded
}

// One fault row: script builds the server's side and is always called, setup may be null and
// adjusts the account, error is the exact expected text and answered the expected Answered flag.
struct FaultCase {
    const char* label;
    std::function<void(ImapScriptServer&)> script;
    std::function<void(TImapAccount&)> setup;
    std::string error;
    // Across the rows, answered is true exactly where a tagged STATUS reply came back before the
    // fault, as with the 2 GB literal, the BYE during a fetch and the connection closed inside a
    // fetch.
    bool answered;
};

TEST(ImapSession, EachFaultEndsInAClearErrorWithinItsBounds) {
    // 70 KiB with no CRLF, so the line never ends within what the server sends.
    const std::string endless(70 * 1024, 'a');
    const std::vector<FaultCase> cases = {
        {"a literal announcing 2 GB",
         [](ImapScriptServer& s) {
             // The literal is refused on its announced size, with only "From: " behind it and a
             // silent server after, so the error comes from the size and not from waiting.
             LoggedInWithStatus(s, "MESSAGES 1 UNSEEN 1 UIDNEXT 2 UIDVALIDITY 1")
                 .Reply("a3 EXAMINE INBOX", "a3 OK done\r\n")
                 .Reply("a4 UID SEARCH UNSEEN 1:*", "* SEARCH 1\r\na4 OK done\r\n")
                 .Reply(std::string("a5 UID FETCH 1") + kFetchItems,
                        "* 1 FETCH (UID 1 BODY[HEADER.FIELDS (FROM SUBJECT)] {2147483648}\r\nFrom: ")
                 .Silent();
         },
         nullptr, "Literal too large", true},
        {"an endless line", [&](ImapScriptServer& s) { s.Send("* OK " + endless).Silent(); }, nullptr,
         kImapConnectionError, false},
        {"an endless line after login",
         [&](ImapScriptServer& s) {
             // After login the same endless line gets its own error, whereas before the greeting
             // it is reported as the general connection error.
             s.Greet()
                 .Login("a1", "alice", "secret")
                 .Expect(std::string("a2 STATUS INBOX") + kStatusItems)
                 .Send("* STATUS INBOX " + endless);
             s.Silent();
         },
         nullptr, "Response line too long", false},
        {"BYE after the greeting",
         [](ImapScriptServer& s) {
             // The script expects CAPABILITY as the first command here and answers it with BYE,
             // whose text ends up in the error.
             s.Greet("").Expect("a1 CAPABILITY").Send("* BYE Too many connections\r\n");
         },
         nullptr, "Server closed the session: Too many connections", false},
        {"BYE in the middle of a fetch",
         [](ImapScriptServer& s) {
             // A BYE in place of the rest of the fetch fails the check although one header had
             // already arrived, and no message is returned.
             LoggedInWithStatus(s, "MESSAGES 2 UNSEEN 2 UIDNEXT 3 UIDVALIDITY 1")
                 .Reply("a3 EXAMINE INBOX", "a3 OK done\r\n")
                 .Reply("a4 UID SEARCH UNSEEN 1:*", "* SEARCH 1 2\r\na4 OK done\r\n")
                 .Reply(std::string("a5 UID FETCH 1:2") + kFetchItems,
                        FetchLine(1, 1, Header("a", "one")) + "* BYE Server shutting down\r\n")
                 .Silent();
         },
         nullptr, "Server closed the session: Server shutting down", true},
        {"BYE as the greeting", [](ImapScriptServer& s) { s.Send("* BYE Go away\r\n"); }, nullptr,
         kImapConnectionError, false},
        {"garbage instead of a tagged reply",
         [](ImapScriptServer& s) {
             // A line that starts with neither "*" nor "+" is read as tagged, and this one holds
             // no OK, NO or BAD after its first word.
             s.Greet()
                 .Expect("a1 AUTHENTICATE PLAIN " + ImapScriptServer::PlainResponse("alice", "secret"))
                 .Send("HTTP/1.1 400 Bad Request\r\n");
         },
         nullptr, "Malformed response: tagged reply without OK, NO or BAD", false},
        {"a reply to a command never sent",
         [](ImapScriptServer& s) {
             // The tag a9 matches no command in flight, since only a1 was sent.
             s.Greet()
                 .Expect("a1 AUTHENTICATE PLAIN " + ImapScriptServer::PlainResponse("alice", "secret"))
                 .Send("a9 OK what\r\n");
         },
         nullptr, "Server sent an unrequested reply", false},
        {"a refused login",
         [](ImapScriptServer& s) {
             // A refused login maps to the fixed login error, not the server's text.
             s.Greet()
                 .Expect("a1 AUTHENTICATE PLAIN " + ImapScriptServer::PlainResponse("alice", "secret"))
                 .Send("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
         },
         nullptr, kImapLoginError, false},
        {"LOGINDISABLED without AUTH=PLAIN", [](ImapScriptServer& s) { s.Greet("IMAP4rev1 LOGINDISABLED"); },
         nullptr, "Server allows no login without TLS (LOGINDISABLED)", false},
        {"a password holding a line break", [](ImapScriptServer& s) { s.Greet(); },
         [](TImapAccount& a) { a.Password = "x\r\na2 DELETE INBOX"; },
         "Invalid character in user name or password", false},
        {"a server silent after login",
         [](ImapScriptServer& s) { s.Greet().Login("a1", "alice", "secret").Silent(); }, nullptr, "Timed out",
         false},
        {"a server that drips past the session's deadline",
         [](ImapScriptServer& s) {
             // The line comes in small pieces over time; the row expects the session deadline, cut
             // to 2500 ms, to end it with its own error rather than the per-wait Timed out.
             s.Greet().Login("a1", "alice", "secret").SendInPieces("* OK " + std::string(200, 'x'), 1, 40);
         },
         [](TImapAccount& a) { a.SessionDeadlineMs = 2500; }, "Server too slow", false},
        {"the connection closed inside a fetch",
         [](ImapScriptServer& s) {
             // The literal announces 40 bytes, but only "From: x" comes before the server closes.
             LoggedInWithStatus(s, "MESSAGES 1 UNSEEN 1 UIDNEXT 2 UIDVALIDITY 1")
                 .Reply("a3 EXAMINE INBOX", "a3 OK done\r\n")
                 .Reply("a4 UID SEARCH UNSEEN 1:*", "* SEARCH 1\r\na4 OK done\r\n")
                 .Reply(std::string("a5 UID FETCH 1") + kFetchItems,
                        "* 1 FETCH (UID 1 BODY[HEADER.FIELDS (FROM SUBJECT)] {40}\r\nFrom: x")
                 .Close();
         },
         nullptr, "Connection closed", true},
        {"STARTTLS not offered", [](ImapScriptServer& s) { s.Greet("IMAP4rev1 AUTH=PLAIN"); },
         [](TImapAccount& a) { a.Security = kImapSecurityStartTls; }, "Server does not offer STARTTLS",
         false},
        {"STARTTLS refused",
         [](ImapScriptServer& s) { s.Greet("IMAP4rev1 STARTTLS").Reply("a1 STARTTLS", "a1 NO Not now\r\n"); },
         [](TImapAccount& a) { a.Security = kImapSecurityStartTls; }, "Server refused STARTTLS: Not now",
         false},
        {"bytes injected after the OK of STARTTLS",
         [](ImapScriptServer& s) {
             // The extra line follows the STARTTLS OK in plaintext before any handshake, and the
             // session fails with a security error instead of going on.
             s.Greet("IMAP4rev1 STARTTLS LOGINDISABLED")
                 .Reply("a1 STARTTLS",
                        "a1 OK Begin TLS negotiation now.\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN]\r\n");
         },
         [](TImapAccount& a) { a.Security = kImapSecurityStartTls; }, "Unexpected data before TLS", false},
    };
    // Each row runs against its own server, so nothing from one fault carries into the next.
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.label);
        ImapScriptServer server(15000);
        c.script(server);
        server.Start();
        TImapAccount account = AccountFor(server);
        // setup is null for most rows, which then keep the defaults from AccountFor.
        if (c.setup) c.setup(account);
        const Clock::time_point start = Clock::now();
        // Timed around the whole check so the bound below covers connecting, every wait and the
        // teardown.
        TImapCheckResult result = RunCheck(account);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(result.Outcome, TImapOutcome::Failed);
        EXPECT_EQ(result.Error, c.error);
        EXPECT_EQ(result.Answered, c.answered);
        EXPECT_TRUE(result.Messages.empty());
        // Each wait is 1.5 s and the session 8 s at most.
        EXPECT_LT(took, account.SessionDeadlineMs + 1000);
        // SecurityFailed is expected exactly for the rows whose error names STARTTLS or stray data
        // before TLS.
        const bool security =
            c.error.find("STARTTLS") != std::string::npos || c.error == "Unexpected data before TLS";
        EXPECT_EQ(result.SecurityFailed, security);
        // No password went to a server that cannot be trusted with it.
        for (const std::string& line : server.Received())
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST(ImapSession, StartTlsForgetsWhatItLearntBeforeTheHandshake) {
    // Before TLS the server seems to offer AUTHENTICATE PLAIN; inside TLS it
    // offers LOGIN only: the session asks again and logs in as now offered.
    test::TestCertificates certs;
    ImapScriptServer server;
    server.UseTls(certs.Good().Cert.string(), certs.Good().Key.string(), false);
    // Before TLS the greeting offers AUTH=PLAIN with SASL-IR; after StartTls the script expects a
    // fresh CAPABILITY, which lists no AUTH=PLAIN, so the session logs in with LOGIN and two bare
    // atoms.
    server.Greet("IMAP4rev1 STARTTLS AUTH=PLAIN SASL-IR")
        .Reply("a1 STARTTLS", "a1 OK Begin TLS negotiation now.\r\n")
        .StartTls()
        .Reply("a2 CAPABILITY", "* CAPABILITY IMAP4rev1 LITERAL+\r\na2 OK Pre-login capabilities listed.\r\n")
        .Reply("a3 LOGIN alice secret", "a3 OK Logged in\r\n")
        .Reply(std::string("a4 STATUS INBOX") + kStatusItems,
               "* STATUS INBOX (MESSAGES 0 UNSEEN 0 UIDNEXT 1 UIDVALIDITY 1)\r\na4 OK done\r\n")
        .Logout("a5");
    server.Start();
    TImapAccount account = AccountFor(server);
    account.Security = kImapSecurityStartTls;
    // The test certificate is accepted through its SHA-256 pin.
    account.CertPin = test::TestCertificates::Sha256(certs.Good().Cert);
    TImapCheckResult result = RunCheck(account);
    ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    // Only the capabilities learnt inside TLS remain, upper-cased, so IMAP4rev1 reads IMAP4REV1.
    EXPECT_EQ(result.Capabilities, (std::set<std::string>{"IMAP4REV1", "LITERAL+"}));
}

TEST(ImapSession, ImplicitTlsAndACancelledCheck) {
    test::TestCertificates certs;
    ImapScriptServer server;
    server.UseTls(certs.Good().Cert.string(), certs.Good().Key.string());
    // With implicit TLS the greeting itself comes over TLS, so the plain script serves unchanged.
    LoggedInWithStatus(server, "MESSAGES 0 UNSEEN 0 UIDNEXT 1 UIDVALIDITY 1").Logout("a3");
    server.Start();
    TImapAccount account = AccountFor(server);
    account.Security = kImapSecurityTls;
    // Not trusted: the pin of the certificate makes it acceptable.
    account.CertPin = test::TestCertificates::Sha256(certs.Good().Cert);
    TImapCheckResult result = RunCheck(account);
    ASSERT_EQ(result.Outcome, TImapOutcome::Answered) << result.Error;

    // A second server with the same certificate; the pin check ends the check during the
    // handshake, so this server only stays silent.
    ImapScriptServer wrongPin;
    wrongPin.UseTls(certs.Good().Cert.string(), certs.Good().Key.string());
    wrongPin.Silent();
    wrongPin.Start();
    account.Port = wrongPin.Port();
    // A pin that does not match the certificate's.
    account.CertPin = std::string(64, '0');
    TImapCheckResult refused = RunCheck(account);
    EXPECT_EQ(refused.Outcome, TImapOutcome::Failed);
    EXPECT_TRUE(refused.SecurityFailed);
    // Even when refused, the result reports the SHA-256 of the certificate the server presented.
    EXPECT_EQ(refused.Certificate.Sha256, test::TestCertificates::Sha256(certs.Good().Cert));

    // A cancel from another thread ends a check waiting on a silent server at once.
    ImapScriptServer silent;
    silent.Greet().Login("a1", "alice", "secret").Silent();
    silent.Start();
    TImapAccount slow = AccountFor(silent);
    // Both bounds are 20 s, so within the 5 s checked below only the cancel can end the check.
    slow.TimeoutMs = 20000;
    slow.SessionDeadlineMs = 20000;
    auto token = std::make_shared<CancelToken>();
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Cancelled 300 ms in, while the session waits on the server that went silent after login.
        token->Cancel();
    });
    const Clock::time_point start = Clock::now();
    TImapSession session(slow);
    TImapCheckResult cancelled = session.Check({}, token);
    // Joined before the checks, so the thread has finished and no joinable std::thread is
    // destroyed, which would call std::terminate.
    canceller.join();
    EXPECT_EQ(cancelled.Outcome, TImapOutcome::Cancelled);
    // A cancel gives the Cancelled outcome and the fixed kCancelledText, not a timeout.
    EXPECT_EQ(cancelled.Error, kCancelledText);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace moltbell
