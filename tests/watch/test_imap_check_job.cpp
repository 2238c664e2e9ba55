// An IMAP account's job across checks against a real Dovecot: the listed
// messages follow what is unseen at the server (new mail added, mail read
// elsewhere dropped) while a check of an unchanged account reads no message
// again.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/dovecot.h"
#include "watch/imap_check_job.h"

namespace moltbell {
namespace {

using test::DovecotServer;

// Collects the subjects in the order the result lists them, so comparing with a step's list checks
// the order too.
std::vector<std::string> Subjects(const TPopCheckResult& result) {
    std::vector<std::string> subjects;
    for (const TPolledHeader& m : result.Messages) subjects.push_back(m.Subject);
    return subjects;
}

// Marks message `seq` of alice's INBOX as read, as another mail program
// would: a plain IMAP exchange of the test's own.
void MarkSeen(const DovecotServer& dovecot, int seq) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(dovecot.ImapPort());
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // All four commands go out at once; the server answers them in order, and the LOGOUT makes it
    // close the connection.
    const std::string commands = "s1 LOGIN alice secret\r\ns2 SELECT INBOX\r\ns3 STORE " +
                                 std::to_string(seq) + " +FLAGS (\\Seen)\r\ns4 LOGOUT\r\n";
    ASSERT_EQ(::send(fd, commands.data(), commands.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(commands.size()));
    // Reads until the server closes after LOGOUT (recv returns 0), so every reply, tagged or not,
    // ends up in `answer`.
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // Only the STORE's tagged OK shows the flag was set; the whole exchange is printed when it is
    // missing.
    ASSERT_NE(answer.find("s3 OK"), std::string::npos) << answer;
}

TEST(ImapCheckJob, ListsWhatIsUnseenAcrossChecks) {
    MOLTBELL_REQUIRE_DOVECOT();
    test::DovecotOptions options;
    options.imap = true;
    options.folders = {{"alice", "INBOX", DovecotServer::SimpleMessages(3), 1}};  // Message 1 read
    DovecotServer dovecot({{"alice", "secret", {}}}, options);
    TImapAccount account;
    account.Host = dovecot.Host();
    account.Port = dovecot.ImapPort();
    account.User = "alice";
    account.TimeoutMs = 10000;
    TImapCheckJob job(account);
    job.SetPassword("secret");
    // The same token serves every run of the loop below.
    const auto token = std::make_shared<CancelToken>();
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> subjects;
        int sessions;
    };
    // The steps run in order on one job, so each expectation rests on what the previous runs left
    // behind: after MarkSeen(2), Message 2 drops out and that run takes two sessions.
    const Step steps[] = {
        {"the first check", [] {}, {"Message 2", "Message 3"}, 1},
        {"unchanged", [] {}, {"Message 2", "Message 3"}, 1},
        {"new mail",
         [&] { dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(4)); },
         {"Message 2", "Message 3", "Message 4"},
         1},
        {"read elsewhere: the folder is read afresh",
         [&] { MarkSeen(dovecot, 2); },
         {"Message 3", "Message 4"},
         2},
        {"unchanged again", [] {}, {"Message 3", "Message 4"}, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The change comes before the run so that this run is the first to see it.
        step.change();
        const TPopCheckResult result = job.Run(token);
        ASSERT_EQ(result.Outcome, TCheckOutcome::Answered) << result.Error << "\n" << dovecot.LogText();
        EXPECT_TRUE(result.Imap);
        EXPECT_EQ(result.Count, static_cast<int32_t>(step.subjects.size()));
        EXPECT_EQ(Subjects(result), step.subjects);
        ASSERT_EQ(result.Folders.size(), 1u);
        EXPECT_EQ(result.Folders[0].Name, "INBOX");
        // With one folder, its unseen count must equal the number of listed messages.
        EXPECT_EQ(result.Folders[0].Unseen, result.Count);
        // One session is expected for the first, unchanged and new-mail steps; only the step after
        // a read elsewhere expects two.
        EXPECT_EQ(job.SessionsOfLastRun(), step.sessions);
        for (const TPolledHeader& m : result.Messages) EXPECT_EQ(m.Folder, "INBOX");
    }
}

}  // namespace
}  // namespace moltbell
