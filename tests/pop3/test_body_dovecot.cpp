// Whole messages fetched with RETR from a real Dovecot POP3 server on
// loopback: body text, attachments and decode events end to end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pop3/kep_pop.h"
#include "support/body_messages.h"
#include "support/dovecot.h"

namespace moltbell {
namespace {

using test::DovecotServer;

// Bytes that cycle through every value, NUL included: i = 0 gives 3, i = 1 gives 10, and i = 37
// gives 262 % 256 = 6.
std::string Payload(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

class BodyDovecotTest : public ::testing::Test {
protected:
    void SetUp() override {
        MOLTBELL_REQUIRE_DOVECOT();
        test::BodyMessages messages;
        std::vector<std::string> mail;
        // The server hands out the messages in this order as numbers 1 to 6, and the tests address
        // them by these numbers: 3 is uu_plain, 5 uu_bad, 6 nested.
        for (const char* name : {"alternative", "mixed_pdf", "uu_plain", "japanese_name", "uu_bad", "nested"})
            mail.push_back(messages.Read(name));
        dovecot_ = std::make_unique<DovecotServer>(std::vector<test::DovecotMailbox>{{"alice", "secret", mail}});
        // The temporary-folder check is set up only after the server has started.
        tmp_ = std::make_unique<test::PrivateTempFolder>();
        pop_.Host = dovecot_->Host();
        pop_.Port = dovecot_->PortText();
        pop_.UserId = "alice";
        pop_.Passwd = "secret";
        pop_.Connect();
        // The server's log is shown next to the client's error, so a failure to start or connect
        // can be traced.
        ASSERT_FALSE(pop_.ErrorFlag) << pop_.LastErrorText << dovecot_->LogText();
        ASSERT_TRUE(pop_.Login());
        // Stat fills in MessageCount, which has to match the six messages loaded.
        pop_.Stat();
        ASSERT_EQ(pop_.MessageCount, 6);
    }
    void TearDown() override {
        // Quit is sent only on a live connection, for example not when SetUp stopped early.
        if (pop_.Connected) pop_.Quit();
        // Neither the retrieval nor the decoders leave a temporary file.
        if (tmp_) {
            EXPECT_TRUE(tmp_->Empty());
        }
    }

    std::unique_ptr<DovecotServer> dovecot_;
    std::unique_ptr<test::PrivateTempFolder> tmp_;
    TKepPOP pop_;
};

TEST_F(BodyDovecotTest, RetrievedMessagesCarryTextAndAttachments) {
    TKepMsg* alternative = pop_.RetrieveMessage(1);
    ASSERT_NE(alternative, nullptr);
    EXPECT_EQ(alternative->Subject, "Re: news");
    EXPECT_EQ(alternative->Text, (std::vector<std::string>{"plain words", ""}));
    ASSERT_EQ(alternative->AttachedFiles.Count(), 1);
    // The expected name keeps the leading space exactly as the parser stores it.
    EXPECT_EQ(alternative->AttachedFiles.Items(0).FileName, " news.html");
    EXPECT_EQ(alternative->AttachedFiles.Items(0).Data, "<p>html words</p>\r\n\r\n");

    TKepMsg* pdf = pop_.RetrieveMessage(2);
    ASSERT_NE(pdf, nullptr);
    ASSERT_EQ(pdf->AttachedFiles.Count(), 1);
    EXPECT_EQ(pdf->AttachedFiles.Items(0).FileName, "ab.pdf");
    // Both attachment checks compare against Payload, so every byte value must survive RETR and
    // the decoder.
    EXPECT_EQ(pdf->AttachedFiles.Items(0).Data, Payload(1000));

    TKepMsg* uu = pop_.RetrieveMessage(3);
    ASSERT_NE(uu, nullptr);
    // The "end" line here is expected in the body text, outside the uuencoded block.
    EXPECT_EQ(uu->Text, (std::vector<std::string>{"Hello,", "end", "Bye"}));
    ASSERT_EQ(uu->AttachedFiles.Count(), 1);
    EXPECT_EQ(uu->AttachedFiles.Items(0).FileName, "x.bin");
    EXPECT_EQ(uu->AttachedFiles.Items(0).Data, Payload(100));

    // The final conversion turns the stored ISO-2022-JP name back into Shift_JIS.
    TKepMsg* jp = pop_.RetrieveMessage(4);
    ASSERT_NE(jp, nullptr);
    ASSERT_EQ(jp->AttachedFiles.Count(), 1);
    EXPECT_EQ(jp->AttachedFiles.Items(0).FileName, "\x8e\x91\x97\xbf.txt");

    // A header-only retrieval parses no body.
    TKepMsg* header = pop_.RetrieveHeader(6);
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->Text.empty());
    EXPECT_EQ(header->AttachedFiles.Count(), 0);
}

TEST_F(BodyDovecotTest, DecodeEventsDuringRetrieval) {
    std::vector<std::string> events;
    pop_.OnDecodeStart = [&](void* sender, const std::string& name, int lines) {
        EXPECT_EQ(sender, &pop_);
        events.push_back("start " + name + " " + std::to_string(lines));
    };
    pop_.OnDecodeProgress = [&](void*, uint16_t percent) { events.push_back(std::to_string(percent)); };
    pop_.OnDecodeEnd = [&](void*) { events.push_back("end"); };
    // A step of 50 leaves few progress events, which makes the expected list short.
    pop_.DecodeProgressStep = 50;
    // x.bin: the begin line, three data lines of 45, 45 and 10 bytes, and "`".
    ASSERT_NE(pop_.RetrieveMessage(3), nullptr);
    // The five lines include the begin line: after three of them 3/5 = 60 passes the 50 threshold,
    // which then rises to 100, so 80 stays silent and 100 fires.
    EXPECT_EQ(events, (std::vector<std::string>{"start x.bin 5", "60", "100", "end"}));
}

TEST_F(BodyDovecotTest, BadUuencodeFailsTheRetrievalWithTheFormatError) {
    pop_.ErrorInFormatOfMsg = "Format error in message";
    try {
        pop_.RetrieveMessage(5);
        FAIL() << "no format error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Format error in message");
    }
    // The reply was read whole before parsing: the session goes on.
    TKepMsg* next = pop_.RetrieveMessage(6);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Text, (std::vector<std::string>{"one", "", "three", ""}));
    EXPECT_EQ(next->AttachedFiles.Count(), 2);
}

}  // namespace
}  // namespace moltbell
