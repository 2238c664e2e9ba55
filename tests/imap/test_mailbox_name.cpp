// Mailbox names between the user's UTF-8 and the server's wire form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/mailbox_name.h"

namespace moltbell {
namespace {

TEST(MailboxName, EncodesAndDecodesModifiedUtf7) {
    struct Case {
        std::string utf8;
        std::string utf7;
    };
    // Each pair must convert both ways: a run of non-ASCII characters becomes one &...- segment, a
    // literal '&' becomes "&-", and an '&' between two runs splits them into separate segments.
    const std::vector<Case> cases = {
        {"INBOX", "INBOX"},
        {"Entwürfe", "Entw&APw-rfe"},
        {"日本語", "&ZeVnLIqe-"},
        {"&", "&-"},
        {"ä&", "&AOQ-&-"},
        {"ä&ö", "&AOQ-&-&APY-"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"Brouillons é", "Brouillons &AOk-"},
        {"äöü", "&AOQA9gD8-"},
        {"😀 mail", "&2D3eAA- mail"},  // a surrogate pair
        {"a\tb", "a&AAk-b"},          // a control character goes encoded
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        // Encoding then decoding the same row proves the mapping is exact in both directions.
        EXPECT_EQ(EncodeMailboxUtf7(c.utf8), c.utf7);
        EXPECT_EQ(DecodeMailboxUtf7(c.utf7), c.utf8);
    }
}

TEST(MailboxName, RefusesWhatIsNotWellFormed) {
    // The lone byte \xFC is not valid UTF-8, so encoding refuses the name rather than guess a
    // charset.
    EXPECT_FALSE(EncodeMailboxUtf7("Entw\xFCrfe"));  // Latin-1, not UTF-8
    // Each form is refused on decode, among them an unterminated segment, raw 8-bit bytes, and two
    // segments written back to back where the encoder writes a single one.
    for (const char* bad : {"&ZeVnLIqe", "Entw\xC3\xBCrfe", "&AGE-", "&2D0-", "&3gA-", "&ZeV=-", "&AOR-",
                            "&A-", "&AOQ-&APY-"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodeMailboxUtf7(bad));
    }
}

TEST(MailboxName, ConvertsTheHierarchyAndQuotes) {
    // '/' in the user's name becomes the server's delimiter, delimiter 0 replaces nothing, and a
    // first component reading inbox in any case becomes INBOX, while Inboxes stays as it is.
    EXPECT_EQ(ToServerHierarchy("Work/2026/Q1", '.'), "Work.2026.Q1");
    EXPECT_EQ(ToServerHierarchy("Work/2026", '/'), "Work/2026");
    EXPECT_EQ(ToServerHierarchy("Work/2026", 0), "Work/2026");
    EXPECT_EQ(ToServerHierarchy("inbox", '.'), "INBOX");
    EXPECT_EQ(ToServerHierarchy("Inbox/Sub", '.'), "INBOX.Sub");
    EXPECT_EQ(ToServerHierarchy("Inboxes", '.'), "Inboxes");

    // The wire name applies the hierarchy, then modified UTF-7 unless UTF-8 is accepted; an empty
    // name or bytes that are not UTF-8 give no name.
    EXPECT_EQ(MailboxWireName("Archiv/Entwürfe", '.', false), "Archiv.Entw&APw-rfe");
    EXPECT_EQ(MailboxWireName("Archiv/Entwürfe", '.', true), "Archiv.Entwürfe");
    EXPECT_FALSE(MailboxWireName("", '.', false));
    EXPECT_FALSE(MailboxWireName("\xFF", '.', true));

    // An atom goes bare; a space, quote, backslash, '%' or empty string needs quotes with
    // backslash escapes; non-ASCII is quoted only when UTF-8 is allowed, otherwise sent as a
    // literal sized in bytes, "Entwürfe" being 9; CR or LF always force a literal.
    EXPECT_EQ(ImapAstring("INBOX"), "INBOX");
    EXPECT_EQ(ImapAstring("Entw&APw-rfe"), "Entw&APw-rfe");
    EXPECT_EQ(ImapAstring("Sent Items"), "\"Sent Items\"");
    EXPECT_EQ(ImapAstring(""), "\"\"");
    EXPECT_EQ(ImapAstring("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(ImapAstring("50%"), "\"50%\"");
    EXPECT_EQ(ImapAstring("Entwürfe", true), "\"Entwürfe\"");
    EXPECT_EQ(ImapAstring("Entwürfe", false), "{9}\r\nEntwürfe");
    EXPECT_EQ(ImapAstring("a\r\nb"), "{4}\r\na\r\nb");
    EXPECT_TRUE(NeedsLiteral("Entwürfe"));
    EXPECT_FALSE(NeedsLiteral("Entwürfe", true));
    EXPECT_TRUE(NeedsLiteral("a\nb", true));
}

}  // namespace
}  // namespace moltbell
