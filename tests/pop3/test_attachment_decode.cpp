// The attachment decoders of TKepPOP: bytes, progress events, the format
// error, and the temporary files they must never leave behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "pop3/kep_pop.h"
#include "support/body_messages.h"

namespace moltbell {
namespace {

// Every decode event in order: "start <name> <count>", a percentage, "end".
struct EventLog {
    std::vector<std::string> events;

    void Attach(TKepPOP& pop) {
        pop.OnDecodeStart = [this](void*, const std::string& name, int count) {
            events.push_back("start " + name + " " + std::to_string(count));
        };
        pop.OnDecodeProgress = [this](void*, uint16_t percent) { events.push_back(std::to_string(percent)); };
        pop.OnDecodeEnd = [this](void*) { events.push_back("end"); };
    }
};

class AttachmentDecodeTest : public ::testing::Test {
protected:
    void SetUp() override { log_.Attach(pop_); }
    // However a decode ended, its temporary file is gone.
    void TearDown() override { EXPECT_TRUE(tmp_.Empty()) << "a temporary file was left behind"; }

    TAttachedFile& Item(std::vector<std::string> lines, const std::string& name = "f.bin") {
        TAttachedFile& item = msg_.AttachedFiles.AddFile(name);
        item.EncodedLines = std::move(lines);
        return item;
    }

    test::PrivateTempFolder tmp_;
    TKepPOP pop_;
    TKepMsg msg_;
    EventLog log_;
};

TEST_F(AttachmentDecodeTest, Base64GroupsRunAcrossLineEnds) {
    struct Case {
        std::vector<std::string> lines;
        std::string bytes;
    } cases[] = {
        {{"QUJD", "REVG"}, "ABCDEF"},
        {{"QU", "JDRE", "VG"}, "ABCDEF"},  // groups split over three lines
        {{"QUI="}, "AB"},
        {{"QQ=="}, "A"},
        {{"QQ==", "QUJD"}, "AABC"},                          // a padded group, then more
        {{"QUJDR"}, "ABC"},                                  // an incomplete last group is dropped
        {{"QU JD\t", "RE-VG "}, "ABCDEF"},                   // characters outside the alphabet are ignored
        {{"AAEC", "/f7/"}, std::string("\x00\x01\x02\xfd\xfe\xff", 6)},  // NUL and high bytes kept
        {{}, ""},
    };
    for (const Case& c : cases) {
        TAttachedFile& item = Item(c.lines);
        pop_.DecodeBase64Attachment(item);
        EXPECT_EQ(item.Data, c.bytes) << ::testing::PrintToString(c.lines);
        EXPECT_EQ(item.EncodedLines, c.lines);  // left for the caller to empty
    }
}

TEST_F(AttachmentDecodeTest, Base64ProgressFollowsTheLines) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> events;
    } cases[] = {
        {{"QUJD", "QUJD", "QUJD", "QUJD"}, {"start f.bin 4", "25", "50", "75", "100", "end"}},
        // The threshold rises one step per event, so two groups a line fire twice.
        {{"QUJDQUJD", "QUJDQUJD", "QUJDQUJD", "QUJDQUJD"},
         {"start f.bin 4", "25", "25", "50", "50", "75", "75", "100", "100", "end"}},
        // Halves round to even: 12.5 -> 12, 37.5 -> 38, 62.5 -> 62, 87.5 -> 88.
        {std::vector<std::string>(8, "QUJD"),
         {"start f.bin 8", "12", "25", "38", "50", "62", "75", "88", "100", "end"}},
    };
    for (const Case& c : cases) {
        log_.events.clear();
        pop_.DecodeBase64Attachment(Item(c.lines));
        EXPECT_EQ(log_.events, c.events);
    }
}

TEST_F(AttachmentDecodeTest, ClosingProgressOnlyWhenShortOfAHundred) {
    pop_.DecodeProgressStep = 30;
    pop_.DecodeBase64Attachment(Item({"QUJD", "QUJD", "QUJD", "QUJD"}));
    EXPECT_EQ(log_.events, (std::vector<std::string>{"start f.bin 4", "50", "75", "100", "end"}));

    // Nothing decoded: the percentage left by the previous decode (100) stands.
    log_.events.clear();
    pop_.DecodeBase64Attachment(Item({"Q"}));
    EXPECT_EQ(log_.events, (std::vector<std::string>{"start f.bin 1", "end"}));

    pop_.DecodePercent = 40;
    log_.events.clear();
    pop_.DecodeBase64Attachment(Item({"Q"}));
    EXPECT_EQ(log_.events, (std::vector<std::string>{"start f.bin 1", "100", "end"}));
}

TEST_F(AttachmentDecodeTest, UUCharValueTable) {
    struct Case {
        char c;
        int value;
    } cases[] = {{'`', 0}, {' ', 0}, {'!', 1}, {'#', 3}, {'M', 45}, {'_', 63}};
    for (const Case& c : cases) EXPECT_EQ(pop_.UUCharValue(c.c), c.value) << c.c;

    pop_.ErrorInFormatOfMsg = "Broken uuencode";
    for (char c : {'~', 'a', '\x7f', '\x1f', '\0', '\xa0'}) {
        try {
            pop_.UUCharValue(c);
            ADD_FAILURE() << "no error for " << int(c);
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Broken uuencode");
        }
    }
}

TEST_F(AttachmentDecodeTest, FindUUBeginTable) {
    struct Case {
        std::vector<std::string> lines;
        bool found;
        size_t index;
        std::string name;
    } cases[] = {
        {{"text", "begin 644 a.txt", "begin 644 b.txt"}, true, 1, "a.txt"},
        {{"begin 644 x"}, true, 0, "x"},  // 11 characters: just long enough
        {{"begin 644 "}, false, 0, ""},
        {{"begin 999 x", "begin 000 x", "begin 777 x", "begin abc x"}, false, 0, ""},
        {{"begin 776 x", "begin 001 y"}, true, 0, "x"},
        {{"BEGIN 600 Mixed.Case"}, true, 0, "Mixed.Case"},
        {{" begin 644 x"}, false, 0, ""},
        {{"begin 644 " + std::string(70, 'n')}, true, 0, std::string(64, 'n')},
        {{}, false, 0, ""},
    };
    for (const Case& c : cases) {
        size_t index = 0;
        std::string name;
        EXPECT_EQ(pop_.FindUUBegin(c.lines, index, name), c.found) << ::testing::PrintToString(c.lines);
        if (!c.found) continue;
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(name, c.name);
    }
}

TEST_F(AttachmentDecodeTest, UUDecodesDataLinesUntilTheEnd) {
    const std::string full = "M" + std::string(60, '!');  // 45 bytes of 0x04 0x10 0x41
    std::string fullBytes;
    for (int i = 0; i < 15; ++i) fullBytes += "\x04\x10\x41";
    struct Case {
        std::vector<std::string> lines;
        std::string bytes;
    } cases[] = {
        {{"begin 644 a.txt", "#86)C", "`"}, "abc"},
        {{"begin 644 a.txt", "#86)C", "end", "#86)C"}, "abc"},  // nothing after "end"
        {{"begin 644 a.txt", "#86)C", "#86)C"}, "abcabc"},       // no end line at all
        {{"begin 644 a.txt"}, ""},                               // no data line
        {{"begin 644 a.txt", "end"}, ""},
        {{"begin 644 a.txt", full, full}, fullBytes + fullBytes},
        // A full line with more than 60 characters: the surplus is not data.
        {{"begin 644 a.txt", full + "!!!!"}, fullBytes},
        // A count above 45 still writes no more than 45 bytes.
        {{"begin 644 a.txt", "_" + std::string(84, '!')}, fullBytes},
        // A line longer than it says: only its own count is written.
        {{"begin 644 a.txt", "!86)C86)C86)C"}, "a"},
        // A line shorter than it says: the missing characters count as blanks.
        {{"begin 644 a.txt", "&86)C"}, std::string("abc\0\0\0", 6)},
        {{"begin 644 a.txt", "", "#86)C"}, "abc"},  // an empty line carries nothing
        {{"begin 644 a.txt", "#86)C   "}, "abc"},
    };
    for (const Case& c : cases) {
        TAttachedFile& item = Item(c.lines);
        pop_.DecodeUUAttachment(item);
        EXPECT_EQ(item.Data, c.bytes) << ::testing::PrintToString(c.lines);
    }
}

TEST_F(AttachmentDecodeTest, UUProgressCountsTheBeginLine) {
    pop_.DecodeUUAttachment(Item({"begin 644 a.txt", "#86)C", "#86)C", "#86)C"}, "a.txt"));
    EXPECT_EQ(log_.events, (std::vector<std::string>{"start a.txt 4", "25", "50", "75", "100", "end"}));
}

TEST_F(AttachmentDecodeTest, FormatErrorClosesTheDecodeAndKeepsTheData) {
    pop_.ErrorInFormatOfMsg = "Broken uuencode";
    TAttachedFile& item = Item({"begin 644 a.txt", "#86)C", "#8~)C", "#86)C"});
    item.Data = "before";
    try {
        pop_.DecodeUUAttachment(item);
        FAIL() << "no format error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Broken uuencode");
    }
    EXPECT_EQ(item.Data, "before");
    EXPECT_EQ(log_.events, (std::vector<std::string>{"start f.bin 4", "25", "100", "end"}));
}

TEST_F(AttachmentDecodeTest, NoTemporaryFolderFailsAfterStartWithoutEnd) {
    setenv("TMPDIR", (tmp_.path() / "missing").c_str(), 1);
    TAttachedFile& item = Item({"QUJD"});
    EXPECT_THROW(pop_.DecodeBase64Attachment(item), std::system_error);
    EXPECT_EQ(log_.events, (std::vector<std::string>{"start f.bin 1"}));
    EXPECT_TRUE(item.Data.empty());
}

TEST_F(AttachmentDecodeTest, PendingEventsAreHandledDuringADecode) {
    int calls = 0;
    pop_.ProcessMessages = [&calls] { ++calls; };
    pop_.DecodeBase64Attachment(Item({"QUJDQUJD", "QUJD"}));
    EXPECT_EQ(calls, 3);  // after every group
    calls = 0;
    pop_.DecodeUUAttachment(Item({"begin 644 a", "#86)C", "#86)C"}));
    EXPECT_EQ(calls, 2);  // after every line
}

}  // namespace
}  // namespace moltbell
