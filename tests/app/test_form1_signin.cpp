// "Sign in..." in the dialog's account details: the widget runs the real
// `moltbell --sign-in N` as a child (a stand-in xdg-open plays the browser)
// and shows the outcome under the button without waiting for it; details
// that differ from the saved account are saved first.

#include <QElapsedTimer>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "../config/form2_fixture.h"
#include "config/account_details.h"
#include "form1_fixture.h"
#include "platform/ini_file.h"
#include "settings/password_scramble.h"
#include "settings/settings_files.h"
#include "settings/token_store.h"
#include "support/scoped_env.h"
#include "support/token_script_server.h"

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;

// Opens the address it is given as a browser would after the user agreed
// (or, with MOLTBELL_TEST_BROWSER=deny, refused): the redirect goes back
// with the sign-in's own state.
constexpr const char* kBrowser = R"(#!/usr/bin/env python3
import os, sys, urllib.parse, urllib.request
query = urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)
answer = {"state": query["state"][0]}
if os.environ.get("MOLTBELL_TEST_BROWSER") == "deny":
    answer["error"] = "access_denied"
else:
    answer["code"] = "the-code"
if os.fork() == 0:
    urllib.request.urlopen(query["redirect_uri"][0] + "?" + urllib.parse.urlencode(answer), timeout=10).read()
    os._exit(0)
)";

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kRefresh = "refresh-from-the-dialog-0123456789";

class SignInDialogTest : public Form1Test {
protected:
    void SetUp() override {
        // The program signs in from a copy in the test's program folder,
        // which holds the settings.
        fs::copy_file(MOLTBELL_EXECUTABLE, dir / "moltbell");
        fs::create_directories(dir / "Default");
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "run");
        const fs::path browser = dir.write("bin/xdg-open", kBrowser);
        fs::permissions(browser, fs::perms::owner_all);
        path_ = std::make_unique<ScopedEnv>("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str());
        runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (dir / "run").c_str());
    }

    void WriteAccount(const std::string& tokenUrl) {
        dir.write("Account.ini",
                  "[Account0]\r\nCheck=1\r\nHost=mail.example\r\nUser=alice\r\nPass=\r\nPort=995\r\n"
                  "Security=2\r\nAuth=1\r\nOAuthProvider=custom\r\nOAuthClientId=desktop-client\r\n"
                  "OAuthAuthUrl=http://127.0.0.1:9/authorize\r\nOAuthTokenUrl=" +
                      tokenUrl + "\r\nOAuthScope=mail offline_access\r\n");
    }

    // The details of account 0 as saved, and the sign-in's outcome line
    // once it has one other than "waiting".
    QString SignIn(TForm1& f, const std::function<void(AccountDetails&)>& edit = {}) {
        const DialogSettings saved = ReadDialogSettings(dir.path());
        AccountDetails details{saved.Accounts[0].Host, saved.Accounts[0].User, "",
                               saved.Accounts[0].Port, saved.Security[0].Mode, saved.Options[0]};
        if (edit) edit(details);
        DialogHost host;
        auto* form2 = new TForm2(host, nullptr);
        auto* shown = new TAccountDetailsDialog(
            details, [form2](TestCaption c) { return form2->Caption(c); }, "OK", "Cancel", nullptr);
        f.SignInFromDialog(*form2, 0, shown);
        const QString waiting = form2->Caption(TestCaption::SignInWaiting);
        WaitUntil([&] { return shown->LabelSignInResult->text() != waiting; }, 30000);
        const QString outcome = shown->LabelSignInResult->text();
        delete shown;
        delete form2;
        return outcome;
    }

    std::unique_ptr<ScopedEnv> path_;
    std::unique_ptr<ScopedEnv> runtime_;
};

TEST_F(SignInDialogTest, SignsInThroughTheBrowserAndStoresTheToken) {
    TokenScriptServer server(
        R"([{"status": 200, "body": "{\"access_token\": \"at-1\", \"refresh_token\": \")" + kRefresh +
        R"(\", \"expires_in\": 3600, \"token_type\": \"Bearer\"}"}])");
    WriteAccount(server.Url("/token"));
    TForm1& f = Start();
    f.SignInProgram = QString::fromStdString((dir / "moltbell").string());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(SignIn(f), QStringLiteral("Signed in: the next check uses the new sign-in."));
    const IniDocument accounts = IniFile(dir / "Account.ini").Load();
    EXPECT_EQ(ReadFileToken(accounts, "Account0"), kRefresh);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].body.find("code=the-code"), std::string::npos);
}

TEST_F(SignInDialogTest, ARefusalIsShownAndNothingIsStored) {
    TokenScriptServer server("[]");
    WriteAccount(server.Url("/token"));
    const std::string before = ReadAll(dir / "Account.ini");
    ScopedEnv deny("MOLTBELL_TEST_BROWSER", "deny");
    TForm1& f = Start();
    f.SignInProgram = QString::fromStdString((dir / "moltbell").string());
    const QString outcome = SignIn(f);
    EXPECT_TRUE(outcome.startsWith(QStringLiteral("Sign-in failed: "))) << outcome.toStdString();
    EXPECT_TRUE(outcome.contains(QStringLiteral("denied"))) << outcome.toStdString();
    EXPECT_EQ(ReadAll(dir / "Account.ini"), before);
    EXPECT_TRUE(server.Requests().empty());
}

// Details edited but not saved: the sign-in would be made for what the file
// holds, so the user is asked to save first and nothing runs.
TEST_F(SignInDialogTest, UnsavedDetailsAreSavedFirst) {
    TokenScriptServer server("[]");
    WriteAccount(server.Url("/token"));
    TForm1& f = Start();
    f.SignInProgram = QString::fromStdString((dir / "bin" / "not-run").string());
    EXPECT_EQ(SignIn(f, [](AccountDetails& d) { d.Options.OAuthClientId = "another-client"; }),
              QStringLiteral("Save the account's settings with OK first, then sign in."));
    EXPECT_EQ(SignIn(f, [](AccountDetails& d) { d.User = "bob"; }),
              QStringLiteral("Save the account's settings with OK first, then sign in."));
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace moltbell::test
