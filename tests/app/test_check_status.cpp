// The status that `moltbell --status` prints, as text for a terminal and as
// JSON: whatever a server, a certificate or a message put into a field, no
// control character reaches the terminal.

#include <gtest/gtest.h>

#include <string>

#include "app/check_status.h"

namespace moltbell {
namespace {

// One row of the table: the raw field value, what the text status must show for it, and the JSON
// literal it must become. `what` names the row in failure messages.
struct Nasty {
    const char* what;
    std::string input;
    std::string text;  // the field in the text status
    std::string json;  // the field's JSON string literal
};

// Long enough that the controls sit past the first sixteen bytes too.
const std::string kPad = "0123456789abcdef-";

const Nasty kNasty[] = {
    {"plain", "Caf\xC3\xA9 \xE2\x82\xAC 5", "Caf\xC3\xA9 \xE2\x82\xAC 5", "\"Caf\xC3\xA9 \xE2\x82\xAC 5\""},
    {"ESC sequences", "a\x1b[31mb\x1b]0;title\x07", "a [31mb ]0;title ", "\"a\\u001b[31mb\\u001b]0;title\\u0007\""},
    {"line ends and tab", "a\r\nb\tc", "a  b c", "\"a\\r\\nb\\tc\""},
    {"NUL and DEL", std::string("a\0b\x7f", 4), "a b ", "\"a\\u0000b\\u007f\""},
    {"C1: CSI, NEL, the first and the last", "\xC2\x9B" "31m\xC2\x85\xC2\x80\xC2\x9F", " 31m   ",
     "\"\\u009b31m\\u0085\\u0080\\u009f\""},
    {"no-break space is no C1", "a\xC2\xA0" "b", "a\xC2\xA0" "b", "\"a\xC2\xA0" "b\""},
    {"bidi embeddings and overrides", "\xE2\x80\xAA" "a\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE" "b",
     " a    b", "\"\\u202aa\\u202b\\u202c\\u202d\\u202eb\""},
    {"bidi isolates", "\xE2\x81\xA6" "a\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", " a   ",
     "\"\\u2066a\\u2067\\u2068\\u2069\""},
    {"neighbours of the bidi ranges stay", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
     "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\""},
    {"controls past sixteen bytes", kPad + "\x1b[2J" + kPad + "\xE2\x80\xAE" + kPad + "\xC2\x9B",
     kPad + " [2J" + kPad + " " + kPad + " ", "\"" + kPad + "\\u001b[2J" + kPad + "\\u202e" + kPad + "\\u009b\""},
    {"not UTF-8: raw C1 bytes", "caf\xE9 \x9B" "31m\x85", "caf\xEF\xBF\xBD  31m ",
     "\"caf\xEF\xBF\xBD \xEF\xBF\xBD" "31m\xEF\xBF\xBD\""},
    {"not UTF-8 with a bidi control inside", "\xFF\xE2\x80\xAE\x1b", "\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD ",
     "\"\xEF\xBF\xBD\\u202e\\u001b\""},
};

// Puts the one value into every string field that either output prints: the failed account's host,
// user and error, the answered account's sender and subject, one folder's name and another
// folder's error. Checked is 0, which both outputs print as 1970-01-01T00:00:00Z.
TCheckStatus StatusWithEveryField(const std::string& value) {
    TCheckStatus status;
    status.Count = 1;
    status.Checked = 0;
    TStatusAccount failed;
    failed.Host = value;
    failed.User = value;
    failed.Port = 110;
    failed.Error = value;
    failed.OAuth2 = true;
    TStatusAccount answered;
    answered.Host = "h";
    answered.User = "u";
    answered.Port = 995;
    answered.Count = 1;
    answered.Messages.push_back({value, value});
    // An IMAP account's folders: a name as written, a folder's own error.
    answered.Imap = true;
    // Each folder is name, unseen, total and error, as the expected outputs show. The first prints
    // "1 unseen of 7"; the second, named Lists, prints only its error.
    answered.Folders = {{value, 1, 7, std::nullopt}, {"Lists", 0, 0, value}};
    status.Accounts = {failed, answered};
    return status;
}

// The expected text is a header line, then one line per account as user@host:port with its error
// or its count, then folders and messages indented by two spaces. The OAuth2 and Imap flags appear
// only in the JSON.
TEST(CheckStatus, TextBlanksControlsInEveryField) {
    for (const Nasty& c : kNasty) {
        const std::string& v = c.text;
        EXPECT_EQ(StatusText(StatusWithEveryField(c.input)),
                  "1 message, checked 1970-01-01T00:00:00Z\n" + v + "@" + v + ":110: error: " + v +
                      "\nu@h:995: 1\n  [" + v + "] 1 unseen of 7\n  [Lists] error: " + v + "\n  " + v + ": " + v +
                      "\n")
            << c.what;
    }
}

// JsonString is checked alone first, so an escaping fault is reported on its own before the whole
// document is compared. In the expected document the failed account has a null count and an empty
// message list, and only the IMAP account has a "folders" key.
TEST(CheckStatus, JsonEscapesControlsInEveryField) {
    for (const Nasty& c : kNasty) {
        EXPECT_EQ(JsonString(c.input), c.json) << c.what;
        const std::string& v = c.json;
        EXPECT_EQ(StatusJson(StatusWithEveryField(c.input)),
                  "{\"running\": true, \"count\": 1, \"errors\": 1, \"checked\": \"1970-01-01T00:00:00Z\", "
                  "\"accounts\": [{\"protocol\": \"pop3\", \"auth\": \"oauth2\", \"host\": " +
                      v + ", \"user\": " + v + ", \"port\": 110, \"count\": null, \"error\": " + v +
                      ", \"messages\": []}, {\"protocol\": \"imap\", \"auth\": \"password\", \"host\": \"h\", "
                      "\"user\": \"u\", "
                      "\"port\": 995, \"count\": 1, \"error\": null, \"messages\": [{\"from\": " +
                      v + ", \"subject\": " + v + "}], \"folders\": [{\"name\": " + v +
                      ", \"unseen\": 1, \"total\": 7, \"error\": null}, {\"name\": \"Lists\", \"unseen\": 0, "
                      "\"total\": 0, \"error\": " + v + "}]}]}\n")
            << c.what;
    }
}

// "count" is the total of the accounts that answered; "errors" says how many
// did not, so that a check where every account failed is no empty mailbox.
TEST(CheckStatus, JsonCountsTheFailedAccounts) {
    // Builds a POP3 password account. A case leaves the count or the error empty to mark the
    // account as failed or as answered.
    auto account = [](std::optional<int32_t> count, std::optional<std::string> error) {
        TStatusAccount a;
        a.Host = "h";
        a.User = "u";
        a.Port = 110;
        a.Count = count;
        a.Error = error;
        return a;
    };
    // A status with nothing set prints count, errors and checked as null. The "no account" case
    // below sets Count to 0 and sets Checked, and prints 0, so an unset value and zero stay apart.
    const std::string none =
        "{\"running\": true, \"count\": null, \"errors\": null, \"checked\": null, \"accounts\": []}\n";
    EXPECT_EQ(StatusJson(TCheckStatus{}), none);
    struct Case {
        const char* what;
        int32_t total;
        std::vector<TStatusAccount> accounts;
        const char* head;
    } cases[] = {
        {"no account", 0, {}, "{\"running\": true, \"count\": 0, \"errors\": 0, "},
        {"every account failed",
         0,
         {account({}, "Login Error"), account({}, "Connection Error")},
         "{\"running\": true, \"count\": 0, \"errors\": 2, "},
        {"one of two failed",
         3,
         {account(3, {}), account({}, "Timed out")},
         "{\"running\": true, \"count\": 3, \"errors\": 1, "},
        {"none failed",
         0,
         {account(0, {}), account(0, {})},
         "{\"running\": true, \"count\": 0, \"errors\": 0, "},
    };
    // Only the head of the output is compared. Count is printed as the case sets it, and "errors"
    // is the number of accounts that carry an error. So "every account failed" prints a count of 0
    // with errors 2.
    for (const Case& c : cases) {
        TCheckStatus status;
        status.Count = c.total;
        status.Checked = 0;
        status.Accounts = c.accounts;
        EXPECT_TRUE(StatusJson(status).starts_with(c.head)) << c.what << ": " << StatusJson(status);
    }
}

}  // namespace
}  // namespace moltbell
