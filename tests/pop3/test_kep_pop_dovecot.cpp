// The session against a real Dovecot POP3 server on loopback.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pop3/capabilities.h"
#include "pop3/kep_pop.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

using test::DovecotServer;

// Fills in the four settings that Connect and Login read; calling it again after Quit lets one
// TKepPOP object log in to another account.
void PointAt(TKepPOP& pop, const DovecotServer& dovecot, const std::string& user, const std::string& password) {
    pop.Host = dovecot.Host();
    pop.Port = dovecot.PortText();
    pop.UserId = user;
    pop.Passwd = password;
}

// One server holds two accounts: alice with three messages and bob with an empty mailbox, so the
// same object is checked on both.
TEST(KepPOPDovecot, LoginStatAndRefusedLast) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(3)}, {"bob", "pw", {}}});
    TKepPOP pop;
    std::vector<int> errors;
    // The handler collects error codes, and the test ends by requiring none, so a refused LAST
    // must not reach OnError.
    pop.OnError = [&](void*, int code, const std::string&) { errors.push_back(code); };

    PointAt(pop, dovecot, "alice", "secret");
    pop.Connect();
    ASSERT_FALSE(pop.ErrorFlag) << pop.LastErrorText << dovecot.LogText();
    ASSERT_TRUE(pop.Login());
    // Without pop3_enable_last Dovecot refuses LAST: Stat gives 0, keeps the count and the session.
    EXPECT_EQ(pop.Stat(), 0);
    EXPECT_EQ(pop.MessageCount, 3);
    EXPECT_TRUE(pop.Connected);
    EXPECT_EQ(pop.ReplyText, "Unknown command: LAST");
    pop.Quit();
    EXPECT_FALSE(pop.Connected);

    // After Quit the same object reconnects as bob; an empty mailbox gives Stat 0 and MessageCount
    // 0.
    PointAt(pop, dovecot, "bob", "pw");
    pop.Connect();
    ASSERT_TRUE(pop.Login());
    EXPECT_EQ(pop.Stat(), 0);
    EXPECT_EQ(pop.MessageCount, 0);
    pop.Quit();
    EXPECT_TRUE(errors.empty());
}

// Covers a wrong password, an unknown user, and both fields empty; each must fail in the same way.
TEST(KepPOPDovecot, RefusedLogins) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(1)}});
    struct Case {
        const char* user;
        const char* password;
    } cases[] = {{"alice", "wrong"}, {"nobody", "secret"}, {"", ""}};
    TKepPOP pop;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        // The vector is made fresh for each case and the handler is set again, so each case must
        // report exactly one POP_ERR_LOGIN.
        std::vector<int> errors;
        pop.OnError = [&](void*, int code, const std::string&) { errors.push_back(code); };
        PointAt(pop, dovecot, c.user, c.password);
        pop.Connect();
        // Connect has to succeed first, so the failure that follows comes from the login itself.
        ASSERT_FALSE(pop.ErrorFlag) << pop.LastErrorText;
        EXPECT_FALSE(pop.Login());
        EXPECT_FALSE(pop.Connected);
        EXPECT_EQ(errors, std::vector<int>{POP_ERR_LOGIN});
        EXPECT_FALSE(pop.LastErrorText.empty());
    }
    // No penalty after the refusals: the right password gets in at once.
    PointAt(pop, dovecot, "alice", "secret");
    pop.Connect();
    EXPECT_TRUE(pop.Login());
    pop.Quit();
}

TEST(KepPOPDovecot, LastAsDovecotAnswersIt) {
    MOLTBELL_REQUIRE_DOVECOT();
    // Turning on enableLast makes Dovecot answer LAST, so Stat reports the messages after the one
    // LAST names: with 4 messages and LAST 0 that is 4.
    test::DovecotOptions options;
    options.enableLast = true;
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(4)}}, options);
    TKepPOP pop;
    PointAt(pop, dovecot, "alice", "secret");
    pop.Connect();
    ASSERT_TRUE(pop.Login());
    // Nothing read yet: LAST is 0 and every message counts as new.
    EXPECT_EQ(pop.Stat(), 4);
    EXPECT_EQ(pop.MessageCount, 4);
    EXPECT_FALSE(pop.ErrorFlag);
    pop.Quit();
}

// name labels failures, expected holds the subject bytes decoded from hex, and message is the raw
// mail text given to the server.
struct SubjectCase {
    std::string name;
    std::string expected;
    std::string message;
};

// Turns each pair of hex digits into one byte, so "e3" gives the byte 0xE3; a lone trailing digit
// is dropped because the loop needs i + 1 < size.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Real messages made by Python's email package, with the subject each must give.
std::vector<SubjectCase> GenerateSubjectMailbox(const test::TempDir& dir) {
    // The directory is passed in single quotes; the script writes the numbered .eml files and
    // expected.txt into it.
    std::string cmd = "python3 '" MOLTBELL_SOURCE_DIR "/tests/support/make_subject_mailbox.py' '" +
                      dir.path().string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot generate the messages: " + cmd);
    std::vector<SubjectCase> cases;
    std::ifstream expected(dir / "expected.txt");
    std::string line;
    // Line n of expected.txt belongs to file n, named with three digits ("001.eml" for the first);
    // each line is a case name, a tab, and the expected subject in hex.
    for (int n = 1; std::getline(expected, line); ++n) {
        size_t tab = line.find('\t');
        char file[16];
        std::snprintf(file, sizeof file, "%03d.eml", n);
        cases.push_back({line.substr(0, tab), FromHex(line.substr(tab + 1)), test::readFile(dir / file)});
    }
    return cases;
}

TEST(KepPOPDovecot, SubjectsOfRealMessagesBecomeDisplayText) {
    MOLTBELL_REQUIRE_DOVECOT();
    test::TempDir generated;
    std::vector<SubjectCase> cases = GenerateSubjectMailbox(generated);
    // Requiring at least ten cases keeps the loop below from passing with a nearly empty mailbox.
    ASSERT_GE(cases.size(), 10u);
    std::vector<std::string> messages;
    for (const SubjectCase& c : cases) messages.push_back(c.message);
    DovecotServer dovecot({{"alice", "secret", messages}});

    TKepPOP pop;
    PointAt(pop, dovecot, "alice", "secret");
    pop.Connect();
    ASSERT_TRUE(pop.Login());
    pop.Stat();
    // The mailbox must hold exactly the generated messages, so that list index i lines up with
    // case i.
    ASSERT_EQ(pop.MessageCount, cases.size());
    TKepMsgList list;
    // RetrieveAllHeaders returns how many headers it stored; list keeps mailbox order, which is
    // the order the messages were given to the server.
    ASSERT_EQ(pop.RetrieveAllHeaders(list), static_cast<int>(cases.size()));
    pop.Quit();
    for (size_t i = 0; i < cases.size(); ++i) {
        const TKepMsg& msg = *list.Items(static_cast<int>(i));
        EXPECT_EQ(msg.Subject, cases[i].expected) << cases[i].name;
        EXPECT_EQ(msg.From, "Sender <sender@example.org>") << cases[i].name;
        EXPECT_EQ(msg.ContentType, "TEXT/PLAIN");
        EXPECT_GT(msg.Size, 100);
    }
}

}  // namespace
}  // namespace moltbell

namespace moltbell {
namespace {

// The TOP count of the last session Dovecot logged out ("top=N/bytes").
int LastTopCount(const std::string& log) {
    // rfind picks the last logged session, and atoi stops at the "/"; -1 when no session has been
    // logged, so the wait loop below keeps waiting.
    size_t at = log.rfind("top=");
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 4);
}

// Dovecot offers PIPELINING and UIDL: the pipelined check gives what the
// lockstep one gives, and a second check of the unchanged mailbox takes
// every header from memory (Dovecot logs no TOP for it).
TEST(KepPOPDovecot, PipelinedAndRememberedChecksMatchLockstep) {
    MOLTBELL_REQUIRE_DOVECOT();
    std::vector<std::string> messages;
    // Each of the 300 headers has a folded To and a folded encoded Subject, so continuation lines
    // must be joined, and the numbers make every header distinct, so a reordering shows.
    for (int n = 1; n <= 300; ++n) {
        messages.push_back("From: Sender " + std::to_string(n) + " <s@example.com>\r\nTo: a@example.com,\r\n b@example.com\r\n"
                           "Subject: =?UTF-8?B?44GT44KT44Gr44Gh44Gv?= number\r\n " + std::to_string(n) +
                           "\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n\r\nBody " + std::to_string(n) + "\r\n");
    }
    DovecotServer dovecot({{"alice", "secret", messages}});
    // Runs a whole session and returns one string per message joining five fields with "|", so
    // comparing the vectors checks both content and order.
    auto check = [&](TKepPOP& pop) {
        PointAt(pop, dovecot, "alice", "secret");
        pop.Connect();
        EXPECT_FALSE(pop.ErrorFlag) << pop.LastErrorText;
        EXPECT_TRUE(pop.Login());
        pop.Stat();
        TKepMsgList list;
        pop.RetrieveAllHeaders(list);
        std::vector<std::string> seen;
        for (int i = 0; i < list.Count(); ++i) {
            const TKepMsg& m = *list.Items(i);
            seen.push_back(m.Subject + "|" + m.DisplaySubject + "|" + m.From + "|" + m.SendTo + "|" + std::to_string(m.Size));
        }
        pop.Quit();
        return seen;
    };
    // The baseline sends one command at a time and remembers nothing, so every header is fetched
    // from the server.
    TKepPOP lockstep;
    lockstep.AllowPipelining = false;
    lockstep.AllowSeenMessages = false;
    std::vector<std::string> expected = check(lockstep);
    ASSERT_EQ(expected.size(), 300u) << dovecot.LogText();
    // Message 300's string runs from the end of Subject through DisplaySubject and From, which
    // pins the decoded subject and where the fields split.
    EXPECT_NE(expected[299].find("|こんにちは number 300|Sender 300 <s@example.com>|"), std::string::npos) << expected[299];
    TKepPOP pop;
    // Capabilities stays empty until a session's CAPA fills it; the checks below show what the
    // first default session learned.
    EXPECT_TRUE(pop.Capabilities.empty());
    EXPECT_EQ(check(pop), expected);
    EXPECT_TRUE(HasCapability(pop.Capabilities, "PIPELINING"));
    EXPECT_TRUE(HasCapability(pop.Capabilities, "UIDL"));
    // After one default session there is one remembered message for each of the 300.
    EXPECT_EQ(pop.SeenMessageCount(), 300u);
    // The second session must give the same strings even though the headers now come from memory.
    EXPECT_EQ(check(pop), expected);
    // The log is written as the session ends; give it a moment.
    for (int i = 0; i < 50 && LastTopCount(dovecot.LogText()) != 0; ++i) usleep(20000);
    EXPECT_EQ(LastTopCount(dovecot.LogText()), 0) << dovecot.LogText();
}

}  // namespace
}  // namespace moltbell
