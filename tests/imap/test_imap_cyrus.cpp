// IMAP checks against a real Cyrus IMAP server on loopback (unpacked from
// Debian's packages, never installed: it conflicts with Dovecot's IMAP
// server): counts of seen and unseen mail in several folders, one named
// beyond ASCII and one nested, both count modes, a folder the server does not
// have, refused logins, an account's job across checks with new mail
// appended in between, and a wait in IDLE on the non-ASCII folder that new
// mail ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imap/imap_session.h"
#include "platform/wake_event.h"
#include "support/cyrus.h"
#include "watch/imap_check_job.h"

namespace moltbell {
namespace {

using test::CyrusServer;

std::string Message(const std::string& from, const std::string& subject) {
    return "From: " + from +
           "\r\nTo: alice@example.org\r\nDate: Sun, 13 Dec 2026 01:00:00 +0000\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + std::to_string(std::hash<std::string>()(subject)) +
           "@example.org>\r\nContent-Type: text/plain\r\n\r\nBody of " + subject + ".\r\n";
}

// INBOX: 1 seen, 2 unseen. "Entwürfe": 1 seen, 1 unseen. "Archiv/2026": 1 seen.
std::vector<test::CyrusFolder> Folders() {
    return {
        {"alice",
         "INBOX",
         {Message("Old <old@example.org>", "inbox seen"),
          Message("=?UTF-8?B?SsO8cmdlbg==?= <j@example.org>", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?="),
          Message("Bob <bob@example.org>", "inbox new")},
         1},
        {"alice",
         "Entw&APw-rfe",
         {Message("a@example.org", "draft seen"),
          Message("a@example.org", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=")},
         1},
        {"alice", "Archiv/2026", {Message("a@example.org", "archived")}, 1},
        // Bob's mail is not Alice's.
        {"bob", "INBOX", {Message("a@example.org", "for bob")}, 0},
    };
}

TImapAccount AccountFor(const CyrusServer& cyrus, std::vector<std::string> folders) {
    TImapAccount account;
    account.Host = cyrus.Host();
    account.Port = cyrus.Port();
    account.User = "alice";
    account.Password = "secret";
    account.Folders = std::move(folders);
    account.TimeoutMs = 10000;
    account.SessionDeadlineMs = 60000;
    return account;
}

TImapCheckResult RunCheck(const TImapAccount& account) {
    TImapSession session(account);
    return session.Check({}, std::make_shared<CancelToken>());
}

template <typename Result>
std::vector<std::string> Subjects(const Result& result, const std::string& folder) {
    std::vector<std::string> subjects;
    for (const auto& m : result.Messages)
        if (m.Folder == folder) subjects.push_back(m.Subject);
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

TEST(ImapCyrus, CountsSeenAndUnseenInSeveralFoldersBothWays) {
    MOLTBELL_REQUIRE_CYRUS();
    CyrusServer cyrus({{"alice", "secret"}, {"bob", "other"}}, Folders());
    TImapAccount account = AccountFor(cyrus, {"INBOX", "Entwürfe", "Archiv/2026", "Missing"});

    TImapCheckResult unseen = RunCheck(account);
    ASSERT_EQ(unseen.Outcome, TImapOutcome::Answered) << unseen.Error << cyrus.LogText();
    ASSERT_EQ(unseen.Folders.size(), 4u);
    struct Expected {
        const char* name;
        int unseen;
        int total;
    };
    const Expected expected[] = {{"INBOX", 2, 3}, {"Entwürfe", 1, 2}, {"Archiv/2026", 0, 1}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(unseen.Folders[i].Name, expected[i].name);
        EXPECT_EQ(unseen.Folders[i].Error, "");
        EXPECT_EQ(unseen.Folders[i].Unseen, expected[i].unseen);
        EXPECT_EQ(unseen.Folders[i].Total, expected[i].total);
        EXPECT_NE(unseen.Folders[i].UidValidity, 0u);
        EXPECT_EQ(unseen.Folders[i].UidNext, static_cast<uint32_t>(expected[i].total + 1));
    }
    // A folder the server does not have fails alone.
    EXPECT_EQ(unseen.Folders[3].Name, "Missing");
    EXPECT_NE(unseen.Folders[3].Error, "");
    EXPECT_EQ(unseen.Count, 3);
    EXPECT_EQ(Subjects(unseen, "INBOX"), (std::vector<std::string>{"Grüße", "inbox new"}));
    EXPECT_EQ(Subjects(unseen, "Entwürfe"), std::vector<std::string>{"日本語"});
    EXPECT_TRUE(Subjects(unseen, "Archiv/2026").empty());
    for (const TImapMessage& m : unseen.Messages) {
        if (m.Subject == "Grüße") {
            EXPECT_EQ(m.From, "Jürgen <j@example.org>");
        }
    }

    // Reading marked nothing as read; every message with Count=1.
    account.CountAll = true;
    TImapCheckResult all = RunCheck(account);
    ASSERT_EQ(all.Outcome, TImapOutcome::Answered) << all.Error << cyrus.LogText();
    EXPECT_EQ(all.Folders[0].Unseen, 2);
    EXPECT_EQ(all.Folders[1].Unseen, 1);
    EXPECT_EQ(all.Count, 6);
    EXPECT_EQ(Subjects(all, "INBOX"), (std::vector<std::string>{"Grüße", "inbox new", "inbox seen"}));
    EXPECT_EQ(Subjects(all, "Entwürfe"), (std::vector<std::string>{"draft seen", "日本語"}));
    EXPECT_EQ(Subjects(all, "Archiv/2026"), std::vector<std::string>{"archived"});
}

TEST(ImapCyrus, RefusedLogins) {
    MOLTBELL_REQUIRE_CYRUS();
    CyrusServer cyrus(std::vector<test::CyrusUser>{{"alice", "secret"}});
    TImapAccount account = AccountFor(cyrus, {"INBOX"});
    account.Password = "wrong";
    TImapCheckResult wrong = RunCheck(account);
    EXPECT_EQ(wrong.Outcome, TImapOutcome::Failed);
    EXPECT_EQ(wrong.Error, kImapLoginError);
    account.User = "nobody";
    EXPECT_EQ(RunCheck(account).Error, kImapLoginError);
}

// The account's job as the engine runs it: counts and subjects over both
// folders, then only what was appended since, in either count mode.
TEST(ImapCyrus, TheAccountsJobFollowsNewMailInBothFolders) {
    MOLTBELL_REQUIRE_CYRUS();
    for (bool countAll : {false, true}) {
        SCOPED_TRACE(countAll ? "Count=1" : "Count=0");
        CyrusServer cyrus({{"alice", "secret"}, {"bob", "other"}}, Folders());
        TImapAccount account = AccountFor(cyrus, {"INBOX", "Entwürfe"});
        account.CountAll = countAll;
        TImapCheckJob job(account);
        const auto token = std::make_shared<CancelToken>();

        TPopCheckResult first = job.Run(token);
        ASSERT_EQ(first.Outcome, TCheckOutcome::Answered) << first.Error << cyrus.LogText();
        EXPECT_TRUE(first.Imap);
        ASSERT_EQ(first.Folders.size(), 2u);
        EXPECT_EQ(first.Folders[0].Unseen, 2);
        EXPECT_EQ(first.Folders[1].Name, "Entwürfe");
        EXPECT_EQ(first.Folders[1].Unseen, 1);
        EXPECT_EQ(first.Count, countAll ? 5 : 3);
        EXPECT_EQ(first.Messages.size(), static_cast<size_t>(first.Count));

        cyrus.Deliver("alice", "Entw&APw-rfe", Message("c@example.org", "appended"));
        cyrus.Deliver("alice", "INBOX", Message("c@example.org", "in the inbox"));
        TPopCheckResult later = job.Run(token);
        ASSERT_EQ(later.Outcome, TCheckOutcome::Answered) << later.Error << cyrus.LogText();
        EXPECT_EQ(later.Count, first.Count + 2);
        EXPECT_EQ(later.Folders[0].Unseen, 3);
        EXPECT_EQ(later.Folders[1].Unseen, 2);
        EXPECT_EQ(later.Folders[1].Total, 3);
        std::vector<std::string> draftSubjects = Subjects(later, "Entwürfe");
        EXPECT_NE(std::find(draftSubjects.begin(), draftSubjects.end(), "appended"), draftSubjects.end());
        std::vector<std::string> inboxSubjects = Subjects(later, "INBOX");
        EXPECT_NE(std::find(inboxSubjects.begin(), inboxSubjects.end(), "in the inbox"), inboxSubjects.end());
        EXPECT_EQ(std::find(inboxSubjects.begin(), inboxSubjects.end(), "for bob"), inboxSubjects.end());
        EXPECT_EQ(later.Messages.size(), static_cast<size_t>(later.Count));
    }
}

// Push: the kept connection waits in IDLE on the first folder (named beyond
// ASCII, so EXAMINE and IDLE run on its encoded name); mail appended there
// ends the wait, and the next check over the same connection counts it.
TEST(ImapCyrus, MailArrivingDuringIdleEndsTheWait) {
    MOLTBELL_REQUIRE_CYRUS();
    CyrusServer cyrus({{"alice", "secret"}, {"bob", "other"}}, Folders());
    TImapAccount account = AccountFor(cyrus, {"Entwürfe", "INBOX"});
    account.KeepOpen = true;
    TImapSession session(account);
    const auto token = std::make_shared<CancelToken>();
    TImapCheckResult first = session.Check({}, token);
    ASSERT_EQ(first.Outcome, TImapOutcome::Answered) << first.Error << cyrus.LogText();
    ASSERT_TRUE(session.OffersIdle());
    std::map<std::string, TImapFolderState> remembered;
    for (const TImapFolderResult& f : first.Folders) remembered[f.Name] = {f.UidValidity, f.UidNext};

    TWakeEvent wake;
    std::atomic<bool> done{false};
    std::string deliveryError;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        try {
            cyrus.Deliver("alice", "Entw&APw-rfe", Message("c@example.org", "during idle"));
        } catch (const std::exception& e) {
            deliveryError = e.what();
        }
        // A bound, not a timing goal: a wake-up ends the wait should the
        // change never be told.
        for (int i = 0; i < 400 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake.Signal();
    });
    TImapIdleResult idle = session.Idle(wake.Fd(), token);
    done = true;
    late.join();
    ASSERT_EQ(deliveryError, "");
    EXPECT_EQ(idle.End, TImapIdleEnd::Changed) << idle.Error << cyrus.LogText();

    TImapCheckResult second = session.Check(remembered, token);
    ASSERT_EQ(second.Outcome, TImapOutcome::Answered) << second.Error << cyrus.LogText();
    EXPECT_EQ(session.Connects(), 1);
    EXPECT_EQ(second.Folders[0].Unseen, 2);
    EXPECT_EQ(second.Folders[1].Unseen, 2);
    EXPECT_EQ(second.Count, 4);
    EXPECT_EQ(Subjects(second, "Entwürfe"), std::vector<std::string>{"during idle"});
    session.Close();
}

}  // namespace
}  // namespace moltbell
