// ParseBody on whole messages built by Python's email package (see
// tests/support/make_body_messages.py): body text, attachments, and what
// broken bodies leave behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/jconvert.h"
#include "mime/text_lines.h"
#include "pop3/kep_pop.h"
#include "support/body_messages.h"

namespace moltbell {
namespace {

using Lines = std::vector<std::string>;

// The bytes the generator puts into its attachments.
std::string Payload(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

// An attachment as the tests compare it: its name and its decoded bytes.
struct Attachment {
    std::string fileName;
    std::string data;
};

bool operator==(const Attachment& a, const Attachment& b) {
    return a.fileName == b.fileName && a.data == b.data;
}
void PrintTo(const Attachment& a, std::ostream* out) {
    *out << "{" << ::testing::PrintToString(a.fileName) << ", " << a.data.size() << " bytes}";
}

class BodyParseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { messages_ = new test::BodyMessages(); }
    static void TearDownTestSuite() {
        delete messages_;
        messages_ = nullptr;
    }

    void TearDown() override { EXPECT_TRUE(tmp_.Empty()) << "a temporary file was left behind"; }

    // Parses the generated message `name` into msg_; the subject is set as
    // the header parser would have set it.
    void Parse(const std::string& name, const std::string& subject = "") {
        std::string text = messages_->Read(name);
        msg_.Subject = subject;
        pop_.ParseBody(msg_, SplitTextLines(text));
    }

    std::vector<Attachment> Attachments() const {
        std::vector<Attachment> all;
        for (int i = 0; i < msg_.AttachedFiles.Count(); ++i) {
            const TAttachedFile& item = msg_.AttachedFiles.Items(i);
            EXPECT_TRUE(item.EncodedLines.empty());
            all.push_back({item.FileName, item.Data});
        }
        return all;
    }

    static test::BodyMessages* messages_;
    test::PrivateTempFolder tmp_;
    TKepPOP pop_;
    TKepMsg msg_;
};

test::BodyMessages* BodyParseTest::messages_ = nullptr;


TEST_F(BodyParseTest, MessagesGiveTheirTextAndAttachments) {
    struct Case {
        const char* message;
        const char* subject;
        Lines text;
        std::vector<Attachment> attachments;
    } cases[] = {
        {"qp_plain", "qp",
         {"caf\xe9 au lait",
          "A line long enough to be folded by the quoted-printable encoder, which breaks lines at 76 "
          "characters with a soft line break.",
          "last line"},
         {}},
        {"html_single", "html", {"<html><body><p>Hi</p></body></html>"}, {}},
        {"alternative", "Re: news", {"plain words", ""}, {{" news.html", "<p>html words</p>\r\n\r\n"}}},
        {"mixed_pdf", "pdf", {"see the file", ""}, {{"ab.pdf", Payload(1000)}}},
        {"nested", "nested.txt",
         {"one", "", "three", ""},
         {{"nested.html", "<p>two</p>\r\n\r\n"}, {"c.bin", Payload(300)}}},
        {"embedded", "outer", {"outer text", "", "inner text", ""}, {{"inner.bin", Payload(200)}}},
        {"embedded_single", "fwd", {"forwarded body"}, {}},
        {"uu_plain", "uu", {"Hello,", "end", "Bye"}, {{"x.bin", Payload(100)}}},
        {"uu_two", "uu2", {"a", "end", "b", "end", "c"}, {{"one.bin", Payload(5)}, {"two.bin", Payload(60)}}},
        // Once a uuencoded block is found, the text keeps its transfer encoding.
        {"uu_qp", "uuqp", {"caf=E9 au lait", "end", "d=C3=A9j=C3=A0"}, {{"y.bin", Payload(10)}}},
        {"padded_delimiters", "padded", {"first"}, {{"p.bin", Payload(20)}}},
        {"uu_part", "uupart", {"see below"}, {{"u.bin", Payload(50)}}},
        {"pdf_single", "pdf only", {}, {{"doc.pdf", Payload(500)}}},
        {"gif_7bit", "gif", {"GIF89a line one", "line two"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        msg_.Text.clear();
        msg_.AttachedFiles.Clear();
        Parse(c.message, c.subject);
        EXPECT_EQ(msg_.Text, c.text);
        EXPECT_EQ(Attachments(), c.attachments);
    }
}

TEST_F(BodyParseTest, AttachmentItemsKeepPathAndType) {
    Parse("alternative", "Re: news");
    ASSERT_EQ(msg_.AttachedFiles.Count(), 1);
    EXPECT_EQ(msg_.AttachedFiles.Items(0).FilePath, "Re: news.html");
    EXPECT_EQ(msg_.AttachedFiles.Items(0).ContentType, "text/html");

    msg_.AttachedFiles.Clear();
    Parse("uu_plain");
    ASSERT_EQ(msg_.AttachedFiles.Count(), 1);
    EXPECT_EQ(msg_.AttachedFiles.Items(0).ContentType, "application/octet-stream");

    msg_.AttachedFiles.Clear();
    Parse("mixed_pdf");
    ASSERT_EQ(msg_.AttachedFiles.Count(), 1);
    EXPECT_EQ(msg_.AttachedFiles.Items(0).ContentType, "application/pdf");
}

TEST_F(BodyParseTest, JapaneseAttachmentName) {
    const std::string sjis = "\x8e\x91\x97\xbf.txt";
    Parse("japanese_name");
    EXPECT_EQ(msg_.Text, Lines{"body"});
    ASSERT_EQ(msg_.AttachedFiles.Count(), 1);
    const TAttachedFile& item = msg_.AttachedFiles.Items(0);
    EXPECT_EQ(item.FilePath, sjis);
    EXPECT_EQ(item.FileName, SjisToJis(sjis));
    EXPECT_EQ(item.Data, "data\r\n");
}

TEST_F(BodyParseTest, Rfc2231Names) {
    const std::string utf8 = "\xe8\xb3\x87\xe6\x96\x99";  // the same two kanji in UTF-8
    std::string longName;
    for (int i = 0; i < 12; ++i) longName += utf8;
    Parse("rfc2231_names");
    EXPECT_EQ(msg_.Text, (Lines{"names", ""}));
    ASSERT_EQ(msg_.AttachedFiles.Count(), 3);
    // UTF-8 names stay UTF-8; ISO-2022-JP ones become Shift_JIS.
    EXPECT_EQ(msg_.AttachedFiles.Items(0).FilePath, utf8 + ".txt");
    EXPECT_EQ(msg_.AttachedFiles.Items(0).Data, "one");
    EXPECT_EQ(msg_.AttachedFiles.Items(1).FilePath, longName + ".txt");
    EXPECT_EQ(msg_.AttachedFiles.Items(1).Data, "two");
    EXPECT_EQ(msg_.AttachedFiles.Items(2).FilePath, "\x8e\x91\x97\xbf.txt");
    EXPECT_EQ(msg_.AttachedFiles.Items(2).Data, "three");
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Quoted-printable bodies keep "_" and zero bytes; attachment names keep
// every byte of their Shift_JIS and UTF-8 characters, lose only the nine
// characters no file name may hold, and UTF-8 names stay UTF-8. All as
// Python's email package reads the same message, after the final pass.
TEST_F(BodyParseTest, QuotedPrintableAndNamesAsPythonReadsThem) {
    Parse("names_qp");
    pop_.ConvertMessageText(msg_);
    std::vector<Attachment> expected;
    Lines expectedText;
    for (const std::string& line : SplitTextLines(messages_->ReadFile("names_qp.expected"))) {
        std::vector<std::string> f = Fields(line);
        if (f[0] == "text") {
            expectedText = SplitTextLines(FromHex(f[1]));
            continue;
        }
        ASSERT_EQ(f.size(), 4u) << line;
        // Decoded quoted-printable lines are written with CR LF after each.
        std::string data = FromHex(f[2]) + (f[3] == "quoted-printable" ? "\r\n" : "");
        expected.push_back({FromHex(f[1]), data});
    }
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(msg_.Text, expectedText);
    EXPECT_EQ(Attachments(), expected);
    // The byte tables say the same about the first names.
    ASSERT_EQ(msg_.AttachedFiles.Count(), 6);
    EXPECT_EQ(msg_.AttachedFiles.Items(1).FileName, "\x83\x5c\x83\x74\x83\x67\x88\xea\x97\x97\x95\x5c.xls");
    EXPECT_EQ(msg_.AttachedFiles.Items(2).FileName, "\x83\x7c\x83\x58\x83\x5e\x81\x5b\x88\xc4.pdf");
}

TEST_F(BodyParseTest, PartWithoutContentTypeNamesNoFile) {
    // The bare part follows a named one; it is text, not a second attachment.
    Parse("no_type_after_named");
    EXPECT_EQ(msg_.Text, (Lines{"first", "", "bare part", ""}));
    EXPECT_EQ(Attachments(), (std::vector<Attachment>{{"named.txt", "attached text\r\n\r\n"}}));
}

TEST_F(BodyParseTest, BrokenBodiesEndCleanly) {
    struct Case {
        const char* message;
        Lines text;
        std::vector<Attachment> attachments;
    } cases[] = {
        // A delimiter as the very last line: the part before it is kept.
        {"delimiter_last", {"kept text"}, {}},
        // No delimiter line at all: nothing from that level.
        {"no_delimiter", {}, {}},
        // A uuencoded block without "end": what is there is kept.
        {"uu_noend", {"before"}, {{"z.bin", Payload(90)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        msg_.Text.clear();
        msg_.AttachedFiles.Clear();
        Parse(c.message);
        EXPECT_EQ(msg_.Text, c.text);
        EXPECT_EQ(Attachments(), c.attachments);
    }
}

TEST_F(BodyParseTest, DeepNestingDoesNotExhaustTheStack) {
    for (const char* name : {"deep_embedded", "deep_multipart"}) {
        SCOPED_TRACE(name);
        msg_.Text.clear();
        Parse(name);
        ASSERT_FALSE(msg_.Text.empty());
        EXPECT_EQ(msg_.Text.back(), "deepest");
    }
}

TEST_F(BodyParseTest, BadUuencodeRaisesTheFormatError) {
    pop_.ErrorInFormatOfMsg = "Message format error";
    std::vector<std::string> events;
    pop_.OnDecodeProgress = [&events](void*, uint16_t percent) { events.push_back(std::to_string(percent)); };
    pop_.OnDecodeEnd = [&events](void*) { events.push_back("end"); };
    try {
        Parse("uu_bad");
        FAIL() << "no format error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Message format error");
    }
    EXPECT_EQ(events, (std::vector<std::string>{"100", "end"}));
    ASSERT_EQ(msg_.AttachedFiles.Count(), 1);
    EXPECT_TRUE(msg_.AttachedFiles.Items(0).EncodedLines.empty());
    EXPECT_TRUE(msg_.AttachedFiles.Items(0).Data.empty());
}

}  // namespace
}  // namespace moltbell
