#pragma once

// The two settings files in the program folder, "Account.ini" (the eight
// POP3 accounts; it holds passwords, so only its owner may read it) and
// "Moltbell.ini" (section "Config": options, widget position, skin and
// language). Every function opens the file, does its work and closes it.
// Reads never fail and name a default for every key; writes throw
// IniWriteError ("Unable to write to <path>") when the file cannot be written.

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "settings/account_options.h"

namespace moltbell {

class IniDocument;
class TPasswordKeyring;

inline constexpr int kAccountSlotCount = 8;
inline constexpr int32_t kDefaultPort = 110;

inline constexpr std::string_view kAccountFileName = "Account.ini";
inline constexpr std::string_view kMainFileName = "Moltbell.ini";
inline constexpr std::string_view kConfigSection = "Config";

std::filesystem::path AccountFilePath(const std::filesystem::path& programFolder);
std::filesystem::path MainFilePath(const std::filesystem::path& programFolder);
// "Account" followed by the slot number, 0 to 7.
std::string AccountSection(int slot);

// Why the passwords of "Account.ini" are not used: the file is open to other
// users and belongs to another user. (A file of ours that is open to others
// is narrowed to owner-only before its passwords are read.)
inline constexpr std::string_view kExposedAccountFileError =
    "Account.ini can be read by other users and belongs to another user; its passwords are not used";

// Deletes the copies that settings saves cut short left in the program
// folder. Called at start-up, while the instance lock is held.
void RemoveStaleSettingsCopies(const std::filesystem::path& programFolder);

// The "Security" key of an account section: 0 (plain) when it is missing,
// 0 or 1 when it says exactly that, and 2 (TLS) for anything else, empty
// included, so that a damaged value never falls back to plain text.
int32_t ReadSecurity(const IniDocument& ini, std::string_view section);

// ---- What the watcher loads ----------------------------------------------

// One account slot of the watcher; the password is plain text.
struct AccountSlot {
    std::string Host;
    std::string User;
    std::string Password;
    int32_t Port = 0;
};

// How an account's connection is secured ("Security", "CertSha256").
struct AccountSecurity {
    int32_t Mode = 0;        // 0 plain, 1 STARTTLS, 2 TLS
    std::string CertSha256;  // the certificate trusted for this account, or empty
};

struct WatcherSettings {
    std::array<AccountSlot, kAccountSlotCount> Accounts;
    std::array<AccountSecurity, kAccountSlotCount> Security;
    // Protocol, IMAP folders, sign-in (account_options.h); read with the
    // slot's other keys, so only for a slot whose "Check" is on.
    std::array<AccountOptions, kAccountSlotCount> Options;
    bool AutoUpdate = false;
    int32_t Interval = 10;  // minutes
    std::string WaveFile;
    bool PlaySound = false;
    int32_t Object = 30;  // count from which the much-mail picture shows
    std::string MailApp;
    int32_t Alpha = 100;  // percent, as stored
    bool TrayIcon = true;
    bool TopMost = false;
    bool Position = false;  // position locked
    bool MailMSG = false;
    bool TestMode = false;
    int32_t TestModeValue = 123;
    int32_t Left = 500;
    int32_t Top = 300;
    std::string Folda = "Default";     // skin folder name
    std::string Language = "English";  // language name
    bool Notify = true;  // desktop notifications
    // Not empty when the passwords of "Account.ini" may not be used: every
    // checked account then fails with this text instead of being polled.
    std::string AccountsFault;
    bool Keyring = false;  // passwords in the desktop keyring, not in "Pass"
};

// Reads both files into `state` as the watcher's reload does: a slot whose
// "Check" is on gets its host, user, password (decoded) and port; any other
// slot gets an empty host, user and password and keeps its port. Every
// "Config" key is read, in the file format's order.
void ReadWatcherSettings(const std::filesystem::path& programFolder, WatcherSettings& state);

// ---- What the configuration dialog loads and saves ------------------------

// One row of the accounts page. Numbers are held as the edit boxes hold them.
struct DialogAccountRow {
    bool Check = false;
    std::string Host;
    std::string User;
    std::string Password;  // plain text
    std::string Port = "110";
};

// Keyring mode, for a row: the entry its password was read from (empty when
// there was none), and whether the keyring could not be read when the dialog
// opened, so that the password is unknown rather than empty.
struct DialogKeyringRow {
    std::string LoadedKey;
    bool PasswordUnread = false;
};

struct DialogSettings {
    std::array<DialogAccountRow, kAccountSlotCount> Accounts;
    // Written after each row's "Port"; CertSha256 only when set.
    std::array<AccountSecurity, kAccountSlotCount> Security;
    // Written after each row's security keys, each only when it is not its
    // default or is in the file already (account_options.h).
    std::array<AccountOptions, kAccountSlotCount> Options;
    bool AutoUpdate = false;
    std::string Interval = "10";
    bool PlaySound = false;
    std::string WaveFile;
    std::string Object = "30";
    std::string MailApp;
    int32_t Alpha = 100;  // read: as stored (not limited); written: the slider's position
    bool TrayIcon = true;
    bool TopMost = false;
    bool Position = false;
    bool MailMSG = false;
    bool TestMode = false;
    std::string TestModeValue = "123";
    bool Notify = true;
    bool Autostart = false;  // "Start with the desktop"
    bool Keyring = false;
    std::array<DialogKeyringRow, kAccountSlotCount> KeyringRows;
    // Each row's stored password that may not be used (another user's file,
    // open to others), in its stored form; not empty, it is written back
    // unchanged in place of the row's Password, whatever the keyring mode.
    std::array<std::string, kAccountSlotCount> KeptPass;
};

// Every key of "Account.ini" (passwords decoded; when the file's passwords
// may not be used, empty, and their stored forms in KeptPass), the first
// thirteen keys of "Config" and "Notify" and "Keyring"; numbers come back in
// decimal. In keyring mode the passwords are not in the file:
// ReadKeyringPasswords fills them in.
DialogSettings ReadDialogSettings(const std::filesystem::path& programFolder);

// A number field that is empty or not a whole decimal number in 32 bits:
// "'<text>' is not a valid integer value".
class IntegerConvertError : public std::runtime_error {
public:
    explicit IntegerConvertError(std::string_view text);
};

// The conversion of the dialog's number fields; throws IntegerConvertError.
int32_t DialogTextToInteger(std::string_view text);

// Writes every key of "Account.ini" (slots 0 to 7, keys "Check", "Host",
// "User", "Pass", "Port"; passwords stored as StorePassword makes them) and
// every "Config" key but "Left" and "Top", ending with "Folda", "Language",
// "Notify" and "Keyring". Every number field is converted before anything
// is written: one that does not convert (the first in the order of writing)
// throws IntegerConvertError and leaves both files and the keyring as they
// were.
//
// When "Keyring" is or becomes 1, `keyring` takes the passwords (see
// keyring_save.h for the order of the steps); the save stops with
// KeyringUnavailableError, before any file changes, when the keyring cannot
// take or give a password.
void WriteDialogSettings(const std::filesystem::path& programFolder, const DialogSettings& settings,
                         std::string_view skinFolderName, std::string_view languageName,
                         TPasswordKeyring* keyring = nullptr);

// ---- The widget's position ------------------------------------------------

// Writes "Left", then "Top".
void WriteWindowPosition(const std::filesystem::path& programFolder, int32_t left, int32_t top);

}  // namespace moltbell
