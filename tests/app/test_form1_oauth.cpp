// OAuth2 POP3 accounts in the widget, against a real Dovecot whose oauth2
// password database asks the tests' mock authorization server about each
// bearer token, while the widget renews its access tokens at the same mock's
// token endpoint: the stored refresh token is used, kept across checks and
// replaced in "Account.ini" when the provider renews it; a refused one asks
// for a new sign-in once, with its own notification, and no further token
// requests until one is stored. No token shows in anything the widget
// produced, in its files but the stored form, or in Dovecot's log.

#include <sys/stat.h>
#include <QCoreApplication>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/check_status.h"
#include "auth/base64.h"
#include "desktop/desktop_notifier.h"
#include "form1_fixture.h"
#include "platform/ini_file.h"
#include "settings/password_scramble.h"
#include "settings/settings_files.h"
#include "settings/token_store.h"
#include "support/dovecot.h"
#include "support/oauth_mock_script.h"
#include "support/pop3_script_server.h"
#include "support/token_script_server.h"

namespace moltbell::test {
namespace {

struct Note {
    NotificationKind kind;
    std::string summary;
    std::string body;
};

class RecordingNotifier : public TDesktopNotifier {
public:
    explicit RecordingNotifier(std::vector<Note>& notes) : notes_(notes) {}
    void Notify(NotificationKind kind, const QString& summary, const QString& body) override {
        notes_.push_back({kind, summary.toStdString(), body.toStdString()});
    }

private:
    std::vector<Note>& notes_;
};

std::string Token(const std::string& tag, size_t length = 48) {
    return FakeToken("mbF-", tag, length);
}

// The token endpoint's answer, with a new refresh token when one is given.
std::string TokenAnswer(const std::string& access, const std::string& refresh = {}) {
    return test::TokenAnswer(access, 3600, refresh);
}

std::vector<RecordedRequest> TokenRequests(const TokenScriptServer& mock) {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : mock.Requests())
        if (request.path == "/token") found.push_back(request);
    return found;
}

DovecotOptions OAuthDovecot(const TokenScriptServer& mock) {
    DovecotOptions options;
    options.oauth2IntrospectionUrl = mock.Url("/introspect");
    return options;
}

class OAuthFormTest : public Form1Test {
protected:
    TForm1& StartWithNotes() {
        form = std::make_unique<TForm1>(dir.path(), std::make_unique<RecordingSound>(played),
                                        std::make_unique<RecordingNotifier>(notes));
        form->ReportError = [this](const std::string& message) { errors.push_back(message); };
        return *form;
    }

    // Slot 0: Alice with OAuth2 (the mock's endpoints, `extra` keys after
    // them); slot 1: Bob with his password.
    void WriteAccounts(uint16_t port, const TokenScriptServer& mock, const std::string& extra = {}) {
        const std::string p = std::to_string(port);
        dir.write("Account.ini",
                  "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=alice\r\nPass=\r\nPort=" + p +
                      "\r\nAuth=1\r\nOAuthProvider=custom\r\nOAuthClientId=moltbell-test\r\n"
                      "OAuthAuthUrl=" +
                      mock.Url("/authorize") + "\r\nOAuthTokenUrl=" + mock.Url("/token") +
                      "\r\nOAuthScope=mail offline\r\n" + extra +
                      "[Account1]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=bob\r\nPass=" +
                      StorePassword("bob-password") + "\r\nPort=" + p + "\r\n");
    }

    IniFile Accounts() const { return IniFile(dir.path() / "Account.ini", FileAccess::Private); }
    std::string StoredToken() const { return ReadFileToken(Accounts().Load(), "Account0"); }
    void StoreToken(const std::string& token) {
        IniFile file = Accounts();
        WriteFileToken(file, "Account0", token);
    }

    // One check; everything it showed or printed is kept for the token search.
    void Check(TForm1& f) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        f.CheckMail1Click();
        EXPECT_TRUE(WaitForCheck(f));
        // The renewed token is stored once the check has been applied.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        texts.push_back(testing::internal::GetCapturedStdout());
        texts.push_back(testing::internal::GetCapturedStderr());
        for (const std::string& line : f.MailLines) texts.push_back(line);
        texts.push_back(f.StateHint());
        texts.push_back(StatusJson(f.Status));
        texts.push_back(StatusText(f.Status));
    }

    // No token in clear or base64 (also inside a SASL message) in anything
    // the tests saw, nor in any file of the program folder; "Account.ini"
    // holds only the stored form.
    void ExpectNoToken(const std::vector<std::string>& tokens, const DovecotServer& dovecot) {
        std::vector<std::string> all = texts;
        for (const std::string& e : errors) all.push_back(e);
        for (const Note& n : notes) all.push_back(n.summary + n.body);
        all.push_back(dovecot.LogText());
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            if (entry.is_regular_file()) all.push_back(readFile(entry.path()));
        for (const std::string& token : tokens) {
            const std::vector<std::string> forms{token, Base64Encode(token),
                                                 Base64Encode("user=alice\x01"
                                                              "auth=Bearer " +
                                                              token + "\x01\x01")};
            for (const std::string& text : all)
                for (const std::string& form : forms)
                    EXPECT_EQ(text.find(form), std::string::npos)
                        << "token found in: " << text.substr(0, 400);
        }
    }

    std::vector<Note> notes;
    std::vector<std::string> texts;
};

// The stored token logs Alice in beside Bob's password; the provider's new
// refresh token replaces the stored one, and the access token lasts across
// checks: the second check asks the token endpoint nothing.
TEST_F(OAuthFormTest, StoredTokenChecksAndARenewedOneIsStoredBack) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string first = Token("refresh-first");
    const std::string renewed = Token("refresh-renewed", 2000);
    const std::string access = Token("access");
    TokenScriptServer mock(MockScript({TokenAnswer(access, renewed)}, {access}));
    DovecotServer dovecot({{"alice", "alice-password", DovecotServer::SimpleMessages(3)},
                           {"bob", "bob-password", DovecotServer::SimpleMessages(2)}},
                          OAuthDovecot(mock));
    WriteAccounts(dovecot.Port(), mock);
    StoreToken(first);
    WriteConfig("MailMSG=1\r\n");
    TForm1& f = StartWithNotes();

    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        Check(f);
        ASSERT_EQ(f.AccountResults.size(), 2u);
        EXPECT_FALSE(f.AccountResults[0].Failed) << f.AccountResults[0].Error << dovecot.LogText();
        EXPECT_EQ(f.LastCount, 5);
        EXPECT_EQ(StoredToken(), renewed);
        const std::string json = StatusJson(f.Status);
        EXPECT_NE(
            json.find("{\"protocol\": \"pop3\", \"auth\": \"oauth2\", \"host\": \"127.0.0.1\", \"user\": "
                      "\"alice\""),
            std::string::npos)
            << json;
        EXPECT_NE(
            json.find("{\"protocol\": \"pop3\", \"auth\": \"password\", \"host\": \"127.0.0.1\", \"user\": "
                      "\"bob\""),
            std::string::npos)
            << json;
    }
    const std::vector<RecordedRequest> requests = TokenRequests(mock);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("refresh_token=" + first), std::string::npos);
    EXPECT_NE(requests[0].body.find("client_id=moltbell-test"), std::string::npos);
    EXPECT_TRUE(errors.empty());
    // Stored as the password is: split over numbered keys, never in clear.
    EXPECT_TRUE(Accounts().ValueExists("Account0", "Token1"));
    ExpectNoToken({first, renewed, access}, dovecot);
}

// A renewed token that cannot be stored (Account.ini is no regular file by
// then) is not lost: the failure is reported once, the next checks use the
// renewed token from memory, and it is stored once the file can take it.
TEST_F(OAuthFormTest, ARenewedTokenThatCannotBeStoredIsKeptAndStoredLater) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string first = Token("refresh-old");
    const std::string renewed = Token("refresh-new");
    const std::string access = Token("access-kept");
    std::string answer = TokenAnswer(access, renewed);
    answer.insert(1, R"("delay": 2, )");
    TokenScriptServer mock(MockScript({answer}, {access}));
    DovecotServer dovecot({{"alice", "alice-password", DovecotServer::SimpleMessages(3)},
                           {"bob", "bob-password", DovecotServer::SimpleMessages(2)}},
                          OAuthDovecot(mock));
    WriteAccounts(dovecot.Port(), mock);
    StoreToken(first);
    const std::string accounts = readFile(dir / "Account.ini");
    TForm1& f = StartWithNotes();
    f.CheckMail1Click();
    // While the token endpoint takes its time, the file is replaced by a FIFO.
    ASSERT_TRUE(WaitUntil([&mock] { return !TokenRequests(mock).empty(); }, 20000));
    std::filesystem::remove(dir / "Account.ini");
    ASSERT_EQ(mkfifo((dir / "Account.ini").c_str(), 0600), 0);
    ASSERT_TRUE(WaitForCheck(f));
    EXPECT_EQ(f.LastCount, 5) << dovecot.LogText();
    EXPECT_TRUE(WaitUntil([this] { return !errors.empty(); }, 5000));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Account.ini"), std::string::npos) << errors[0];

    Check(f);
    EXPECT_EQ(f.LastCount, 5);
    EXPECT_EQ(errors.size(), 1u) << "reported once";
    std::filesystem::remove(dir / "Account.ini");
    dir.write("Account.ini", accounts);
    Check(f);
    EXPECT_EQ(f.LastCount, 5);
    EXPECT_TRUE(WaitUntil([this, &renewed] { return StoredToken() == renewed; }, 5000));
    EXPECT_EQ(TokenRequests(mock).size(), 1u) << "the renewed token's access token lasted";
    EXPECT_EQ(errors.size(), 1u);
    ExpectNoToken({first, renewed, access}, dovecot);
}

// The provider refuses the stored token: the account asks for a new sign-in
// (its line, the tooltip, the warning mark, one notification of its own)
// and makes no further token request over several checks. A new sign-in's
// token, once stored, is taken at the next check.
TEST_F(OAuthFormTest, ARefusedTokenAsksForSignInOnceUntilANewOneIsStored) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string refused = Token("refresh-refused");
    const std::string signedIn = Token("refresh-signed-in");
    const std::string access = Token("access-after");
    TokenScriptServer mock(MockScript({kInvalidGrant, TokenAnswer(access)}, {access}));
    DovecotServer dovecot({{"alice", "alice-password", DovecotServer::SimpleMessages(3)},
                           {"bob", "bob-password", DovecotServer::SimpleMessages(2)}},
                          OAuthDovecot(mock));
    WriteAccounts(dovecot.Port(), mock);
    StoreToken(refused);
    WriteConfig("MailMSG=1\r\n");
    TForm1& f = StartWithNotes();

    for (int check = 1; check <= 3; ++check) {
        SCOPED_TRACE(check);
        Check(f);
        ASSERT_EQ(f.AccountResults.size(), 2u);
        EXPECT_TRUE(f.AccountResults[0].Failed);
        EXPECT_TRUE(f.AccountResults[0].SignInRequired);
        EXPECT_EQ(f.AccountResults[0].Error, "Sign-in required");
        EXPECT_EQ(f.LastCount, 2);  // Bob's
        ASSERT_FALSE(f.MailLines.empty());
        EXPECT_EQ(f.MailLines[0], "![ 127.0.0.1 ] = Sign-in required");
        EXPECT_NE(f.StateHint().find("127.0.0.1 (alice): Sign-in required"), std::string::npos)
            << f.StateHint();
        EXPECT_TRUE(SameIcon(f.CoolTrayIcon1.Icon(), f.ImaF2Warn) ||
                    SameIcon(f.CoolTrayIcon1.Icon(), f.ImaFWarn));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].kind, NotificationKind::Failure);
        EXPECT_EQ(notes[0].summary, "Sign-in required");
        EXPECT_EQ(notes[0].body, "Sign in again to 127.0.0.1 (alice)");
        EXPECT_EQ(TokenRequests(mock).size(), 1u) << "a refused token is not sent again";
        EXPECT_NE(StatusJson(f.Status).find("\"auth\": \"oauth2\""), std::string::npos);
        EXPECT_EQ(StoredToken(), refused) << "the stored token stays until a sign-in replaces it";
    }

    StoreToken(signedIn);
    Check(f);
    ASSERT_EQ(f.AccountResults.size(), 2u);
    EXPECT_FALSE(f.AccountResults[0].Failed) << f.AccountResults[0].Error << dovecot.LogText();
    EXPECT_EQ(f.LastCount, 5);
    const std::vector<RecordedRequest> requests = TokenRequests(mock);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("refresh_token=" + signedIn), std::string::npos);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].kind, NotificationKind::Recovered);
    ExpectNoToken({refused, signedIn, access}, dovecot);
}

// An IMAP account signs in with OAuth2 as a POP3 one does, beside a
// password account on the same server: its renewed refresh token is stored
// back, and with automatic checks on, mail pushed over the connection it
// logged in with shows at once.
TEST_F(OAuthFormTest, ImapAccountsSignInWithOAuth2AndPushOverThatLogin) {
    MOLTBELL_REQUIRE_DOVECOT();
    const std::string first = Token("imap-refresh-old");
    const std::string renewed = Token("imap-refresh-new");
    const std::string access = Token("imap-access");
    TokenScriptServer mock(MockScript({TokenAnswer(access, renewed)}, {access}));
    DovecotOptions options = OAuthDovecot(mock);
    options.imap = true;
    DovecotServer dovecot({{"alice", "alice-password", DovecotServer::SimpleMessages(3)},
                           {"bob", "bob-password", DovecotServer::SimpleMessages(2)}},
                          options);
    WriteAccounts(dovecot.ImapPort(), mock, "Protocol=1\r\n");
    // Bob's account is IMAP as well.
    std::string accounts = readFile(dir / "Account.ini");
    accounts += "Protocol=1\r\n";
    dir.write("Account.ini", accounts);
    StoreToken(first);
    WriteConfig("AutoUpdate=1\r\nInterval=60\r\nMailMSG=1\r\n");
    TForm1& f = StartWithNotes();
    Check(f);
    EXPECT_EQ(f.LastCount, 5) << dovecot.LogText();
    EXPECT_TRUE(WaitUntil([this, &renewed] { return StoredToken() == renewed; }, 5000));
    dovecot.Deliver("alice", "INBOX", DovecotServer::SimpleMessage(9));
    EXPECT_TRUE(WaitUntil([&f] { return f.LastCount == 6; }, 30000)) << "no push update\n"
                                                                     << dovecot.LogText();
    EXPECT_EQ(TokenRequests(mock).size(), 1u) << "the access token lasted";
    texts.push_back(StatusJson(f.Status));
    ExpectNoToken({first, renewed, access}, dovecot);
}

// Settings an OAuth2 account cannot sign in with fail it with their own
// line before anyone is asked: neither the mail server nor the token
// endpoint hears of it.
TEST_F(OAuthFormTest, UnusableSignInSettingsContactNobody) {
    TokenScriptServer mock(MockScript({TokenAnswer(Token("never"))}, {}));
    struct Case {
        std::string what;
        std::string keys;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"no scope",
         "Auth=1\r\nOAuthProvider=custom\r\nOAuthClientId=c\r\nOAuthAuthUrl=" + mock.Url("/a") +
             "\r\nOAuthTokenUrl=" + mock.Url("/token") + "\r\n",
         "Sign-in settings incomplete"},
        {"plain http elsewhere",
         "Auth=1\r\nOAuthProvider=custom\r\nOAuthClientId=c\r\nOAuthScope=s\r\n"
         "OAuthAuthUrl=http://auth.example.org/a\r\nOAuthTokenUrl=" +
             mock.Url("/token") + "\r\n",
         "Sign-in address not allowed"},
        {"no client id", "Auth=1\r\nOAuthProvider=google\r\n", "Sign-in settings incomplete"},
        {"unknown provider", "Auth=1\r\nOAuthProvider=yahoo\r\n", "Unknown sign-in provider"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pop3ScriptServer server;
        server.Start();
        dir.write("Account.ini", "[Account0]\r\nCheck=1\r\nHost=127.0.0.1\r\nUser=alice\r\nPort=" +
                                     std::to_string(server.Port()) + "\r\n" + c.keys);
        StoreToken(Token("stored"));
        WriteConfig("MailMSG=1\r\n");
        TForm1& f = StartWithNotes();
        f.CheckMail1Click();
        ASSERT_TRUE(WaitForCheck(f));
        const std::vector<std::string> lines = {"![ 127.0.0.1 ] = " + c.line, "-"};
        EXPECT_EQ(f.MailLines, lines);
        EXPECT_TRUE(server.Received().empty());
        form.reset();
    }
    EXPECT_TRUE(mock.Requests().empty());
}

}  // namespace
}  // namespace moltbell::test
