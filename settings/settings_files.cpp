/*
 * Reads and writes the accounts file and the main settings file in two shapes. WatcherSettings
 * serves the running watcher, and DialogSettings, whose number fields are text, serves the
 * configuration dialog. Both readers take their defaults from the shared constants and ask
 * LoadAccounts whether stored passwords may be used. When they may not, the watcher gets no
 * passwords and the dialog keeps the stored text to write back unchanged. WriteDialogSettings
 * converts every number field first, plans the keyring and token moves before any write, writes
 * both files, and only then finishes the keyring and token steps.
 */
#include "settings/settings_files.h"

#include "settings/keyring_save.h"
#include "settings/password_scramble.h"
#include "platform/ini_file.h"

namespace moltbell {

namespace fs = std::filesystem;

namespace {

// Both readers use these defaults for every key they share.
constexpr bool kDefaultAutoUpdate = false;
constexpr int32_t kDefaultInterval = 10;
constexpr bool kDefaultPlaySound = false;
constexpr int32_t kDefaultObject = 30;
constexpr int32_t kDefaultAlpha = 100;
constexpr bool kDefaultTrayIcon = true;
constexpr bool kDefaultTopMost = false;
constexpr bool kDefaultPosition = false;
constexpr bool kDefaultMailMSG = false;
constexpr bool kDefaultTestMode = false;
constexpr int32_t kDefaultTestModeValue = 123;
constexpr int32_t kDefaultLeft = 500;
constexpr int32_t kDefaultTop = 300;
constexpr std::string_view kDefaultFolda = "Default";
// Same text as kBuiltInLanguage, so a main file without "Language" gives the built-in captions
// unless an "English.ini" exists.
constexpr std::string_view kDefaultLanguage = "English";
constexpr bool kDefaultNotify = true;
constexpr bool kDefaultKeyring = false;

IniFile AccountFile(const fs::path& programFolder) {
    // Opened with FileAccess::Private, unlike MainFile, since this file holds "Pass".
    return IniFile(AccountFilePath(programFolder), FileAccess::Private);
}

IniFile MainFile(const fs::path& programFolder) {
    return IniFile(MainFilePath(programFolder));
}

// The accounts file, and whether its passwords may be used.
IniDocument LoadAccounts(const fs::path& programFolder, bool& passwordsUsable) {
    FilePrivacy privacy = FilePrivacy::Private;
    IniDocument ini = AccountFile(programFolder).LoadSecrets(privacy);
    // privacy starts as Private, so the passwords count as usable unless LoadSecrets reports
    // Exposed.
    passwordsUsable = privacy != FilePrivacy::Exposed;
    return ini;
}

void ReadWatcherAccounts(const IniDocument& ini, WatcherSettings& state) {
    // Sections run from "Account0" up to one less than kAccountSlotCount, named by AccountSection.
    for (int n = 0; n < kAccountSlotCount; ++n) {
        const std::string section = AccountSection(n);
        AccountSlot& slot = state.Accounts[static_cast<size_t>(n)];
        if (!ini.ReadBool(section, "Check", false)) {
            // An unused slot is not polled; its port stays as it was.
            slot.Host.clear();
            slot.User.clear();
            slot.Password.clear();
            continue;
        }
        slot.Host = ini.ReadString(section, "Host", "");
        slot.User = ini.ReadString(section, "User", "");
        // A value that does not decode yields an empty password, not an error.
        slot.Password = LoadPassword(ini.ReadString(section, "Pass", ""));
        const AccountSecurity security{ReadSecurity(ini, section), ini.ReadString(section, "CertSha256", "")};
        AccountOptions options = ReadAccountOptions(ini, section);
        // The port default depends on protocol and security mode, so both are read before it; a
        // present "Port" key wins.
        slot.Port = ini.ReadInteger(section, "Port", MissingPortDefault(options.Protocol, security.Mode));
        // Security and Options change only for checked slots; a slot skipped above keeps what it
        // held.
        state.Security[static_cast<size_t>(n)] = security;
        state.Options[static_cast<size_t>(n)] = std::move(options);
    }
}

// Left, Top, Folda and Language are read only here; the dialog reader leaves them out.
void ReadWatcherOptions(const IniDocument& ini, WatcherSettings& state) {
    const std::string_view s = kConfigSection;
    state.AutoUpdate = ini.ReadBool(s, "AutoUpdate", kDefaultAutoUpdate);
    state.Interval = ini.ReadInteger(s, "Interval", kDefaultInterval);
    state.WaveFile = ini.ReadString(s, "WaveFile", "");
    state.PlaySound = ini.ReadBool(s, "PlaySound", kDefaultPlaySound);
    state.Object = ini.ReadInteger(s, "Object", kDefaultObject);
    state.MailApp = ini.ReadString(s, "MailApp", "");
    state.Alpha = ini.ReadInteger(s, "Alpha", kDefaultAlpha);
    state.TrayIcon = ini.ReadBool(s, "TrayIcon", kDefaultTrayIcon);
    state.TopMost = ini.ReadBool(s, "TopMost", kDefaultTopMost);
    state.Position = ini.ReadBool(s, "Position", kDefaultPosition);
    state.MailMSG = ini.ReadBool(s, "MailMSG", kDefaultMailMSG);
    state.TestMode = ini.ReadBool(s, "TestMode", kDefaultTestMode);
    state.TestModeValue = ini.ReadInteger(s, "TestModeValue", kDefaultTestModeValue);
    state.Left = ini.ReadInteger(s, "Left", kDefaultLeft);
    state.Top = ini.ReadInteger(s, "Top", kDefaultTop);
    state.Folda = ini.ReadString(s, "Folda", kDefaultFolda);
    state.Language = ini.ReadString(s, "Language", kDefaultLanguage);
    state.Notify = ini.ReadBool(s, "Notify", kDefaultNotify);
    state.Keyring = ini.ReadBool(s, "Keyring", kDefaultKeyring);
}

// The dialog's number fields, converted in the order they are written.
struct DialogNumbers {
    // One port per slot, so index n matches Accounts[n] and the section "Account<n>".
    std::array<int32_t, kAccountSlotCount> Ports{};
    int32_t Interval = 0;
    int32_t Object = 0;
    int32_t TestModeValue = 0;
};

DialogNumbers ConvertDialogNumbers(const DialogSettings& settings) {
    DialogNumbers numbers;
    // DialogTextToInteger throws IntegerConvertError on the first bad field, before anything is
    // written.
    for (size_t n = 0; n < numbers.Ports.size(); ++n) numbers.Ports[n] = DialogTextToInteger(settings.Accounts[n].Port);
    numbers.Interval = DialogTextToInteger(settings.Interval);
    numbers.Object = DialogTextToInteger(settings.Object);
    numbers.TestModeValue = DialogTextToInteger(settings.TestModeValue);
    return numbers;
}

void WriteDialogAccounts(IniFile& file, const DialogSettings& settings, const DialogNumbers& numbers,
                         const KeyringSavePlan& plan) {
    // Every slot is written, checked or not, so an unchecked row keeps its host, user and port in
    // the file.
    for (int n = 0; n < kAccountSlotCount; ++n) {
        const std::string section = AccountSection(n);
        const DialogAccountRow& row = settings.Accounts[static_cast<size_t>(n)];
        file.WriteBool(section, "Check", row.Check);
        file.WriteString(section, "Host", row.Host);
        file.WriteString(section, "User", row.User);
        const std::string& password = plan.Passwords[static_cast<size_t>(n)];
        const std::string& kept = settings.KeptPass[static_cast<size_t>(n)];
        // A non-empty KeptPass means the passwords were unusable when read, so the stored text
        // goes back unchanged and a password that could not be shown is not overwritten. Otherwise
        // the plan decides: the password is scrambled when the file keeps passwords, and "Pass" is
        // left empty when it does not.
        if (!kept.empty())
            file.WriteString(section, "Pass", kept);
        else
            file.WriteString(section, "Pass", plan.FileKeepsPasswords ? StorePassword(password) : std::string());
        file.WriteInteger(section, "Port", numbers.Ports[static_cast<size_t>(n)]);
        const AccountSecurity& security = settings.Security[static_cast<size_t>(n)];
        // Mode is written as a number, and ReadSecurity maps it back.
        file.WriteInteger(section, "Security", security.Mode);
        // A pin removed in the dialog is emptied, which reads as no pin; a
        // slot that never had one gets no key.
        if (!security.CertSha256.empty() || file.ValueExists(section, "CertSha256"))
            file.WriteString(section, "CertSha256", security.CertSha256);
        WriteAccountOptions(file, section, settings.Options[static_cast<size_t>(n)]);
    }
}

}  // namespace

int32_t ReadSecurity(const IniDocument& ini, std::string_view section) {
    // A sentinel no file can hold (values are trimmed) tells a missing key.
    const std::string value = ini.ReadString(section, "Security", " missing");
    if (value == " missing" || value == "0") return 0;
    if (value == "1") return 1;
    // Any other text counts as 2, for example "2" or "abc"; only a missing key, "0" and "1" map to
    // anything else.
    return 2;
}

fs::path AccountFilePath(const fs::path& programFolder) {
    return programFolder / kAccountFileName;
}

fs::path MainFilePath(const fs::path& programFolder) {
    return programFolder / kMainFileName;
}

std::string AccountSection(int slot) {
    // Slot 0 gives "Account0".
    return "Account" + std::to_string(slot);
}

void RemoveStaleSettingsCopies(const fs::path& programFolder) {
    // Both files are handled the same way, the accounts file first.
    RemoveStaleReplacements(AccountFilePath(programFolder));
    RemoveStaleReplacements(MainFilePath(programFolder));
}

void ReadWatcherSettings(const fs::path& programFolder, WatcherSettings& state) {
    bool passwordsUsable = true;
    ReadWatcherAccounts(LoadAccounts(programFolder, passwordsUsable), state);
    // Cleared on every read, so the message lasts only while the file still reads as exposed.
    state.AccountsFault.clear();
    if (!passwordsUsable) {
        state.AccountsFault = kExposedAccountFileError;
        // Every slot is cleared, checked or not, after the decoding above has run.
        for (AccountSlot& slot : state.Accounts) slot.Password.clear();
    }
    ReadWatcherOptions(MainFile(programFolder).Load(), state);
}

DialogSettings ReadDialogSettings(const fs::path& programFolder) {
    DialogSettings settings;
    bool passwordsUsable = true;
    const IniDocument accounts = LoadAccounts(programFolder, passwordsUsable);
    for (int n = 0; n < kAccountSlotCount; ++n) {
        const std::string section = AccountSection(n);
        DialogAccountRow& row = settings.Accounts[static_cast<size_t>(n)];
        // Unlike the watcher reader, this one reads unchecked slots in full so the dialog can show
        // them.
        row.Check = accounts.ReadBool(section, "Check", false);
        row.Host = accounts.ReadString(section, "Host", "");
        row.User = accounts.ReadString(section, "User", "");
        const std::string stored = accounts.ReadString(section, "Pass", "");
        // When passwords are unusable, Password stays empty and the stored text is kept for
        // WriteDialogAccounts to write back.
        if (passwordsUsable)
            row.Password = LoadPassword(stored);
        else
            settings.KeptPass[static_cast<size_t>(n)] = stored;
        AccountSecurity& security = settings.Security[static_cast<size_t>(n)];
        security = {ReadSecurity(accounts, section), accounts.ReadString(section, "CertSha256", "")};
        AccountOptions& options = settings.Options[static_cast<size_t>(n)];
        options = ReadAccountOptions(accounts, section);
        const int32_t port =
            accounts.ReadInteger(section, "Port", MissingPortDefault(options.Protocol, security.Mode));
        // Ports and the other numbers become text for the dialog's fields; DialogTextToInteger
        // turns them back on save.
        row.Port = std::to_string(port);
    }
    const IniDocument ini = MainFile(programFolder).Load();
    const std::string_view s = kConfigSection;
    settings.AutoUpdate = ini.ReadBool(s, "AutoUpdate", kDefaultAutoUpdate);
    settings.Interval = std::to_string(ini.ReadInteger(s, "Interval", kDefaultInterval));
    settings.PlaySound = ini.ReadBool(s, "PlaySound", kDefaultPlaySound);
    settings.WaveFile = ini.ReadString(s, "WaveFile", "");
    settings.Object = std::to_string(ini.ReadInteger(s, "Object", kDefaultObject));
    settings.MailApp = ini.ReadString(s, "MailApp", "");
    settings.Alpha = ini.ReadInteger(s, "Alpha", kDefaultAlpha);
    settings.TrayIcon = ini.ReadBool(s, "TrayIcon", kDefaultTrayIcon);
    settings.TopMost = ini.ReadBool(s, "TopMost", kDefaultTopMost);
    settings.Position = ini.ReadBool(s, "Position", kDefaultPosition);
    settings.MailMSG = ini.ReadBool(s, "MailMSG", kDefaultMailMSG);
    settings.TestMode = ini.ReadBool(s, "TestMode", kDefaultTestMode);
    settings.TestModeValue = std::to_string(ini.ReadInteger(s, "TestModeValue", kDefaultTestModeValue));
    settings.Notify = ini.ReadBool(s, "Notify", kDefaultNotify);
    // Autostart has no shared constant, since only this reader and the writer use it.
    settings.Autostart = ini.ReadBool(s, "Autostart", false);
    settings.Keyring = ini.ReadBool(s, "Keyring", kDefaultKeyring);
    return settings;
}

namespace {

std::string NotAnIntegerMessage(std::string_view text) {
    std::string message = "'";
    message += text;
    // For "12x" the message is "'12x' is not a valid integer value".
    message += "' is not a valid integer value";
    return message;
}

}  // namespace

IntegerConvertError::IntegerConvertError(std::string_view text) : std::runtime_error(NotAnIntegerMessage(text)) {}

int32_t DialogTextToInteger(std::string_view text) {
    // Whole decimal numbers only: optional leading blanks and a sign, then
    // digits, within 32 bits.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    // The sign is noted before it is skipped; the leading blanks skipped above are spaces only,
    // not tabs.
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    // Empty text, only spaces, or a lone sign throw here.
    if (i == text.size()) throw IntegerConvertError(text);
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        // Any other character throws, trailing spaces included.
        if (text[i] < '0' || text[i] > '9') throw IntegerConvertError(text);
        value = value * 10 + (text[i] - '0');
        // The bound is checked after each digit, so the int64 never overflows. The negative bound
        // is one larger, so "-2147483648" converts and "2147483648" throws.
        if (value > (negative ? 2147483648LL : 2147483647LL)) throw IntegerConvertError(text);
    }
    // Negating in 64 bits first keeps the minimum value representable before the cast.
    return static_cast<int32_t>(negative ? -value : value);
}

void WriteDialogSettings(const fs::path& programFolder, const DialogSettings& settings,
                         std::string_view skinFolderName, std::string_view languageName,
                         TPasswordKeyring* keyring) {
    // A field that does not convert must not leave half a save behind, in
    // the files or in the keyring.
    const DialogNumbers numbers = ConvertDialogNumbers(settings);
    IniFile ini = MainFile(programFolder);
    const std::string_view s = kConfigSection;
    // Read before the main file is rewritten, because the previous "Keyring" setting decides how
    // passwords move.
    const bool keyringWasOn = ini.ReadBool(s, "Keyring", kDefaultKeyring);
    // If this throws, nothing has been written yet.
    const KeyringSavePlan plan = BeginKeyringSave(settings, keyringWasOn, keyring);
    bool tokensUsable = true;
    // The accounts file as it is before this save, read for the token plan.
    const IniDocument before = LoadAccounts(programFolder, tokensUsable);
    const TokenSavePlan tokens = BeginTokenSave(before, tokensUsable, settings, keyringWasOn, keyring);

    IniFile accounts = AccountFile(programFolder);
    // The account rows use the numbers converted at the top.
    WriteDialogAccounts(accounts, settings, numbers, plan);
    // Token values go into the same accounts file, after the account rows.
    WriteTokenSave(accounts, tokens);

    ini.WriteBool(s, "AutoUpdate", settings.AutoUpdate);
    ini.WriteInteger(s, "Interval", numbers.Interval);
    ini.WriteBool(s, "PlaySound", settings.PlaySound);
    ini.WriteString(s, "WaveFile", settings.WaveFile);
    ini.WriteInteger(s, "Object", numbers.Object);
    ini.WriteString(s, "MailApp", settings.MailApp);
    ini.WriteInteger(s, "Alpha", settings.Alpha);
    ini.WriteBool(s, "TrayIcon", settings.TrayIcon);
    ini.WriteBool(s, "TopMost", settings.TopMost);
    ini.WriteBool(s, "Position", settings.Position);
    ini.WriteBool(s, "MailMSG", settings.MailMSG);
    ini.WriteBool(s, "TestMode", settings.TestMode);
    ini.WriteInteger(s, "TestModeValue", numbers.TestModeValue);
    // The skin and language names come from the caller, not from settings.
    ini.WriteString(s, "Folda", skinFolderName);
    ini.WriteString(s, "Language", languageName);
    ini.WriteBool(s, "Notify", settings.Notify);
    ini.WriteBool(s, "Autostart", settings.Autostart);
    ini.WriteBool(s, "Keyring", settings.Keyring);
    // Finished only after every write to both files.
    FinishKeyringSave(accounts, plan, keyring);
    FinishTokenSave(accounts, tokens, keyring);
}

void WriteWindowPosition(const fs::path& programFolder, int32_t left, int32_t top) {
    // Only Left and Top are written; WriteDialogSettings never writes them, so the two writers do
    // not overlap.
    IniFile ini = MainFile(programFolder);
    ini.WriteInteger(kConfigSection, "Left", left);
    ini.WriteInteger(kConfigSection, "Top", top);
}

}  // namespace moltbell
