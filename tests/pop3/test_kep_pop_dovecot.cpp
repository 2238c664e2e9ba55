// The session against a real Dovecot POP3 server on loopback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pop3/kep_pop.h"
#include "support/dovecot.h"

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

}  // namespace
}  // namespace moltbell
