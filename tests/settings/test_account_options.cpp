/*
 * Checks how the options of one "Account.ini" section become an AccountOptions and come back out.
 * ReadAccountOptions fills each field from its key or its default. AccountOptionsError and
 * ResolveOAuthEndpoints then judge the result, ParseFolders and FormatFolders convert the folder
 * list, and DefaultPort and FollowDefaultPort choose ports. Later tests save through
 * WriteDialogSettings into a temporary folder and read back with ReadDialogSettings (the dialog)
 * and ReadWatcherSettings (the watcher). Options must come back equal, an unchanged file must stay
 * byte for byte the same, and values the program does not know must be kept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini_document.h"
#include "platform/ini_file.h"
#include "settings/account_options.h"
#include "settings/error_text.h"
#include "settings/password_scramble.h"
#include "settings/settings_files.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

using test::readFile;
using test::TempDir;
using Names = std::vector<std::string>;

// Puts the lines under an "[Account0]" header and reads that section, so each case lists only the
// keys it tests; an empty string gives a section with no keys.
AccountOptions Read(const std::string& lines) {
    return ReadAccountOptions(IniDocument::Parse("[Account0]\n" + lines), "Account0");
}

// Each key alone: missing, empty, the known values and values the program
// does not know.
TEST(AccountOptions, KeysReadWithTheirDefaults) {
    // An empty section gives POP3, the single folder INBOX, count-all off, push on, password
    // sign-in, no provider, and no error.
    const AccountOptions none = Read("");
    EXPECT_EQ(none.Protocol, MailProtocol::Pop3);
    EXPECT_EQ(none.Folders, Names{"INBOX"});
    EXPECT_FALSE(none.CountAll);
    EXPECT_TRUE(none.Push);
    EXPECT_EQ(none.Auth, SignInMethod::Password);
    EXPECT_EQ(none.Provider, OAuthProviderId::None);
    EXPECT_EQ(AccountOptionsError(none), "");

    // Only 0 and 1 are known, after the spaces around them are trimmed (" 1 " is IMAP). An empty
    // value falls back to POP3, but 2, a word, hex or a negative number become Unknown rather than
    // the default.
    const struct {
        const char* line;
        MailProtocol protocol;
    } protocols[] = {{"Protocol=", MailProtocol::Pop3},       {"Protocol=0", MailProtocol::Pop3},
                     {"Protocol=1", MailProtocol::Imap},      {"Protocol= 1 ", MailProtocol::Imap},
                     {"Protocol=2", MailProtocol::Unknown},   {"Protocol=imap", MailProtocol::Unknown},
                     {"Protocol=0x1", MailProtocol::Unknown}, {"Protocol=-1", MailProtocol::Unknown}};
    for (const auto& c : protocols)
        EXPECT_EQ(Read(std::string(c.line) + "\n").Protocol, c.protocol) << c.line;
    // An unknown value keeps its text, so a later save can write it back as the user wrote it.
    EXPECT_EQ(Read("Protocol=imap\n").ProtocolText, "imap");

    // Count is on only for exactly "1" and Push is off only for exactly "0". Any other text,
    // including "01", "00", 2 or a word, leaves the default, so these flags have no Unknown state.
    const struct {
        const char* line;
        bool countAll, push;
    } flags[] = {{"Count=\nPush=\n", false, true},   {"Count=1\nPush=0\n", true, false},
                 {"Count=2\nPush=2\n", false, true}, {"Count=yes\nPush=no\n", false, true},
                 {"Count=0\nPush=1\n", false, true}, {"Count=01\nPush=00\n", false, true}};
    for (const auto& c : flags) {
        const AccountOptions o = Read(c.line);
        EXPECT_EQ(o.CountAll, c.countAll) << c.line;
        EXPECT_EQ(o.Push, c.push) << c.line;
    }

    // Auth and OAuthProvider are read on their own, and the provider name matches in each letter
    // case tried. An unknown or missing provider is an error only when Auth=1 asks for OAuth2. In
    // the last row both Protocol and Auth are unknown and the protocol error is reported, so the
    // protocol is judged first.
    const struct {
        const char* lines;
        SignInMethod auth;
        OAuthProviderId provider;
        std::string_view error;
    } signIns[] = {
        {"Auth=\n", SignInMethod::Password, OAuthProviderId::None, ""},
        {"Auth=0\nOAuthProvider=nonsense\n", SignInMethod::Password, OAuthProviderId::Unknown, ""},
        {"Auth=1\nOAuthProvider=google\n", SignInMethod::OAuth2, OAuthProviderId::Google, ""},
        {"Auth=1\nOAuthProvider=Microsoft\n", SignInMethod::OAuth2, OAuthProviderId::Microsoft, ""},
        {"Auth=1\nOAuthProvider=CUSTOM\n", SignInMethod::OAuth2, OAuthProviderId::Custom, ""},
        {"Auth=1\nOAuthProvider=yahoo\n", SignInMethod::OAuth2, OAuthProviderId::Unknown,
         kUnknownSignInProviderError},
        {"Auth=1\n", SignInMethod::OAuth2, OAuthProviderId::None, kUnknownSignInProviderError},
        {"Auth=2\nOAuthProvider=google\n", SignInMethod::Unknown, OAuthProviderId::Google,
         kUnknownSignInMethodError},
        {"Auth=oauth\n", SignInMethod::Unknown, OAuthProviderId::None, kUnknownSignInMethodError},
        {"Protocol=7\nAuth=7\n", SignInMethod::Unknown, OAuthProviderId::None, kUnknownProtocolError},
    };
    for (const auto& c : signIns) {
        const AccountOptions o = Read(c.lines);
        EXPECT_EQ(o.Auth, c.auth) << c.lines;
        EXPECT_EQ(o.Provider, c.provider) << c.lines;
        EXPECT_EQ(AccountOptionsError(o), c.error) << c.lines;
    }
}

TEST(AccountOptions, FoldersParseAndFormatBackToTheSameList) {
    // Each text is split on commas, items are trimmed, empty items are dropped, and an empty
    // result falls back to INBOX. A quote that opens an item keeps its commas and spaces, with a
    // doubled quote standing for one. Quotes inside an unquoted item stay literal, an unterminated
    // quote runs to the end, and "" is dropped like any empty item.
    const struct {
        const char* text;
        Names names;
    } cases[] = {
        {"", {"INBOX"}},
        {" , ,", {"INBOX"}},
        {"INBOX", {"INBOX"}},
        {" INBOX , Work/Reports ,Archive ", {"INBOX", "Work/Reports", "Archive"}},
        {"INBOX,,Work,", {"INBOX", "Work"}},
        {"\"Smith, John\",INBOX", {"Smith, John", "INBOX"}},
        {" \"a,b,c\" , \" spaced \" ", {"a,b,c", " spaced "}},
        {"\"say \"\"hi\"\", then\"", {"say \"hi\", then"}},
        {"My \"quoted\" folder", {"My \"quoted\" folder"}},
        {"\"unterminated, still one", {"unterminated, still one"}},
        {"\"\",INBOX", {"INBOX"}},
        {"\xE5\x8F\x97\xE4\xBF\xA1\xE3\x83\x88\xE3\x83\xAC\xE3\x82\xA4,Entw\xC3\xBC"
         "rfe",
         {"\xE5\x8F\x97\xE4\xBF\xA1\xE3\x83\x88\xE3\x83\xAC\xE3\x82\xA4",
          "Entw\xC3\xBC"
          "rfe"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseFolders(c.text), c.names) << c.text;
        // Formatting must quote whatever the parser would otherwise split or trim, so " spaced "
        // comes back with its spaces.
        EXPECT_EQ(ParseFolders(FormatFolders(c.names)), c.names) << FormatFolders(c.names);
    }
    EXPECT_EQ(FormatFolders({"INBOX", "Work"}), "INBOX,Work");
    // Quotes are added only where needed: for the comma in "Smith, John", and for a name that
    // opens with a quote, with each inner quote doubled. The next check shows quotes inside a name
    // that does not start with one stay bare.
    EXPECT_EQ(FormatFolders({"Smith, John", "\"q\""}), "\"Smith, John\",\"\"\"q\"\"\"");
    EXPECT_EQ(FormatFolders({"My \"quoted\" folder"}), "My \"quoted\" folder");
}

TEST(AccountOptions, DefaultPortsFollowProtocolAndSecurity) {
    // Security 0 and 1 both give the plain port (110 for POP3, 143 for IMAP); only security 2
    // gives 995 or 993.
    EXPECT_EQ(DefaultPort(MailProtocol::Pop3, 0), 110);
    EXPECT_EQ(DefaultPort(MailProtocol::Pop3, 1), 110);
    EXPECT_EQ(DefaultPort(MailProtocol::Pop3, 2), 995);
    EXPECT_EQ(DefaultPort(MailProtocol::Imap, 0), 143);
    EXPECT_EQ(DefaultPort(MailProtocol::Imap, 1), 143);
    EXPECT_EQ(DefaultPort(MailProtocol::Imap, 2), 993);

    // The port the dialog fills in when the protocol or the security changes.
    const struct {
        const char* port;
        MailProtocol from, to;
        int32_t security;
        const char* filled;
    } fills[] = {{"110", MailProtocol::Pop3, MailProtocol::Imap, 0, "143"},
                 {"995", MailProtocol::Pop3, MailProtocol::Imap, 2, "993"},
                 {"110", MailProtocol::Pop3, MailProtocol::Pop3, 2, "995"},
                 {"995", MailProtocol::Pop3, MailProtocol::Pop3, 1, "110"},
                 {"143", MailProtocol::Imap, MailProtocol::Imap, 2, "993"},
                 {"993", MailProtocol::Imap, MailProtocol::Pop3, 0, "110"},
                 {"110", MailProtocol::Unknown, MailProtocol::Imap, 2, "993"},
                 {"2525", MailProtocol::Pop3, MailProtocol::Imap, 2, "2525"},
                 {"143", MailProtocol::Pop3, MailProtocol::Pop3, 2, "143"},
                 {"", MailProtocol::Pop3, MailProtocol::Imap, 0, ""}};
    for (const auto& f : fills)
        EXPECT_EQ(FollowDefaultPort(f.port, f.from, f.to, f.security), f.filled) << f.port << " " << f.security;

    // A missing or unreadable port, as both readers see it.
    TempDir dir;
    // All five sections are checked, so both readers load them. Account0 has no Port or Security,
    // Account1 an empty Port, Account2 an explicit 1143, Account3 no Protocol, and Account4 a port
    // that is not a number.
    dir.write("Account.ini",
              "[Account0]\nCheck=1\nProtocol=1\n"
              "[Account1]\nCheck=1\nProtocol=1\nSecurity=2\nPort=\n"
              "[Account2]\nCheck=1\nProtocol=1\nSecurity=2\nPort=1143\n"
              "[Account3]\nCheck=1\nSecurity=2\n"
              "[Account4]\nCheck=1\nProtocol=1\nPort=nonsense\n");
    WatcherSettings w;
    ReadWatcherSettings(dir.path(), w);
    const DialogSettings d = ReadDialogSettings(dir.path());
    // These are the expected ports in section order. Account3, with Security=2 but no Port key,
    // reads as 110, while Account1's empty Port with the same security reads as 993.
    const int32_t ports[] = {143, 993, 1143, 110, 143};
    for (size_t n = 0; n < 5; ++n) {
        EXPECT_EQ(w.Accounts[n].Port, ports[n]) << n;
        // The dialog keeps ports as text, so each number must appear as its decimal string.
        EXPECT_EQ(d.Accounts[n].Port, std::to_string(ports[n])) << n;
    }
    // Account0 names IMAP outright; Account3 has no Protocol key and reads as POP3 in the watcher
    // too.
    EXPECT_EQ(w.Options[0].Protocol, MailProtocol::Imap);
    EXPECT_EQ(w.Options[3].Protocol, MailProtocol::Pop3);
}

TEST(AccountOptions, EndpointsOfTheProviders) {
    // Covers the built-in providers, whose fixed addresses ignore any URL keys in the file and
    // whose scope follows the protocol (POP or IMAP). A custom provider's URLs and scope are taken
    // as written, double space included, and its device address is optional. A plain http address
    // passes only for the loopback host, and an address with a user part is refused. A missing
    // scope or client id is incomplete, and password sign-in returns false with an empty error.
    const struct {
        const char* lines;
        bool ok;
        std::string_view error;
        // The defaults let failing cases leave out the four endpoints, which must then stay empty.
        std::string auth = {}, token = {}, device = {}, scope = {};
    } cases[] = {
        {"Auth=1\nOAuthProvider=google\nOAuthClientId=id\n", true, "",
         "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
         "https://oauth2.googleapis.com/device/code", "https://mail.google.com/"},
        // Built-in providers ignore custom URLs left in the file.
        {"Auth=1\nOAuthProvider=microsoft\nOAuthClientId=id\nOAuthTokenUrl=http://evil.example/\n", true, "",
         "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com/common/oauth2/v2.0/token",
         "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode",
         "https://outlook.office.com/POP.AccessAsUser.All offline_access"},
        {"Protocol=1\nAuth=1\nOAuthProvider=microsoft\nOAuthClientId=id\n", true, "",
         "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com/common/oauth2/v2.0/token",
         "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode",
         "https://outlook.office.com/IMAP.AccessAsUser.All offline_access"},
        {"Auth=1\nOAuthProvider=custom\nOAuthClientId=id\nOAuthAuthUrl=https://idp.example/auth\n"
         "OAuthTokenUrl=http://127.0.0.1:8080/token\nOAuthScope=mail  openid\n",
         true, "", "https://idp.example/auth", "http://127.0.0.1:8080/token", "", "mail  openid"},
        {"Auth=1\nOAuthProvider=custom\nOAuthClientId=id\nOAuthAuthUrl=https://idp.example/auth\n"
         "OAuthTokenUrl=http://idp.example/token\nOAuthScope=mail\n",
         false, kSignInAddressError},
        {"Auth=1\nOAuthProvider=custom\nOAuthClientId=id\nOAuthAuthUrl=https://idp.example/auth\n"
         "OAuthTokenUrl=https://idp.example/token\nOAuthDeviceUrl=https://u@idp.example/"
         "device\nOAuthScope=mail\n",
         false, kSignInAddressError},
        {"Auth=1\nOAuthProvider=custom\nOAuthClientId=id\nOAuthAuthUrl=https://idp.example/auth\n"
         "OAuthTokenUrl=https://idp.example/token\n",
         false, kSignInIncompleteError},
        {"Auth=1\nOAuthProvider=google\n", false, kSignInIncompleteError},
        {"Auth=1\nOAuthProvider=other\nOAuthClientId=id\n", false, kUnknownSignInProviderError},
        {"Auth=3\nOAuthProvider=google\nOAuthClientId=id\n", false, kUnknownSignInMethodError},
        {"Protocol=9\nAuth=1\nOAuthProvider=google\nOAuthClientId=id\n", false, kUnknownProtocolError},
        {"OAuthProvider=google\nOAuthClientId=id\n", false, ""},
    };
    for (const auto& c : cases) {
        OAuthEndpoints endpoints;
        // Preset so every case proves that error is always assigned, cleared to empty on success
        // and when no OAuth2 is asked for.
        std::string error = "unset";
        EXPECT_EQ(ResolveOAuthEndpoints(Read(c.lines), endpoints, error), c.ok) << c.lines;
        EXPECT_EQ(error, c.error) << c.lines;
        EXPECT_EQ(endpoints.AuthUrl, c.auth) << c.lines;
        EXPECT_EQ(endpoints.TokenUrl, c.token) << c.lines;
        EXPECT_EQ(endpoints.DeviceUrl, c.device) << c.lines;
        EXPECT_EQ(endpoints.Scope, c.scope) << c.lines;
    }
}

// The new keys through the dialog's save and both readers.
TEST(AccountOptions, DialogSaveReadsBackThroughTheFile) {
    TempDir dir;
    DialogSettings s;
    // Slot 0 moves every option off its default, with a folder holding a comma, one with outer
    // spaces and one with non-ASCII bytes, so the save must quote. Slot 1 is a POP3 row left at
    // its defaults.
    s.Accounts[0] = {true, "imap.example.org", "alice", "pw", "993"};
    s.Security[0] = {2, ""};
    AccountOptions& o = s.Options[0];
    o.Protocol = MailProtocol::Imap;
    o.Folders = {"INBOX", "Smith, John", " spaced ", "\xE5\x8F\x97\xE4\xBF\xA1"};
    o.CountAll = true;
    o.Push = false;
    o.Auth = SignInMethod::OAuth2;
    o.Provider = OAuthProviderId::Custom;
    o.OAuthClientId = "client-1";
    o.OAuthClientSecret = "not-so-secret";
    o.OAuthAuthUrl = "https://idp.example/auth";
    o.OAuthTokenUrl = "https://idp.example/token";
    o.OAuthDeviceUrl = "https://idp.example/device";
    o.OAuthScope = "mail offline_access";
    o.TokenCommand = "oauth-helper --account \"alice\"";
    s.Accounts[1] = {true, "pop.example.org", "bob", "", "110"};
    WriteDialogSettings(dir.path(), s, "Default", "English");

    const DialogSettings back = ReadDialogSettings(dir.path());
    EXPECT_EQ(back.Options[0], o);
    EXPECT_EQ(back.Options[1], AccountOptions{});
    WatcherSettings w;
    ReadWatcherSettings(dir.path(), w);
    // The watcher reads the same options for a checked slot, and turns the dialog's port text
    // "993" into the number.
    EXPECT_EQ(w.Options[0], o);
    EXPECT_EQ(w.Accounts[0].Port, 993);

    const std::string file = readFile(dir / "Account.ini");
    const std::string section0 = file.substr(0, file.find("[Account1]"));
    // The option keys follow Security in this order. Protocol, Count, Push and Auth are written as
    // numbers, the provider in lower case, and folders quoted only where needed.
    EXPECT_NE(
        section0.find(
            "Security=2\nProtocol=1\nFolders=INBOX,\"Smith, John\",\" spaced \",\xE5\x8F\x97\xE4\xBF\xA1\n"
            "Count=1\nPush=0\nAuth=1\nOAuthProvider=custom\nOAuthClientId=client-1\n"),
        std::string::npos)
        << section0;
    // The POP3 row with every default gets none of the new keys.
    const std::string section1 =
        file.substr(file.find("[Account1]"), file.find("[Account2]") - file.find("[Account1]"));
    // A POP3 row with every option at its default is written with only Check through Security and
    // a closing blank line.
    EXPECT_EQ(section1,
              "[Account1]\nCheck=1\nHost=pop.example.org\nUser=bob\nPass=\nPort=110\nSecurity=0\n\n");

    // Back to the defaults: keys in the file are set to them, none removed.
    s.Options[0] = AccountOptions{};
    WriteDialogSettings(dir.path(), s, "Default", "English");
    IniFile accounts(dir / "Account.ini");
    // Defaults are written as values (Protocol 0, Folders INBOX, Push 1, and empty text for the
    // provider and token command), so no read falls back to "missing".
    EXPECT_EQ(accounts.ReadString("Account0", "Protocol", "missing"), "0");
    EXPECT_EQ(accounts.ReadString("Account0", "Folders", "missing"), "INBOX");
    EXPECT_EQ(accounts.ReadString("Account0", "Push", "missing"), "1");
    EXPECT_EQ(accounts.ReadString("Account0", "OAuthProvider", "missing"), "");
    EXPECT_EQ(accounts.ReadString("Account0", "TokenCommand", "missing"), "");
    // Reading those written defaults back gives an AccountOptions equal to a default-built one.
    EXPECT_EQ(ReadDialogSettings(dir.path()).Options[0], AccountOptions{});
}

// A file written before these keys existed, saved unchanged, is the same
// file; a value the program does not know, or writes differently, stays as
// the user wrote it.
TEST(AccountOptions, StoredValuesSurviveASaveUnchanged) {
    TempDir dir;
    const std::string old =
        "[Account0]\nCheck=1\nHost=pop.example.org\nUser=alice\nPass=\nPort=110\nSecurity=0\n";
    dir.write("Account.ini", old);
    // A load followed by a save with nothing changed must keep the old section as its prefix and
    // add no option key, since every option is still at its default.
    WriteDialogSettings(dir.path(), ReadDialogSettings(dir.path()), "Default", "English");
    const std::string saved = readFile(dir / "Account.ini");
    EXPECT_EQ(saved.substr(0, old.size()), old);
    EXPECT_EQ(saved.find("Protocol"), std::string::npos);
    EXPECT_EQ(saved.find("Folders"), std::string::npos);
    EXPECT_EQ(saved.find("Auth"), std::string::npos);

    // Each option here is odd: unknown Protocol and Auth numbers, folders with extra spaces, flags
    // that read as defaults, a provider the program does not know, and an empty scope.
    const std::string odd =
        "[Account0]\nCheck=1\nHost=h\nUser=u\nPass=\nPort=110\nSecurity=0\nProtocol=5\nFolders= INBOX ,  "
        "Work \n"
        "Count=7\nPush=yes\nAuth=9\nOAuthProvider=Yahoo\nOAuthScope=\n";
    dir.write("Account.ini", odd);
    const DialogSettings loaded = ReadDialogSettings(dir.path());
    // With both Protocol and Auth unknown, the protocol error wins.
    EXPECT_EQ(AccountOptionsError(loaded.Options[0]), kUnknownProtocolError);
    WriteDialogSettings(dir.path(), loaded, "Default", "English");
    // Saved unchanged, the section must come back exactly as written, odd spacing included.
    EXPECT_EQ(readFile(dir / "Account.ini").substr(0, odd.size()), odd);

    // Choosing a known value replaces the unknown one.
    DialogSettings changed = loaded;
    changed.Options[0].Protocol = MailProtocol::Imap;
    changed.Options[0].Auth = SignInMethod::Password;
    // Only the changed fields are rewritten. The provider keeps its unknown text "Yahoo", and
    // Folders keeps its inner spacing; ReadString returns it without the outer spaces.
    WriteDialogSettings(dir.path(), changed, "Default", "English");
    IniFile accounts(dir / "Account.ini");
    EXPECT_EQ(accounts.ReadString("Account0", "Protocol", ""), "1");
    EXPECT_EQ(accounts.ReadString("Account0", "Auth", ""), "0");
    EXPECT_EQ(accounts.ReadString("Account0", "OAuthProvider", ""), "Yahoo");
    EXPECT_EQ(accounts.ReadString("Account0", "Folders", ""), "INBOX ,  Work");
}

// The watcher reads the new keys of a slot in use only, like its other keys.
TEST(AccountOptions, WatcherReadsOptionsOfCheckedSlotsOnly) {
    TempDir dir;
    // Account0 is unchecked, so its Protocol=1 is not read and its options stay at the default
    // POP3. The checked Account1 has every option read, the token command included.
    dir.write("Account.ini",
              "[Account0]\nCheck=0\nHost=a\nProtocol=1\n[Account1]\nCheck=1\nHost=b\nProtocol=1\nAuth=1\n"
              "OAuthProvider=google\nTokenCommand=get-token b\n");
    WatcherSettings w;
    ReadWatcherSettings(dir.path(), w);
    EXPECT_EQ(w.Options[0].Protocol, MailProtocol::Pop3);
    EXPECT_EQ(w.Options[1].Protocol, MailProtocol::Imap);
    EXPECT_EQ(w.Options[1].Auth, SignInMethod::OAuth2);
    EXPECT_EQ(w.Options[1].Provider, OAuthProviderId::Google);
    EXPECT_EQ(w.Options[1].TokenCommand, "get-token b");
}

// Every new error text has its Japanese in the shipped language file.
TEST(AccountOptions, ErrorTextsAreTranslated) {
    // Read from the source tree, so the shipped file itself is checked.
    IniFile japanese(std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini");
    for (std::string_view english :
         {kUnknownProtocolError, kUnknownSignInMethodError, kUnknownSignInProviderError, kSignInRequiredError,
          kSignInIncompleteError, kSignInAddressError}) {
        // Each error is looked up by its English text as the key. A missing entry reads as empty,
        // and one equal to the English counts as not translated.
        const std::string translated = japanese.ReadString(kErrorsSection, english, "");
        EXPECT_FALSE(translated.empty()) << english;
        EXPECT_NE(translated, english);
    }
}

}  // namespace
}  // namespace moltbell
