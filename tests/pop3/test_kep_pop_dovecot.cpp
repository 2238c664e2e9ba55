// The session against a real Dovecot POP3 server on loopback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pop3/kep_pop.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

using test::DovecotServer;

void PointAt(TKepPOP& pop, const DovecotServer& dovecot, const std::string& user, const std::string& password) {
    pop.Host = dovecot.Host();
    pop.Port = dovecot.PortText();
    pop.UserId = user;
    pop.Passwd = password;
}

TEST(KepPOPDovecot, LoginStatAndRefusedLast) {
    MOLTBELL_REQUIRE_DOVECOT();
    DovecotServer dovecot({{"alice", "secret", DovecotServer::SimpleMessages(3)}, {"bob", "pw", {}}});
    TKepPOP pop;
    std::vector<int> errors;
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

    PointAt(pop, dovecot, "bob", "pw");
    pop.Connect();
    ASSERT_TRUE(pop.Login());
    EXPECT_EQ(pop.Stat(), 0);
    EXPECT_EQ(pop.MessageCount, 0);
    pop.Quit();
    EXPECT_TRUE(errors.empty());
}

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
        std::vector<int> errors;
        pop.OnError = [&](void*, int code, const std::string&) { errors.push_back(code); };
        PointAt(pop, dovecot, c.user, c.password);
        pop.Connect();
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

struct SubjectCase {
    std::string name;
    std::string expected;
    std::string message;
};

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Real messages made by Python's email package, with the subject each must give.
std::vector<SubjectCase> GenerateSubjectMailbox(const test::TempDir& dir) {
    std::string cmd = "python3 '" MOLTBELL_SOURCE_DIR "/tests/support/make_subject_mailbox.py' '" +
                      dir.path().string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot generate the messages: " + cmd);
    std::vector<SubjectCase> cases;
    std::ifstream expected(dir / "expected.txt");
    std::string line;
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
    ASSERT_GE(cases.size(), 10u);
    std::vector<std::string> messages;
    for (const SubjectCase& c : cases) messages.push_back(c.message);
    DovecotServer dovecot({{"alice", "secret", messages}});

    TKepPOP pop;
    PointAt(pop, dovecot, "alice", "secret");
    pop.Connect();
    ASSERT_TRUE(pop.Login());
    pop.Stat();
    ASSERT_EQ(pop.MessageCount, cases.size());
    TKepMsgList list;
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
