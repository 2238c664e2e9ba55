// The message model and the MIME type of a file name.

#include <gtest/gtest.h>

#include "mime/content_type.h"
#include "mime/kep_msg.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

// A fresh message has normal priority, whose numeric value is 2, and the ISO-8859-1 character set;
// every other field checked here starts empty or at zero.
TEST(KepMsg, NewMessageDefaults) {
    TKepMsg msg;
    EXPECT_EQ(msg.Priority, prNormal);
    EXPECT_EQ(msg.Priority, 2);
    EXPECT_EQ(msg.CharSet, "ISO-8859-1");
    EXPECT_EQ(msg.Size, 0);
    for (const std::string* text : {&msg.UserName, &msg.JPName, &msg.From, &msg.Sender, &msg.MessageID,
                                    &msg.InReplyTo, &msg.ReturnPath, &msg.ReplyTo, &msg.SendTo, &msg.CC,
                                    &msg.BCC, &msg.Date, &msg.Subject, &msg.DisplaySubject, &msg.ContentType, &msg.TransferEncoding}) {
        EXPECT_TRUE(text->empty());
    }
    EXPECT_TRUE(msg.Text.empty());
    EXPECT_TRUE(msg.ExtraHeaders.empty());
    EXPECT_TRUE(msg.HeaderLines.empty());
    EXPECT_EQ(msg.AttachedFiles.Count(), 0);
    // The attachment list starts empty and already points back to the message that holds it.
    EXPECT_EQ(msg.AttachedFiles.OwnerMsg, &msg);
}

// The lines are changed and then destroyed in the inner scope, yet the message still holds "a",
// "b", so SetText and SetExtraHeaders store their own copies.
TEST(KepMsg, SetTextKeepsACopy) {
    TKepMsg msg;
    {
        TStringList lines{"a", "b"};
        msg.SetText(lines);
        msg.SetExtraHeaders(lines);
        lines[0] = "changed";
    }
    EXPECT_EQ(msg.Text, (TStringList{"a", "b"}));
    EXPECT_EQ(msg.ExtraHeaders, (TStringList{"a", "b"}));
}

// Add returns the new item's index (0, 1, 2). Index 3, equal to the count, and index -1 both throw
// out_of_range, with the bad index in the message.
TEST(KepMsgList, HoldsReferencesOnly) {
    TKepMsg a, b, c;
    TKepMsgList list;
    EXPECT_EQ(list.Add(&a), 0);
    EXPECT_EQ(list.Add(&b), 1);
    EXPECT_EQ(list.Add(&c), 2);
    EXPECT_EQ(list.Items(1), &b);
    try {
        list.Items(3);
        FAIL() << "no index error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
    EXPECT_THROW(list.Items(-1), std::out_of_range);
    // Clear only empties the list; the stack messages stay usable afterwards.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    a.Subject = "still here";  // the messages live on
    EXPECT_EQ(a.Subject, "still here");
}

// FileName is the part after the last "\\", "/" or ":". The type comes from the extension
// regardless of case, as "PDF" shows. Unknown or missing extensions give application/octet-stream,
// and a dot in a folder name such as "dir.d" is no extension.
TEST(AttachedFiles, AddFileNamesAndTypes) {
    struct Case {
        std::string path, name, type;
    } cases[] = {
        {"C:\\dir\\report.txt", "report.txt", "text/plain"},
        {"/home/u/Paper.PDF", "Paper.PDF", "application/pdf"},
        {"d:archive.unknownext", "archive.unknownext", "application/octet-stream"},
        {"README", "README", "application/octet-stream"},
        {"dir.d\\noext", "noext", "application/octet-stream"},
    };
    TKepMsg msg;
    for (const Case& c : cases) {
        TAttachedFile& item = msg.AttachedFiles.AddFile(c.path);
        EXPECT_EQ(item.FileName, c.name) << c.path;
        EXPECT_EQ(item.FilePath, c.path);
        EXPECT_EQ(item.ContentType, c.type) << c.path;
    }
    EXPECT_EQ(msg.AttachedFiles.Count(), 5);
    EXPECT_EQ(msg.AttachedFiles.Items(4).FileName, "noext");
    // Delete shifts the later items down, so Paper.PDF moves to index 0 and the count drops to 4,
    // which makes index 4 throw.
    msg.AttachedFiles.Delete(0);
    EXPECT_EQ(msg.AttachedFiles.Items(0).FileName, "Paper.PDF");
    EXPECT_THROW(msg.AttachedFiles.Items(4), std::out_of_range);
    msg.AttachedFiles.Clear();
    EXPECT_EQ(msg.AttachedFiles.Count(), 0);
}

// The 0x5C inside 表 must not be taken as a folder separator. The shown name is converted to
// ISO-2022-JP, opening with ESC $ B and closing with ESC ( J, while FilePath keeps the original
// Shift_JIS bytes.
TEST(AttachedFiles, ShiftJisNamesGoToIso2022Jp) {
    TKepMsg msg;
    // "表紙": the second byte of 表 (0x95 0x5C) is the byte of "\".
    const std::string name = "\x95\x5c\x8e\x86";
    TAttachedFile& item = msg.AttachedFiles.AddFile("C:\\x\\" + name);
    ASSERT_GE(item.FileName.size(), 6u);
    EXPECT_EQ(item.FileName.substr(0, 3), "\x1b$B");
    EXPECT_EQ(item.FileName.substr(item.FileName.size() - 3), "\x1b(J");
    EXPECT_EQ(item.FilePath, "C:\\x\\" + name);
    EXPECT_EQ(FileNameWithoutFolder(name + ".txt"), name + ".txt");
    EXPECT_EQ(msg.AttachedFiles.AddFile(name + ".txt").ContentType, "text/plain");
}

// UTF-8 names stay UTF-8 (the Shift_JIS converters would corrupt them), and
// their "\\" is a separator like any other.
TEST(AttachedFiles, Utf8NamesStayUtf8) {
    TKepMsg msg;
    const std::string name = "\xd0\x9e\xe3\x82\xbd\xe8\xa1\xa8.txt";  // Оソ表.txt
    TAttachedFile& item = msg.AttachedFiles.AddFile("C:\\dir\\" + name);
    EXPECT_EQ(item.FileName, name);
    EXPECT_EQ(item.ContentType, "text/plain");
}

// The forbidden characters go by character: the second byte of a Shift_JIS
// character keeps its value even when that is the byte of "\\" or "|".
TEST(RemoveNameChars, ByCharacterNotByByte) {
    const std::string bad = "\\/:*?\"<>|";
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"a:b*c?.pdf", "abc.pdf"},
        {"\x83\x5c\x83\x74\x83\x67\\x.xls", "\x83\x5c\x83\x74\x83\x67x.xls"},  // ソフト\x.xls
        {"\x83\x7c|\x83\x58.pdf", "\x83\x7c\x83\x58.pdf"},                      // ポ|ス.pdf
        {"\xd0\x9e|\xe3\x82\xbd<>.txt", "\xd0\x9e\xe3\x82\xbd.txt"},          // UTF-8 О|ソ<>.txt
        {"x\x83", "x\x83"},  // a lead byte at the end is kept
        {"", ""},
    };
    // Each case is checked by itself, and the empty name stays empty.
    for (const Case& c : cases) EXPECT_EQ(RemoveNameChars(c.name, bad), c.expected) << c.name;
}

// The table skips "#" lines and blank lines. Each line lists a type, then its extensions separated
// by tabs or spaces, matched without regard to case in either direction. An empty extension ("a.")
// or a missing table file falls back to application/octet-stream.
TEST(ContentType, OwnTableWithoutRegardToCase) {
    test::TempDir dir;
    auto table = dir.write("mime.types", "# comment\napplication/x-kep\tkep KP2\n\ntext/x-y  yy\n");
    EXPECT_EQ(GetFileContentType("a.KEP", table.string()), "application/x-kep");
    EXPECT_EQ(GetFileContentType("a.kp2", table.string()), "application/x-kep");
    EXPECT_EQ(GetFileContentType("a.yy", table.string()), "text/x-y");
    EXPECT_EQ(GetFileContentType("a.txt", table.string()), "application/octet-stream");
    EXPECT_EQ(GetFileContentType("a.", table.string()), "application/octet-stream");
    EXPECT_EQ(GetFileContentType("a.kep", (dir / "missing").string()), "application/octet-stream");
    // Only the last extension counts, and a dot in the folder part ("dir.d\\file") gives none.
    EXPECT_EQ(FileExtension("x.tar.gz"), ".gz");
    EXPECT_EQ(FileExtension("dir.d\\file"), "");
}

}  // namespace
}  // namespace moltbell
