// The order in which the dialog's save moves passwords between
// "Account.ini" and the keyring: a keyring stand-in that refuses on demand
// and looks at the files whenever an entry is removed. (The real keyring is
// in tests/app/test_keyring.cpp.)

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/ini_file.h"
#include "settings/keyring_save.h"
#include "settings/password_scramble.h"
#include "settings/settings_files.h"
#include "settings/token_store.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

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
        if (onRemove) onRemove(key);
        entries.erase(key);
        return true;
    }

    std::map<std::string, std::string> entries;
    bool unavailable = false;
    int writesLeft = -1;  // writes accepted before a refusal; -1: all
    std::function<void(const std::string&)> onRemove;
};

DialogSettings TwoAccounts() {
    DialogSettings s;
    s.Accounts[0].Check = true;
    s.Accounts[0].Host = "pop.example.com";
    s.Accounts[0].User = "alice";
    s.Accounts[0].Password = "s3cret";
    s.Accounts[1].Host = "old.example.com";
    s.Accounts[1].User = "bob";
    s.Accounts[1].Password = "x\x82\xa0y";
    s.Accounts[1].Port = "995";
    return s;
}

std::string PassOf(const fs::path& folder, int slot) {
    return IniFile(folder / "Account.ini").ReadString(AccountSection(slot), "Pass", "?");
}

bool KeyringOn(const fs::path& folder) {
    return IniFile(folder / "Moltbell.ini").ReadBool(kConfigSection, "Keyring", false);
}

// The files as a save in the given mode leaves them.
void Save(const TempDir& dir, bool keyring, FakeKeyring& store) {
    DialogSettings s = TwoAccounts();
    s.Keyring = keyring;
    WriteDialogSettings(dir.path(), s, "Default", "English", &store);
}

TEST(KeyringSave, AMoveTheKeyringRefusesChangesNoFile) {
    TempDir dir;
    FakeKeyring store;
    Save(dir, false, store);
    const std::string accounts = readFile(dir / "Account.ini"), main = readFile(dir / "Moltbell.ini");

    store.writesLeft = 1;  // the second password is refused
    DialogSettings on = TwoAccounts();
    on.Keyring = true;
    EXPECT_THROW(WriteDialogSettings(dir.path(), on, "Default", "English", &store), KeyringUnavailableError);
    EXPECT_EQ(readFile(dir / "Account.ini"), accounts);
    EXPECT_EQ(readFile(dir / "Moltbell.ini"), main);

    // A bad port in keyring mode stops the save before anything is written.
    store.writesLeft = -1;
    store.entries.clear();
    on.Accounts[5].Port = "x";
    EXPECT_THROW(WriteDialogSettings(dir.path(), on, "Default", "English", &store), IntegerConvertError);
    EXPECT_TRUE(store.entries.empty());
    EXPECT_EQ(readFile(dir / "Account.ini"), accounts);

    // Switching off needs the passwords the dialog could not read.
    Save(dir, true, store);
    const std::string keyringAccounts = readFile(dir / "Account.ini"), keyringMain = readFile(dir / "Moltbell.ini");
    DialogSettings off = TwoAccounts();
    off.Accounts[1].Password.clear();
    off.KeyringRows[1] = {"bob@old.example.com:995", true};
    store.unavailable = true;
    EXPECT_THROW(WriteDialogSettings(dir.path(), off, "Default", "English", &store), KeyringUnavailableError);
    EXPECT_EQ(readFile(dir / "Account.ini"), keyringAccounts);
    EXPECT_EQ(readFile(dir / "Moltbell.ini"), keyringMain);
    EXPECT_EQ(store.entries.size(), 2u);
}

TEST(KeyringSave, EntriesGoOnlyOnceTheFileHoldsThePasswordsAgain) {
    TempDir dir;
    FakeKeyring store;
    Save(dir, true, store);
    ASSERT_TRUE(KeyringOn(dir.path()));
    EXPECT_EQ(PassOf(dir.path(), 0), "");
    EXPECT_EQ(store.entries.at("alice@pop.example.com:110"), "s3cret");
    EXPECT_EQ(store.entries.at("bob@old.example.com:995"), "x\x82\xa0y");

    int removed = 0;
    store.onRemove = [&](const std::string& key) {
        ++removed;
        EXPECT_FALSE(KeyringOn(dir.path())) << key;
        EXPECT_EQ(LoadPassword(PassOf(dir.path(), 0)), "s3cret") << key;
        EXPECT_EQ(LoadPassword(PassOf(dir.path(), 1)), "x\x82\xa0y") << key;
    };
    DialogSettings off = TwoAccounts();
    off.KeyringRows[0].LoadedKey = "alice@pop.example.com:110";
    off.KeyringRows[1].LoadedKey = "bob@old.example.com:995";
    WriteDialogSettings(dir.path(), off, "Default", "English", &store);
    EXPECT_EQ(removed, 2);
    EXPECT_TRUE(store.entries.empty());
}

TEST(KeyringSave, AFailedFileWriteLeavesEveryPasswordReachable) {
    // Switching on with "Moltbell.ini" unwritable: the setting stays off, so
    // the file must still hold the passwords the keyring now holds too.
    {
        TempDir dir;
        FakeKeyring store;
        fs::create_directory(dir / "Moltbell.ini");
        DialogSettings on = TwoAccounts();
        on.Keyring = true;
        EXPECT_THROW(WriteDialogSettings(dir.path(), on, "Default", "English", &store), IniWriteError);
        EXPECT_EQ(LoadPassword(PassOf(dir.path(), 0)), "s3cret");
        EXPECT_EQ(store.entries.at("alice@pop.example.com:110"), "s3cret");
    }
    // Switching off with "Account.ini" unwritable: the entries stay.
    {
        TempDir dir;
        FakeKeyring store;
        Save(dir, true, store);
        fs::remove(dir / "Account.ini");
        fs::create_directory(dir / "Account.ini");
        DialogSettings off = TwoAccounts();
        off.KeyringRows[0].LoadedKey = "alice@pop.example.com:110";
        off.KeyringRows[1].LoadedKey = "bob@old.example.com:995";
        EXPECT_THROW(WriteDialogSettings(dir.path(), off, "Default", "English", &store), IniWriteError);
        EXPECT_TRUE(KeyringOn(dir.path()));
        EXPECT_EQ(store.entries.size(), 2u);
    }
}

TEST(KeyringSave, TheDialogReadsWhatTheKeyringHolds) {
    DialogSettings s = TwoAccounts();
    s.Accounts[0].Password.clear();
    s.Accounts[1].Password = "left in the file";
    FakeKeyring store;
    store.entries["alice@pop.example.com:110"] = "from the keyring";
    ReadKeyringPasswords(s, store);
    EXPECT_EQ(s.Accounts[0].Password, "from the keyring");
    EXPECT_EQ(s.KeyringRows[0].LoadedKey, "alice@pop.example.com:110");
    EXPECT_EQ(s.Accounts[1].Password, "left in the file");
    EXPECT_EQ(s.KeyringRows[1].LoadedKey, "");

    DialogSettings locked = TwoAccounts();
    store.unavailable = true;
    ReadKeyringPasswords(locked, store);
    EXPECT_TRUE(locked.KeyringRows[0].PasswordUnread);
    EXPECT_EQ(locked.Accounts[0].Password, "");
    EXPECT_EQ(locked.KeyringRows[1].LoadedKey, "bob@old.example.com:995");
}

// A stored password the dialog could not use (another user's file) keeps
// its stored form through a save in every keyring mode, also the move into
// the keyring, while the others move as ever.
TEST(KeyringSave, APasswordKeptInItsStoredFormStaysInTheFile) {
    const std::string kept = StorePassword("never shown");
    for (const bool wasOn : {false, true}) {
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::string(wasOn ? "on" : "off") + " -> " + (on ? "on" : "off"));
            TempDir dir;
            FakeKeyring store;
            Save(dir, wasOn, store);
            store.entries.erase("bob@old.example.com:995");  // kept only where the keyring holds none
            DialogSettings s = TwoAccounts();
            s.Keyring = on;
            s.Accounts[1].Password.clear();
            s.KeptPass[1] = kept;
            if (wasOn) s.KeyringRows[0].LoadedKey = "alice@pop.example.com:110";
            WriteDialogSettings(dir.path(), s, "Default", "English", &store);
            EXPECT_EQ(PassOf(dir.path(), 1), kept);
            EXPECT_EQ(store.entries.count("bob@old.example.com:995"), 0u) << "nothing stands for it in the keyring";
            EXPECT_EQ(on ? store.entries.at("alice@pop.example.com:110") : LoadPassword(PassOf(dir.path(), 0)),
                      "s3cret");
            EXPECT_EQ(PassOf(dir.path(), 0) == "", on);
        }
    }
    // The keyring's answer replaces it: a password it holds is the row's; one
    // it would not give now is read when the save needs it.
    DialogSettings s = TwoAccounts();
    s.KeptPass.fill(kept);
    FakeKeyring store;
    store.entries["alice@pop.example.com:110"] = "from the keyring";
    ReadKeyringPasswords(s, store);
    EXPECT_EQ(s.KeptPass[0], "");
    EXPECT_EQ(s.KeptPass[1], kept);  // the keyring holds none for bob
    store.unavailable = true;
    ReadKeyringPasswords(s, store);
    EXPECT_EQ(s.KeptPass[1], "");
}

// The OAuth2 refresh tokens go with the passwords when "Keyring" is
// switched, on and back off, and saving the dialog otherwise leaves a stored
// token where it is: in the file, and in the keyring under the account's
// key, which follows an account whose user, host or port changed (unless a
// token is there already). A keyring that refuses stops the save before any
// token has moved.
TEST(KeyringSave, RefreshTokensMoveWithTheKeyringSwitchAndSurviveEverySave) {
    TempDir dir;
    FakeKeyring store;
    const std::string alice(2000, 'a');
    const std::string bob = "1//bob-refresh-token";
    const std::string aliceKey = OAuthKeyringKey("alice", "pop.example.com", 110);
    const std::string bobKey = OAuthKeyringKey("bob", "old.example.com", 995);
    auto tokenOf = [&dir](int slot) {
        return ReadFileToken(IniFile(dir.path() / "Account.ini").Load(), AccountSection(slot));
    };
    Save(dir, false, store);
    {
        IniFile file(dir.path() / "Account.ini");
        WriteFileToken(file, "Account0", alice);
        WriteFileToken(file, "Account1", bob);
    }
    Save(dir, false, store);  // "OK" in file mode
    EXPECT_EQ(tokenOf(0), alice);
    EXPECT_EQ(tokenOf(1), bob);
    EXPECT_TRUE(store.entries.empty());

    // A refusing keyring: nothing moved, nothing lost.
    store.writesLeft = 2;  // the passwords go in, the first token does not
    EXPECT_THROW(Save(dir, true, store), KeyringUnavailableError);
    EXPECT_FALSE(KeyringOn(dir.path()));
    EXPECT_EQ(tokenOf(0), alice);
    EXPECT_EQ(tokenOf(1), bob);
    store.writesLeft = -1;
    store.entries.clear();

    Save(dir, true, store);
    EXPECT_TRUE(KeyringOn(dir.path()));
    EXPECT_EQ(store.entries.at(aliceKey), alice);
    EXPECT_EQ(store.entries.at(bobKey), bob);
    EXPECT_EQ(tokenOf(0), "");
    EXPECT_EQ(tokenOf(1), "");
    for (const char* key : {"Token", "Token1", "Token2"})
        EXPECT_EQ(IniFile(dir.path() / "Account.ini").ReadString("Account0", key, ""), "")
            << key << ": no piece of a long token is left in the file";

    // "OK" in keyring mode with Bob now on another port: his token follows
    // him; Alice's stays.
    DialogSettings moved = TwoAccounts();
    moved.Keyring = true;
    moved.Accounts[1].Port = "1995";
    moved.KeyringRows[0].LoadedKey = "alice@pop.example.com:110";
    moved.KeyringRows[1].LoadedKey = "bob@old.example.com:995";
    WriteDialogSettings(dir.path(), moved, "Default", "English", &store);
    const std::string bobNewKey = OAuthKeyringKey("bob", "old.example.com", 1995);
    EXPECT_EQ(store.entries.at(aliceKey), alice);
    EXPECT_EQ(store.entries.count(bobKey), 0u);
    EXPECT_EQ(store.entries.at(bobNewKey), bob);

    // Back off: the tokens return to the file; the keyring keeps none.
    moved.Keyring = false;
    moved.KeyringRows[1].LoadedKey = "bob@old.example.com:1995";
    WriteDialogSettings(dir.path(), moved, "Default", "English", &store);
    EXPECT_FALSE(KeyringOn(dir.path()));
    EXPECT_EQ(tokenOf(0), alice);
    EXPECT_EQ(tokenOf(1), bob);
    EXPECT_EQ(store.entries.count(aliceKey), 0u);
    EXPECT_EQ(store.entries.count(bobNewKey), 0u);
}

}  // namespace
}  // namespace moltbell
