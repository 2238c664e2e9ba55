#pragma once

// The last check as `moltbell --status` reports it: the total, when it ran,
// and every polled account with its count or its error and its messages.
// All text here is display text (UTF-8), as the menu would show it before
// shortening.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

struct TStatusMessage {
    std::string From;     // the display name, else the address
    std::string Subject;  // the whole subject
};

// An IMAP account's folder.
struct TStatusFolder {
    std::string Name;  // exactly as written in "Folders"
    int32_t Unseen = 0;
    int32_t Total = 0;
    std::optional<std::string> Error;
};

struct TStatusAccount {
    bool Imap = false;
    bool OAuth2 = false;  // signs in with OAuth2 rather than a password
    std::string Host;
    std::string User;
    int32_t Port = 0;
    std::optional<int32_t> Count;          // none when the account failed
    std::optional<std::string> Error;      // the English error text
    std::vector<TStatusMessage> Messages;  // in message order
    std::vector<TStatusFolder> Folders;    // IMAP only
};

struct TCheckStatus {
    std::optional<int32_t> Count;  // the total shown; none before the first check
    std::optional<std::time_t> Checked;
    std::vector<TStatusAccount> Accounts;  // the polled slots, in slot order
};

// The accounts of the check that failed; none before the first check.
std::optional<int32_t> FailedAccounts(const TCheckStatus& status);

// One JSON object, as the running widget gives it: "running" (true),
// "count" (the total of the accounts that answered), "errors" (the number of
// accounts that failed: a count of 0 with errors is no "no mail"), "checked"
// (UTC, ISO 8601 ending in "Z"), "accounts" with "protocol" ("pop3" or
// "imap"), "auth" ("password" or "oauth2"), "host", "user", "port", "count", "error", "messages" (each "from"
// and "subject") and for IMAP "folders" (each "name", "unseen", "total" and
// "error"); absent values are null. Ends with a line end.
std::string StatusJson(const TCheckStatus& status);

// What `--status --json` prints when no widget answers.
inline constexpr std::string_view kNotRunningJson = "{\"running\": false}\n";

// The same for a person: a summary line, then one line per account and an
// indented line per message. Every field is shown with its control
// characters as blanks (text/utf8.h, ControlSet::Terminal), so that nothing a
// server or a message put there can command the terminal.
std::string StatusText(const TCheckStatus& status);

// "2026-12-13T06:20:00Z".
std::string IsoUtcTime(std::time_t time);

// The JSON string literal of UTF-8 text, quotes included; bytes that are not
// UTF-8 become U+FFFD so that the output always parses, and the controls of
// ControlSet::Terminal (C0, DEL, C1, the bidirectional controls) are written
// as \u escapes.
std::string JsonString(const std::string& text);

}  // namespace moltbell
