// The refresh token's storage: in "Account.ini" in the password's stored
// form, split over numbered keys so that a token of up to 8 KiB survives the
// INI value limit (round trips through the real file), its keyring key, and
// the tokens moving with the passwords when "Keyring" is switched.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "platform/ini_document.h"
#include "platform/ini_file.h"
#include "settings/token_store.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

// A token as providers make them, `length` characters of the usual alphabet.
std::string MakeToken(size_t length) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/+";
    std::string token = "1//0g";
    for (size_t i = 0; token.size() < length; ++i) token += alphabet[(i * 7 + i / 5) % alphabet.size()];
    return token.substr(0, length);
}

std::string FileText(const test::TempDir& dir) {
    return test::readFile(dir.path() / "Account.ini");
}

TEST(TokenStore, KeyringKey) {
    EXPECT_EQ(OAuthKeyringKey("me@example.org", "pop.example.org", 995),
              "oauth:me@example.org@pop.example.org:995");
}

// Every length up to 8 KiB comes back whole from the file; the file never
// holds the token in clear, and no value passes the INI limit.
TEST(TokenStore, RoundTripThroughTheFile) {
    for (size_t length :
         {size_t{1}, size_t{40}, size_t{680}, size_t{681}, size_t{2000}, size_t{4096}, size_t{8192}}) {
        SCOPED_TRACE(length);
        test::TempDir dir;
        IniFile file(dir.path() / "Account.ini");
        file.WriteString("Account0", "User", "me@example.org");
        file.WriteString("Account0", "Pass", "");
        const std::string token = MakeToken(length);
        WriteFileToken(file, "Account0", token);
        EXPECT_EQ(ReadFileToken(file.Load(), "Account0"), token);
        EXPECT_EQ(ReadFileToken(file.Load(), "Account1"), "");
        EXPECT_EQ(file.ReadString("Account0", "User", ""), "me@example.org");
        const std::string text = FileText(dir);
        if (length >= 8) {
            EXPECT_EQ(text.find(token.substr(0, 8)), std::string::npos);
        }
        IniDocument doc = file.Load();
        for (const std::string& key : doc.KeyNames("Account0")) {
            std::string value;
            ASSERT_TRUE(doc.Find("Account0", key, value));
            EXPECT_LT(value.size(), kIniMaxValueLength) << key;
        }
    }
}

// The stored form of a 2000-character token is about 6000 characters: whole
// in one value it would be cut, so it spans keys; a shorter token stored
// after it leaves no piece of it behind.
TEST(TokenStore, LongTokenSpansKeysAndShorterOneReplacesIt) {
    test::TempDir dir;
    IniFile file(dir.path() / "Account.ini");
    const std::string longToken = MakeToken(2000);
    WriteFileToken(file, "Account3", longToken);
    EXPECT_TRUE(file.ValueExists("Account3", "Token1"));
    EXPECT_TRUE(file.ValueExists("Account3", "Token2"));
    EXPECT_EQ(ReadFileToken(file.Load(), "Account3"), longToken);

    const std::string shortToken = MakeToken(30);
    WriteFileToken(file, "Account3", shortToken);
    EXPECT_EQ(ReadFileToken(file.Load(), "Account3"), shortToken);
    EXPECT_EQ(file.ReadString("Account3", "Token1", "gone"), "");
    EXPECT_EQ(file.ReadString("Account3", "Token2", "gone"), "");

    WriteFileToken(file, "Account3", "");
    EXPECT_EQ(ReadFileToken(file.Load(), "Account3"), "");
    EXPECT_EQ(file.ReadString("Account3", "Token", "gone"), "");
}

TEST(TokenStore, RefusesWhatTheFileCannotKeep) {
    test::TempDir dir;
    IniFile file(dir.path() / "Account.ini");
    WriteFileToken(file, "Account0", "old-token");
    const std::string before = FileText(dir);
    EXPECT_THROW(WriteFileToken(file, "Account0", MakeToken(kMaxRefreshTokenBytes + 1)),
                 std::invalid_argument);
    EXPECT_THROW(WriteFileToken(file, "Account0", "two words"), std::invalid_argument);
    EXPECT_THROW(WriteFileToken(file, "Account0", "line\nbreak"), std::invalid_argument);
    EXPECT_EQ(FileText(dir), before);
    EXPECT_EQ(ReadFileToken(file.Load(), "Account0"), "old-token");
}

class FakeKeyring : public TPasswordKeyring {
public:
    KeyringRead Read(const std::string& key, std::string& password) override {
        if (unavailable) return KeyringRead::Unavailable;
        auto it = entries.find(key);
        if (it == entries.end()) return KeyringRead::Missing;
        password = it->second;
        return KeyringRead::Found;
    }
    bool Write(const std::string& key, const std::string& password) override {
        if (unavailable || writesLeft-- == 0) return false;
        entries[key] = password;
        return true;
    }
    bool Remove(const std::string& key) override {
        entries.erase(key);
        return true;
    }
    std::map<std::string, std::string> entries;
    bool unavailable = false;
    int writesLeft = -1;
};

std::array<TokenOwner, kAccountSlotCount> Owners() {
    std::array<TokenOwner, kAccountSlotCount> owners;
    for (int n = 0; n < kAccountSlotCount; ++n)
        owners[static_cast<size_t>(n)] = {
            "Account" + std::to_string(n),
            OAuthKeyringKey("user" + std::to_string(n), "pop.example.org", 995)};
    return owners;
}

// Switching the keyring on: the keyring gets every token before the file
// changes, and the file loses them only at the end; off: the other way round.
TEST(TokenStore, TokensMoveWithTheKeyringSwitch) {
    test::TempDir dir;
    IniFile file(dir.path() / "Account.ini");
    const std::string t0 = MakeToken(2000);
    const std::string t5 = MakeToken(64);
    WriteFileToken(file, "Account0", t0);
    WriteFileToken(file, "Account5", t5);
    FakeKeyring keyring;

    TokenMovePlan on = BeginTokenMove(file.Load(), Owners(), false, true, &keyring);
    EXPECT_EQ(keyring.entries.size(), 2u);
    EXPECT_EQ(keyring.entries[OAuthKeyringKey("user0", "pop.example.org", 995)], t0);
    EXPECT_EQ(keyring.entries[OAuthKeyringKey("user5", "pop.example.org", 995)], t5);
    WriteTokensForSave(file, on);
    EXPECT_EQ(ReadFileToken(file.Load(), "Account0"), t0);  // still where the watcher looks
    FinishTokenMove(file, on, &keyring);
    EXPECT_EQ(ReadFileToken(file.Load(), "Account0"), "");
    EXPECT_EQ(ReadFileToken(file.Load(), "Account5"), "");
    EXPECT_FALSE(file.ValueExists("Account0", "Token1") &&
                 !file.ReadString("Account0", "Token1", "").empty());

    TokenMovePlan off = BeginTokenMove(file.Load(), Owners(), true, false, &keyring);
    EXPECT_EQ(keyring.entries.size(), 2u);  // nothing removed yet
    WriteTokensForSave(file, off);
    EXPECT_EQ(ReadFileToken(file.Load(), "Account0"), t0);
    EXPECT_EQ(ReadFileToken(file.Load(), "Account5"), t5);
    FinishTokenMove(file, off, &keyring);
    EXPECT_TRUE(keyring.entries.empty());
}

// A keyring that fails stops the move before anything is written: the
// tokens stay where they were.
TEST(TokenStore, FailingKeyringLeavesTokensWhereTheyAre) {
    test::TempDir dir;
    IniFile file(dir.path() / "Account.ini");
    WriteFileToken(file, "Account0", "token-zero");
    WriteFileToken(file, "Account1", "token-one");
    const std::string before = FileText(dir);
    FakeKeyring keyring;
    keyring.writesLeft = 1;
    EXPECT_THROW(BeginTokenMove(file.Load(), Owners(), false, true, &keyring), KeyringUnavailableError);
    EXPECT_EQ(FileText(dir), before);
    EXPECT_THROW(BeginTokenMove(file.Load(), Owners(), false, true, nullptr), KeyringUnavailableError);

    FakeKeyring locked;
    locked.entries[OAuthKeyringKey("user2", "pop.example.org", 995)] = "token-two";
    locked.unavailable = true;
    EXPECT_THROW(BeginTokenMove(file.Load(), Owners(), true, false, &locked), KeyringUnavailableError);
    EXPECT_EQ(FileText(dir), before);
    EXPECT_EQ(locked.entries.size(), 1u);
}

}  // namespace
}  // namespace moltbell
