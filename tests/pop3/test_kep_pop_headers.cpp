// Header fields of a message and the final conversion to display text.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pop3/kep_pop.h"

namespace moltbell {
namespace {

const std::string kTesutoSjis = "\x83\x65\x83\x58\x83\x67";  // テスト in Shift_JIS
const std::string kTesutoJis = "\x1b$B%F%9%H\x1b(B";         // テスト in ISO-2022-JP
const std::string kKenmeiSjis = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x8c\x8f\x96\xbc";  // 日本語の件名

// What the retrieval does with a message's header lines.
std::unique_ptr<TKepMsg> Parse(TKepPOP& pop, const TStringList& lines) {
    auto msg = std::make_unique<TKepMsg>();
    msg->HeaderLines = lines;
    pop.ParseHeaders(*msg);
    pop.ConvertMessageText(*msg);
    return msg;
}

TEST(KepPOPHeaders, SubjectTable) {
    struct Case {
        const char* name;
        TStringList lines;
        std::string subject;
    } cases[] = {
        {"plain", {"Subject: Agenda"}, "Agenda"},
        {"ISO-2022-JP B word", {"Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?="}, kTesutoSjis},
        {"EUC-JP B word", {"Subject: =?EUC-JP?B?xvzL3LjspM6378y+?="}, kKenmeiSjis},
        {"Shift_JIS Q word", {"Subject: =?Shift_JIS?Q?=83e=83X=83g?="}, kTesutoSjis},
        {"raw ISO-2022-JP", {"Subject: " + kTesutoJis}, kTesutoSjis},
        {"raw ISO-2022-JP after text", {"Subject: Re: " + kTesutoJis}, "Re: " + kTesutoSjis},
        {"Latin-1 Q word", {"Subject: =?ISO-8859-1?Q?caf=E9?="}, "caf\xe9"},
        // Valid UTF-8 stays byte for byte: read as EUC-JP, the emoji's
        // four-byte sequence would be taken apart.
        {"UTF-8 word with emoji", {"Subject: =?UTF-8?B?SGkg8J+YgCDjg4bjgrnjg4g=?="},
         "Hi \xf0\x9f\x98\x80 \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"},
        {"raw UTF-8 with emoji", {"Subject: caf\xc3\xa9 \xf0\x9f\x8e\x89"}, "caf\xc3\xa9 \xf0\x9f\x8e\x89"},
        {"cut at the first semicolon", {"Subject: Re: a; b"}, "Re: a"},
        {"folded, pieces joined directly", {"Subject: Hello", " World"}, "HelloWorld"},
        {"folded encoded words", {"Subject: =?ISO-2022-JP?B?GyRCJUYbKEI=?=", "\t=?ISO-2022-JP?B?GyRCJTklSBsoQg==?="},
         kTesutoSjis},
        {"first of two subjects", {"Subject: one", "Subject: two"}, "one"},
        {"not after the header block", {"From: a", "", "Subject: body"}, ""},
        {"X-Subject does not match", {"X-Subject: no"}, ""},
    };
    TKepPOP pop;
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(pop, c.lines)->Subject, c.subject) << c.name;
    }
}

TEST(KepPOPHeaders, EveryFieldFromOneHeader) {
    TKepPOP pop;
    std::unique_ptr<TKepMsg> parsed = Parse(pop, {
                                 "Return-Path: <bounce@example.org>",
                                 "From: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= <t@example.org>",
                                 "Sender: Sam <sam@example.org>",
                                 "Message-ID: <id1@example.org>",
                                 "In-Reply-To: <id0@example.org>",
                                 "Reply-To: =?ISO-2022-JP?B?GyRCNUQ7dk8/GyhC?= <a@example.org>",
                                 "To: A <a>, B <b>",
                                 "Cc: John Smith <js@example.org>, (Eve) eve@example.org",
                                 "Date: Sun, 13 Dec 2026 01:00:00 +0000",
                                 "Subject: Hello",
                                 "Content-Type: text/plain; charset=iso-2022-jp",
                                 "Content-Transfer-Encoding: 7bit",
                             });
    const TKepMsg& msg = *parsed;
    EXPECT_EQ(msg.ReturnPath, "<bounce@example.org>");
    EXPECT_EQ(msg.From, kTesutoSjis + "<t@example.org>");
    EXPECT_EQ(msg.Sender, "\"Sam\" <sam@example.org>");
    EXPECT_EQ(msg.MessageID, "<id1@example.org>");
    EXPECT_EQ(msg.InReplyTo, "<id0@example.org>");
    EXPECT_EQ(msg.ReplyTo, "\x8b\x63\x8e\x96\x98\x5e<a@example.org>");  // 議事録
    EXPECT_EQ(msg.SendTo, "A<a>,B<b>");
    EXPECT_EQ(msg.CC, "\"John Smith\" <js@example.org>, \"Eve\" <eve@example.org>");
    EXPECT_EQ(msg.Date, "Sun, 13 Dec 2026 01:00:00 +0000");
    EXPECT_EQ(msg.Subject, "Hello");
    EXPECT_EQ(msg.ContentType, "TEXT/PLAIN");
    EXPECT_EQ(msg.TransferEncoding, "7BIT");
    // Fields no header fills keep their defaults.
    EXPECT_EQ(msg.CharSet, "ISO-8859-1");
    EXPECT_EQ(msg.Priority, prNormal);
    EXPECT_TRUE(msg.BCC.empty());
}

// Beside the Shift_JIS Subject field, the subject as the menu shows it.
TEST(KepPOPHeaders, DisplaySubjectBesideTheSubjectField) {
    TKepPOP pop;
    std::unique_ptr<TKepMsg> msg =
        Parse(pop, {"Subject: Meeting; =?UTF-8?B?8J+OiQ==?= =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", " agenda"});
    EXPECT_EQ(msg->Subject, "Meeting");
    EXPECT_EQ(msg->DisplaySubject, "Meeting; \xF0\x9F\x8E\x89\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 agenda");
    EXPECT_EQ(Parse(pop, {"From: a"})->DisplaySubject, "");
}

TEST(KepPOPHeaders, DefaultsAndTheFromStandIn) {
    TKepPOP pop;
    std::unique_ptr<TKepMsg> emptyMsg = Parse(pop, {});
    const TKepMsg& empty = *emptyMsg;
    EXPECT_EQ(empty.From, "");
    EXPECT_EQ(empty.Subject, "");
    EXPECT_EQ(empty.ContentType, "TEXT/PLAIN");
    EXPECT_EQ(empty.TransferEncoding, "7BIT");

    // No From header: the first line from its sixth character, at most 72.
    std::string first = "From sender@example.org Sun Dec 13 01:00:00 2026 " + std::string(80, 'z');
    EXPECT_EQ(Parse(pop, {first, "Subject: s"})->From, first.substr(5, 72));
    EXPECT_EQ(Parse(pop, {"X: 1"})->From, "");
    // Absent or empty address headers stay empty, not "" <>.
    std::unique_ptr<TKepMsg> noAddresses = Parse(pop, {"From: a@example.org", "Cc:", "Subject: s"});
    EXPECT_EQ(noAddresses->Sender, "");
    EXPECT_EQ(noAddresses->CC, "");
    EXPECT_EQ(Parse(pop, {"Content-Type: Multipart/Mixed; boundary=x"})->ContentType, "MULTIPART/MIXED");
}

TEST(KepPOPHeaders, SendToTable) {
    struct Case {
        std::string value, expected;
    } cases[] = {
        {"A <a>, B <b>", "A<a>,B<b>"},
        {"\"Yamada, Taro\" <t>", "Yamada,Taro<t>"},
        {"plain@example.org", "plain@example.org"},
        {"a\t<x>,\tb <y> ,c", "a<x>,b<y>,c"},            // blanks around items and before "<" go
        {"<only>, x <y>\x01, z", "<only>,x<y>,z"},         // control bytes at an item's end too
        // Without "<" a value is only converted, never decoded.
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?="},
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= <ab>", kTesutoSjis + "<ab>"},
        {kTesutoJis + " <j>", kTesutoSjis + "<j>"},
        {"", ""},
    };
    TKepPOP pop;
    for (const Case& c : cases) EXPECT_EQ(pop.DecodeSendTo(c.value), c.expected) << c.value;
    EXPECT_EQ(pop.DecodeAddressList("a <1>,  b <2> , c"), "a<1>,b<2>,c");
}

TEST(KepPOPHeaders, FinalPassOnBodyAndAttachmentNames) {
    TKepPOP pop;
    TKepMsg msg;
    // Trailing empty lines of the body stay.
    msg.Text = {"first " + kTesutoJis, "second", "", ""};
    msg.AttachedFiles.AddFile("\x95\x5c\x8e\x86");  // stored as ISO-2022-JP
    msg.AttachedFiles.AddFile("plain.txt");
    const std::string utf8Name = "\xd0\x9e\xe3\x82\xbd\xe8\xa1\xa8.txt";  // Оソ表.txt
    msg.AttachedFiles.AddFile(utf8Name);
    pop.ConvertMessageText(msg);
    EXPECT_EQ(msg.Text, (TStringList{"first " + kTesutoSjis, "second", "", ""}));
    EXPECT_EQ(msg.AttachedFiles.Items(0).FileName, "\x95\x5c\x8e\x86");
    EXPECT_EQ(msg.AttachedFiles.Items(1).FileName, "plain.txt");
    // A UTF-8 name is never taken through the Japanese converters.
    EXPECT_EQ(msg.AttachedFiles.Items(2).FileName, utf8Name);

    // Shift_JIS body text is no ISO-2022-JP: left alone.
    TKepMsg sjis;
    sjis.Text = {kTesutoSjis};
    pop.ConvertMessageText(sjis);
    EXPECT_EQ(sjis.Text, TStringList{kTesutoSjis});
}

}  // namespace
}  // namespace moltbell
