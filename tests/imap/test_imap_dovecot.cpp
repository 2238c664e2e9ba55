// IMAP checks against a real Dovecot IMAP server on loopback: counts of seen
// and unseen mail in several folders, both count modes, a folder with a
// name beyond ASCII, a nested one, only the new mail given a remembered
// state, TLS both ways and refused logins.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "imap/imap_session.h"
#include "support/dovecot.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"

namespace moltbell {
namespace {

using test::DovecotServer;

// Builds a minimal message with CRLF line ends. The Message-ID comes from std::hash of the subject
// and the body repeats it, so every assertion below can tell the messages apart by subject alone.
std::string Message(const std::string& from, const std::string& subject) {
    return "From: " + from + "\r\nTo: alice@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           std::to_string(std::hash<std::string>()(subject)) +
           "@example.org>\r\nContent-Type: text/plain\r\n\r\nBody of " + subject + ".\r\n";
}

// Points at the server's plain IMAP port as alice. The 10 s reply timeout and 60 s session
// deadline sit far above loopback round trips, so a slow start shows up as a failed assertion with
// the server log.
TImapAccount AccountFor(const DovecotServer& dovecot, std::vector<std::string> folders) {
    TImapAccount account;
    account.Host = dovecot.Host();
    account.Port = dovecot.ImapPort();
    account.User = "alice";
    account.Password = "secret";
    account.Folders = std::move(folders);
    account.TimeoutMs = 10000;
    account.SessionDeadlineMs = 60000;
    return account;
}

// Each call builds a new TImapSession, so every check logs in afresh. The default empty map gives
// no folder a remembered state, so messages are listed under the count mode alone; with a filled
// map only what is new since is listed (see OnlyWhatIsNewSinceTheRememberedState). The fresh
// CancelToken is never cancelled.
TImapCheckResult RunCheck(const TImapAccount& account,
                          const std::map<std::string, TImapFolderState>& remembered = {}) {
    TImapSession session(account);
    return session.Check(remembered, std::make_shared<CancelToken>());
}

// Sorted, so comparisons do not depend on the order in which the session returns messages or
// folders.
std::vector<std::string> Subjects(const TImapCheckResult& result, const std::string& folder) {
    std::vector<std::string> subjects;
    for (const TImapMessage& m : result.Messages)
        if (m.Folder == folder) subjects.push_back(m.Subject);
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

// INBOX: 1 seen, 2 unseen. Work: 2 seen, 1 unseen. "Entwürfe": 1 unseen.
// "Archiv/2026": 1 seen.
test::DovecotOptions FolderOptions() {
    // In each folder entry the last number is how many of its leading messages are stored as seen.
    // For example, INBOX's 1 marks only "inbox seen", and Work's 2 marks "work seen 1" and "work
    // seen 2".
    test::DovecotOptions options;
    options.imap = true;
    // Two folders are stored under names other than the ones the account asks for. "Entw&APw-rfe"
    // is asked for as "Entwürfe", and "Archiv.2026" as "Archiv/2026". The results are expected
    // back under the account's names.
    options.folders = {
        {"alice",
         "INBOX",
         {Message("Old <old@example.org>", "inbox seen"),
          Message("=?UTF-8?B?SsO8cmdlbg==?= <j@example.org>", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?="),
          Message("Bob <bob@example.org>", "inbox new")},
         1},
        {"alice",
         "Work",
         {Message("a@example.org", "work seen 1"), Message("a@example.org", "work seen 2"),
          Message("a@example.org", "work new")},
         2},
        {"alice", "Entw&APw-rfe", {Message("a@example.org", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=")}, 0},
        {"alice", "Archiv.2026", {Message("a@example.org", "archived")}, 1},
    };
    return options;
}

TEST(ImapDovecot, CountsSeenAndUnseenInSeveralFoldersBothWays) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", {}}}, FolderOptions());
    // "Missing" is last, so indexes 0 to 3 line up with unseenCounts and totals, and index 4 is
    // the failing folder.
    TImapAccount account = AccountFor(dovecot, {"INBOX", "Work", "Entwürfe", "Archiv/2026", "Missing"});

    TImapCheckResult unseen = RunCheck(account);
    ASSERT_EQ(unseen.Outcome, TImapOutcome::Answered) << unseen.Error << dovecot.LogText();
    ASSERT_EQ(unseen.Folders.size(), 5u);
    // These are parallel arrays for the first four folders. UIDNEXT is expected to be total + 1
    // because a freshly seeded folder holds UIDs 1..n; for example, INBOX has 3 messages and so
    // UIDNEXT 4.
    const int unseenCounts[] = {2, 1, 1, 0};
    const int totals[] = {3, 3, 1, 1};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(unseen.Folders[i].Name);
        EXPECT_EQ(unseen.Folders[i].Error, "");
        EXPECT_EQ(unseen.Folders[i].Unseen, unseenCounts[i]);
        EXPECT_EQ(unseen.Folders[i].Total, totals[i]);
        EXPECT_NE(unseen.Folders[i].UidValidity, 0u);
        EXPECT_EQ(unseen.Folders[i].UidNext, static_cast<uint32_t>(totals[i] + 1));
    }
    EXPECT_EQ(unseen.Folders[4].Name, "Missing");
    EXPECT_NE(unseen.Folders[4].Error, "");  // fails alone
    // 4 = 2 + 1 + 1 + 0 unseen. The missing folder only sets its own Error, and the Outcome stays
    // Answered.
    EXPECT_EQ(unseen.Count, 4);
    EXPECT_EQ(Subjects(unseen, "INBOX"), (std::vector<std::string>{"Grüße", "inbox new"}));
    EXPECT_EQ(Subjects(unseen, "Work"), std::vector<std::string>{"work new"});
    EXPECT_EQ(Subjects(unseen, "Entwürfe"), std::vector<std::string>{"日本語"});
    EXPECT_TRUE(Subjects(unseen, "Archiv/2026").empty());
    for (const TImapMessage& m : unseen.Messages) {
        if (m.Subject == "Grüße") {
            // The encoded-word display name in From is expected decoded, with the address kept as
            // sent.
            EXPECT_EQ(m.From, "Jürgen <j@example.org>");
        }
    }

    // Reading marked nothing as read; every message with Count=1.
    account.CountAll = true;
    // INBOX still shows 2 unseen, which proves the first check's fetch set no \Seen flag. Count is
    // the total of all folders: 3 + 3 + 1 + 1 = 8.
    TImapCheckResult all = RunCheck(account);
    ASSERT_EQ(all.Outcome, TImapOutcome::Answered) << all.Error;
    EXPECT_EQ(all.Folders[0].Unseen, 2);
    EXPECT_EQ(all.Count, 8);
    EXPECT_EQ(Subjects(all, "INBOX"), (std::vector<std::string>{"Grüße", "inbox new", "inbox seen"}));
    EXPECT_EQ(Subjects(all, "Work").size(), 3u);
    EXPECT_EQ(Subjects(all, "Archiv/2026"), std::vector<std::string>{"archived"});
}

TEST(ImapDovecot, OnlyWhatIsNewSinceTheRememberedState) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", {}}}, FolderOptions());
    TImapAccount account = AccountFor(dovecot, {"INBOX", "Work"});
    TImapCheckResult first = RunCheck(account);
    ASSERT_EQ(first.Outcome, TImapOutcome::Answered) << first.Error << dovecot.LogText();
    std::map<std::string, TImapFolderState> remembered;
    // Records UIDVALIDITY and UIDNEXT per folder name, the state a later check compares against.
    for (const TImapFolderResult& f : first.Folders) remembered[f.Name] = {f.UidValidity, f.UidNext};

    // Nothing changed since the remembered state, so Count still reports the 3 unseen (2 in INBOX,
    // 1 in Work) but no message is listed.
    TImapCheckResult unchanged = RunCheck(account, remembered);
    ASSERT_EQ(unchanged.Outcome, TImapOutcome::Answered) << unchanged.Error;
    EXPECT_EQ(unchanged.Count, 3);
    EXPECT_TRUE(unchanged.Messages.empty());

    // The delivered message arrives unseen in Work, so Count rises to 4, and it is the only
    // message listed.
    dovecot.Deliver("alice", "Work", Message("c@example.org", "delivered"));
    TImapCheckResult later = RunCheck(account, remembered);
    ASSERT_EQ(later.Outcome, TImapOutcome::Answered) << later.Error;
    EXPECT_EQ(later.Count, 4);
    ASSERT_EQ(later.Messages.size(), 1u);
    EXPECT_EQ(later.Messages[0].Folder, "Work");
    EXPECT_EQ(later.Messages[0].Subject, "delivered");
}

TEST(ImapDovecot, ABigFolderIsSearchedInWindows) {
    MOLTBELL_REQUIRE_DOVECOT();
    test::DovecotOptions options;
    options.imap = true;
    std::vector<std::string> messages;
    // Only the last of the 2500 is unseen, because 2499 are stored as seen.
    for (int i = 1; i <= 2500; ++i) messages.push_back(Message("a@example.org", "big " + std::to_string(i)));
    options.folders = {{"alice", "Big", messages, 2499}};
    DovecotServer dovecot({{"alice", "secret", {}}}, options);
    TImapAccount account = AccountFor(dovecot, {"Big"});
    TImapCheckResult unseen = RunCheck(account);
    ASSERT_EQ(unseen.Outcome, TImapOutcome::Answered) << unseen.Error << dovecot.LogText();
    EXPECT_EQ(unseen.Count, 1);
    EXPECT_EQ(Subjects(unseen, "Big"), std::vector<std::string>{"big 2500"});

    // Every message, the newest 1500 of them: two windows of the folder.
    account.CountAll = true;
    // Counting all messages while capping the list at 1500 per folder. Count is still 2500, and
    // the list holds the newest 1500 in ascending order: big 1001 (2500 − 1500 + 1) through big
    // 2500.
    account.MaxFetchPerFolder = 1500;
    TImapCheckResult all = RunCheck(account);
    ASSERT_EQ(all.Outcome, TImapOutcome::Answered) << all.Error << dovecot.LogText();
    EXPECT_EQ(all.Count, 2500);
    ASSERT_EQ(all.Messages.size(), 1500u);
    EXPECT_EQ(all.Messages.front().Subject, "big 1001");
    EXPECT_EQ(all.Messages.back().Subject, "big 2500");
}

TEST(ImapDovecot, RefusedLogins) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", {}}}, FolderOptions());
    TImapAccount account = AccountFor(dovecot, {"INBOX"});
    account.Password = "wrong";
    TImapCheckResult wrong = RunCheck(account);
    EXPECT_EQ(wrong.Outcome, TImapOutcome::Failed);
    // The wrong password and the unknown user below yield the same kImapLoginError, so the error
    // does not reveal which of the two was wrong.
    EXPECT_EQ(wrong.Error, kImapLoginError);
    account.User = "nobody";
    EXPECT_EQ(RunCheck(account).Error, kImapLoginError);
}

TEST(ImapDovecot, StartTlsAndImplicitTlsWithTheTestCa) {
    MOLTBELL_REQUIRE_DOVECOT();
    test::TestCertificates certs;
    test::DovecotOptions options = FolderOptions();
    // The server presents the test CA's good certificate. The ScopedEnv below makes the client
    // trust that CA only for this test's scope.
    options.tlsCert = certs.Good().Cert.string();
    options.tlsKey = certs.Good().Key.string();
    DovecotServer dovecot({{"alice", "secret", {}}}, options);
    test::ScopedEnv trust("SSL_CERT_FILE", certs.CaFile().c_str());
    TImapAccount account = AccountFor(dovecot, {"INBOX", "Work"});
    account.Host = "127.0.0.2";  // the certificate's address, and not taken as secure by Dovecot

    account.Security = kImapSecurityStartTls;
    TImapCheckResult startTls = RunCheck(account);
    ASSERT_EQ(startTls.Outcome, TImapOutcome::Answered) << startTls.Error << dovecot.LogText();
    // 3 = INBOX's 2 unseen + Work's 1.
    EXPECT_EQ(startTls.Count, 3);
    EXPECT_EQ(Subjects(startTls, "INBOX"), (std::vector<std::string>{"Grüße", "inbox new"}));

    account.Security = kImapSecurityTls;
    account.Port = dovecot.ImapTlsPort();
    TImapCheckResult tls = RunCheck(account);
    ASSERT_EQ(tls.Outcome, TImapOutcome::Answered) << tls.Error << dovecot.LogText();
    EXPECT_EQ(tls.Count, 3);

    // Plain text to a server that wants TLS: no password goes out.
    account.Security = kImapSecurityNone;
    // This is the same port that served STARTTLS above, so the failure comes from the security
    // setting and not the endpoint.
    account.Port = dovecot.ImapPort();
    TImapCheckResult plain = RunCheck(account);
    EXPECT_EQ(plain.Outcome, TImapOutcome::Failed);
    EXPECT_EQ(plain.Error, "Server allows no login without TLS (LOGINDISABLED)");

    // A certificate the test CA does not vouch for.
    test::ScopedEnv distrust("SSL_CERT_FILE", certs.EmptyTrustFile().c_str());
    account.Security = kImapSecurityTls;
    account.Port = dovecot.ImapTlsPort();
    // With an empty trust file the certificate cannot be verified. The check fails with
    // SecurityFailed set, and Pinnable is expected to be true.
    TImapCheckResult untrusted = RunCheck(account);
    EXPECT_EQ(untrusted.Outcome, TImapOutcome::Failed);
    EXPECT_TRUE(untrusted.SecurityFailed);
    EXPECT_TRUE(untrusted.Pinnable);
}

}  // namespace
}  // namespace moltbell
