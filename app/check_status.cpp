/*
 * Renders a check's status either as JSON or as terminal text, both read from one TCheckStatus.
 * JSON strings pass through JsonString, which first forces valid UTF-8 with Utf8Only and then
 * escapes quotes, backslashes and every terminal control. In the text form, each field passes
 * through Printable and the finished text through Utf8Only. A status without Count gives "No check
 * yet." in text and nulls for the count and error total in JSON. Times are written in UTC as ISO
 * 8601.
 */
#include "app/check_status.h"

#include <cstdio>

#include "text/utf8.h"

namespace moltbell {

namespace {

// Valid UTF-8 as it is; each byte that starts no valid sequence becomes U+FFFD.
std::string Utf8Only(const std::string& text) {
    if (IsValidUtf8(text)) return text;
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t take = 1;
        // Takes the shortest valid sequence from 1 to 4 bytes. For "A\xC3" at the end of the text,
        // 'A' passes at length 1. At \xC3, length 1 is invalid and length 2 runs past the end, so
        // take stays 0.
        for (size_t length = 1; length <= 4 && i + length <= text.size(); ++length) {
            if (IsValidUtf8(std::string_view(text).substr(i, length))) {
                take = length;
                break;
            }
            take = 0;
        }
        // No prefix was valid, so exactly one byte is replaced and the scan resumes at the next
        // one. A broken lead byte therefore never swallows the valid bytes after it.
        if (take == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, take);
            i += take;
        }
    }
    return out;
}

// A field of the text status as a terminal may show it: no control
// characters, no bidirectional controls.
std::string Printable(const std::string& field) {
    std::string text = field;
    BlankControls(text, ControlSet::Terminal);
    return text;
}

// An absent value is written as JSON null; otherwise `write` appends the value to `out` itself,
// through its captured reference.
template <typename T, typename Write>
void Nullable(std::string& out, const std::optional<T>& value, Write write) {
    if (value)
        write(*value);
    else
        out += "null";
}

}  // namespace

std::string IsoUtcTime(std::time_t time) {
    std::tm utc{};
    // gmtime_r fills the caller's struct, so concurrent callers do not share a buffer; the
    // 20-character result fits in 32 bytes.
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string JsonString(const std::string& text) {
    const std::string utf8 = Utf8Only(text);
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Every control as an escape, so that a reader that prints a
                // value as it is gets no terminal command: C0, DEL, C1 and
                // the bidirectional controls.
                if (const size_t length = ControlLengthAt(utf8, i, ControlSet::Terminal); length > 0) {
                    unsigned code = c;
                    if (length == 2)
                        code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
                    // Three-byte bidirectional controls are decoded. E2 80 AE gives (0x2 << 12) |
                    // (0x00 << 6) | 0x2E = 0x202E.
                    if (length == 3)
                        code = ((c & 0x0Fu) << 12) |
                               ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                               (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", code);
                    out += escape;
                    // Skips the continuation bytes already folded into the escape; the loop's ++i
                    // covers the lead byte.
                    i += length - 1;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Null until a check has set Count, so "errors" stays null alongside "count" before the first
// check. After a check, an account counts as failed when it has an Error, whatever its Count.
std::optional<int32_t> FailedAccounts(const TCheckStatus& status) {
    if (!status.Count) return std::nullopt;
    int32_t failed = 0;
    for (const TStatusAccount& account : status.Accounts)
        if (account.Error) ++failed;
    return failed;
}

std::string StatusJson(const TCheckStatus& status) {
    // "running" is always true, since any status produced here comes from the running program.
    std::string out = "{\"running\": true, \"count\": ";
    Nullable(out, status.Count, [&](int32_t n) { out += std::to_string(n); });
    out += ", \"errors\": ";
    Nullable(out, FailedAccounts(status), [&](int32_t n) { out += std::to_string(n); });
    out += ", \"checked\": ";
    Nullable(out, status.Checked, [&](std::time_t t) { out += JsonString(IsoUtcTime(t)); });
    out += ", \"accounts\": [";
    for (size_t a = 0; a < status.Accounts.size(); ++a) {
        const TStatusAccount& account = status.Accounts[a];
        if (a > 0) out += ", ";
        out += std::string("{\"protocol\": ") + (account.Imap ? "\"imap\"" : "\"pop3\"") +
               ", \"auth\": " + (account.OAuth2 ? "\"oauth2\"" : "\"password\"") +
               ", \"host\": " + JsonString(account.Host) + ", \"user\": " + JsonString(account.User) +
               ", \"port\": " + std::to_string(account.Port) + ", \"count\": ";
        Nullable(out, account.Count, [&](int32_t n) { out += std::to_string(n); });
        out += ", \"error\": ";
        Nullable(out, account.Error, [&](const std::string& e) { out += JsonString(e); });
        out += ", \"messages\": [";
        for (size_t m = 0; m < account.Messages.size(); ++m) {
            if (m > 0) out += ", ";
            out += "{\"from\": " + JsonString(account.Messages[m].From) +
                   ", \"subject\": " + JsonString(account.Messages[m].Subject) + "}";
        }
        out += "]";
        // Only IMAP accounts carry the "folders" key; POP3 entries omit it entirely rather than
        // giving an empty array.
        if (account.Imap) {
            out += ", \"folders\": [";
            for (size_t f = 0; f < account.Folders.size(); ++f) {
                const TStatusFolder& folder = account.Folders[f];
                if (f > 0) out += ", ";
                out += "{\"name\": " + JsonString(folder.Name) +
                       ", \"unseen\": " + std::to_string(folder.Unseen) +
                       ", \"total\": " + std::to_string(folder.Total) + ", \"error\": ";
                Nullable(out, folder.Error, [&](const std::string& e) { out += JsonString(e); });
                out += "}";
            }
            out += "]";
        }
        out += "}";
    }
    return out + "]}\n";
}

std::string StatusText(const TCheckStatus& status) {
    if (!status.Count) return "No check yet.\n";
    std::string out = std::to_string(*status.Count) + (*status.Count == 1 ? " message" : " messages");
    if (status.Checked) out += ", checked " + IsoUtcTime(*status.Checked);
    out += "\n";
    for (const TStatusAccount& account : status.Accounts) {
        out += Printable(account.User) + "@" + Printable(account.Host) + ":" + std::to_string(account.Port) +
               ": ";
        // An account without a Count is shown as an error, with empty text when no Error is set.
        out += account.Count ? std::to_string(*account.Count)
                             : "error: " + Printable(account.Error.value_or(""));
        out += "\n";
        for (const TStatusFolder& folder : account.Folders) {
            out += "  [" + Printable(folder.Name) + "] ";
            out += folder.Error
                       ? "error: " + Printable(*folder.Error)
                       : std::to_string(folder.Unseen) + " unseen of " + std::to_string(folder.Total);
            out += "\n";
        }
        for (const TStatusMessage& message : account.Messages)
            out += "  " + Printable(message.From) + ": " + Printable(message.Subject) + "\n";
    }
    // The assembled text is passed through Utf8Only once more, so any byte that starts no valid
    // sequence becomes U+FFFD before the terminal sees it.
    return Utf8Only(out);
}

}  // namespace moltbell
