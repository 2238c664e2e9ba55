/*
 * Tests the line-level header helpers that callers chain. FindHeader returns the whole first
 * matching line of the header block with its continuation lines unfolded into it. GetHeaderValue
 * cuts the value after the key, stopping at ";" except inside ISO-2022-JP two-byte text.
 * IndexHeaders with HeaderValueAt is checked to agree with that pair key by key. Boundary
 * extraction, header-block stripping, quote stripping and character removal each get a table.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mime/header_decode.h"

namespace moltbell {
namespace {

using Lines = std::vector<std::string>;

// Keys are upper case and include the colon. Matching is case-insensitive and anchored at the line
// start, so "X-Subject:" and "Reply-To:" do not match. The found line is returned whole, key
// included.
TEST(FindHeader, FindsTheFirstMatchInTheHeaderBlockOnly) {
    const Lines lines = {"From: a", "Subject: x", "", "Subject: y"};
    // The "stale" start value shows that a hit overwrites the output and, further down, that a
    // miss clears it.
    std::string value = "stale";
    ASSERT_TRUE(FindHeader("SUBJECT:", lines, value));
    EXPECT_EQ(value, "Subject: x");
    EXPECT_TRUE(FindHeader("FROM:", lines, value));
    EXPECT_EQ(value, "From: a");

    // A Subject line after the first empty line is body text, so the lookup fails and clears the
    // output.
    EXPECT_FALSE(FindHeader("SUBJECT:", {"From: a", "", "Subject: y"}, value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(FindHeader("SUBJECT:", {"X-Subject: a"}, value));
    EXPECT_FALSE(FindHeader("TO:", {"Reply-To: a"}, value));
    EXPECT_FALSE(FindHeader("SUBJECT:", {}, value));
    EXPECT_TRUE(FindHeader("SUBJECT:", {"sUbJeCt:x"}, value));
    EXPECT_EQ(value, "sUbJeCt:x");
    // Only the first of two occurrences counts.
    EXPECT_TRUE(FindHeader("SUBJECT:", {"Subject: 1", "Subject: 2"}, value));
    EXPECT_EQ(value, "Subject: 1");
}

// A continuation line is appended with its leading and trailing blanks removed, so "Hello" and "
// World" give "HelloWorld" with no space between them. Control bytes other than an ESC that starts
// an escape sequence are dropped, and a trailing lone ESC goes too, as the last case shows.
TEST(FindHeader, UnfoldsContinuationLines) {
    struct Case {
        Lines lines;
        std::string expected;
    } cases[] = {
        {{"Subject: Hello", " World"}, "Subject: HelloWorld"},
        {{"Subject: =?x?Q?a?=", "\t=?x?Q?b?=  ", "From: c"}, "Subject: =?x?Q?a?==?x?Q?b?="},
        {{"Subject: a", " b", "", " c"}, "Subject: ab"},      // the empty line ends the block
        {{"Subject: a", "From: b", " c"}, "Subject: a"},
        {{"Subject: a", "   "}, "Subject: a"},               // a blank continuation adds nothing
        // A folded raw ISO-2022-JP line keeps its ESC; other controls go.
        {{"Subject: a", " \x1b$B%F\x1b(B"}, "Subject: a\x1b$B%F\x1b(B"},
        {{"Subject: a", " \x01\x1b$B%F\x1b(B\r"}, "Subject: a\x1b$B%F\x1b(B"},
        {{"Subject: a", " \x01\x02z\x1b"}, "Subject: az"},
    };
    for (const Case& c : cases) {
        std::string value;
        ASSERT_TRUE(FindHeader("SUBJECT:", c.lines, value));
        EXPECT_EQ(value, c.expected);
    }
}

// The value is trimmed and ends at the first ";" while in one-byte mode, and a line not starting
// with the key gives "". Parameter keys without a colon, such as "NAME", are found after a ";" and
// return the text from the "=" on, quotes kept. ESC $ B and ESC $ @ switch to two-byte mode, and
// ESC ( B or ESC ( J switch back.
TEST(GetHeaderValue, Table) {
    struct Case {
        const char* key;
        std::string text;
        std::string expected;
    } cases[] = {
        {"SUBJECT:", "Subject:   hello ", "hello"},
        {"SUBJECT:", "Subject: a;b", "a"},
        {"SUBJECT:", "Subject: Re: a; b", "Re: a"},
        {"SUBJECT:", "From: x", ""},
        {"SUBJECT:", "Subject:", ""},
        {"SUBJECT:", "Subject:;", ""},
        {"CONTENT-TYPE:", "content-type: text/plain; charset=iso-2022-jp", "text/plain"},
        {"NAME", "Content-Type: image/png; name=\"a.png\"", "=\"a.png\""},
        {"NAME", "Content-Type: image/png;\tNAME = b.png ; x=1", "= b.png"},
        {"FILENAME", "Content-Disposition: attachment; filename=c.txt", "=c.txt"},
        // A raw ISO-2022-JP value keeps its leading ESC through both trims.
        {"SUBJECT:", "Subject: \x1b$B%F%9%H\x1b(B", "\x1b$B%F%9%H\x1b(B"},
        {"SUBJECT:", "Subject:\t\x1b$B%F\x1b(B ; x", "\x1b$B%F\x1b(B"},
        {"SUBJECT:", "Subject: \x01\x1b$B%F\x1b(B", "\x1b$B%F\x1b(B"},
        {"SUBJECT:", "Subject: \x01\x02x\x03", "x"},
        // In two-byte ISO-2022-JP text 0x3B is half a kanji ("時間" is ";~4V"), not a ";".
        {"SUBJECT:", "Subject: \x1b$B;~4V\x1b(B; x", "\x1b$B;~4V\x1b(B"},
        {"SUBJECT:", "Subject: a\x1b$@;~\x1b(J;b", "a\x1b$@;~\x1b(J"},
        {"SUBJECT:", "Subject: \x1b$B;~", "\x1b$B;~"},       // still two-byte at the end
        {"SUBJECT:", "Subject: a\x1b$", "a\x1b$"},             // a cut-short escape
        {"SUBJECT:", "Subject: \x1b", ""},
        {"SUBJECT:", "Subject: a;b\x1b$B;~\x1b(B", "a"},                 // ";" before any ESC
        {"SUBJECT:", "Subject: \x1b(Bx;y", "\x1b(Bx"},                    // one-byte mode after ESC
    };
    for (const Case& c : cases) EXPECT_EQ(GetHeaderValue(c.key, c.text), c.expected) << c.text;
}

// The one-pass index finds what FindHeader and GetHeaderValue find, key by
// key, on header blocks full of the cases that tell them apart.
TEST(IndexHeaders, AgreesWithFindHeaderAndGetHeaderValue) {
    // The blocks mix the cases where a careless match would differ: duplicate keys in different
    // case, "To:" beside "Reply-To:" and "x-to:", "CC :" with a space before the colon, folded
    // values with ";", a key after the empty line, an empty block, and an empty first line.
    const std::vector<std::vector<std::string>> blocks = {
        {"Reply-To: r@x", "To: a@b ; c", "Subject: one", "SUBJECT: two", "", "To: after the block"},
        {"subject:\t x; y ", "\t folded ;", " \x1b$B;\x1b(B more", "x-to: no", "To:", "to: second"},
        {"From a@b Mon Jan 1", "Content-Type: text/plain;", "\tcharset=utf-8", "CC : spaced", "Cc: real"},
        {"No colon at all", ":", "Date:Mon", " Subject: continuation, not a header", "Message-ID:<m@x>"},
        {},
        {"", "Subject: after an empty first line"},
    };
    const std::vector<std::string_view> keys = {"FROM:", "TO:", "CC:", "REPLY-TO:", "SUBJECT:", "DATE:",
                                                "CONTENT-TYPE:", "MESSAGE-ID:", "X-TO:"};
    for (const auto& lines : blocks) {
        // There is one slot per key, and npos in a slot means the key was not found.
        std::vector<size_t> index(keys.size());
        // The views point into lines, so lines must stay alive while views and the index are used.
        const std::vector<std::string_view> views = LineViews(lines);
        IndexHeaders(views, keys, index);
        for (size_t k = 0; k < keys.size(); ++k) {
            SCOPED_TRACE(std::string(keys[k]) + " in a block of " + std::to_string(lines.size()) + " lines");
            std::string line;
            bool found = FindHeader(keys[k], lines, line);
            // A slot must be npos exactly when FindHeader fails, and otherwise must locate a line
            // whose value matches.
            ASSERT_EQ(index[k] != std::string_view::npos, found);
            if (found) {
                EXPECT_EQ(HeaderValueAt(views, index[k], keys[k].size()), GetHeaderValue(keys[k], line));
            }
        }
    }
}

// The result is "--" followed by the boundary parameter, found case-insensitively, with quotes and
// surrounding blanks removed ("\" a b \"" gives "--a b"). An unclosed quote is accepted. The
// boundary is cut to 71 characters, so 80 z's give "--" plus 71 z's.
TEST(GetBoundary, Table) {
    struct Case {
        std::string value;
        std::string expected;
    } cases[] = {
        {"multipart/mixed; boundary=\"abc\"; x=1", "--abc"},
        {"multipart/mixed; boundary=abc;x=1", "--abc"},
        {"multipart/mixed; boundary=", "--"},
        {"multipart/mixed; BOUNDARY = \" a b \"", "--a b"},
        {"multipart/mixed; boundary=\"abc", "--abc"},         // no closing quote
        {"multipart/alternative; boundary=" + std::string(80, 'z'), "--" + std::string(71, 'z')},
        // No parameter: the characters from position 8 on stand in for it.
        {"multipart/mixed", "--t/mixed"},
        {"multipart", "--t"},
        {"multipar", "--"},
        {"", "--"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetBoundary(c.value), c.expected) << c.value;
}

// Lines up to and including the first empty line are removed, then any lines holding only spaces,
// tabs or CR. A list with no empty line ends up empty.
TEST(StripHeaderBlock, Table) {
    struct Case {
        Lines lines;
        Lines expected;
    } cases[] = {
        {{"Content-Type: text/plain", "", " ", "body", ""}, {"body", ""}},
        {{"", " ", "a", "", "b"}, {"a", "", "b"}},
        {{"a", "b"}, {}},
        {{}, {}},
        {{"X: y", "\t\r", "", "z"}, {"z"}},
    };
    for (Case& c : cases) {
        StripHeaderBlock(c.lines);
        EXPECT_EQ(c.lines, c.expected);
    }
}

// StripQuotes removes one leading and one trailing quote of either kind, each on its own, so
// "\"a'" gives "a" and three double quotes give one. RemoveChar drops every occurrence. The NUL
// case builds its string with an explicit length, because a C string would stop at the NUL.
TEST(QuotesAndCharacters, StripQuotesAndRemoveChar) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"\"a.txt\"", "a.txt"}, {"'a.txt'", "a.txt"}, {"\"a'", "a"}, {"\"", ""}, {"''", ""},
        {"", ""},             {"a\"", "a"},           {"\"a", "a"}, {"\"\"\"", "\""},
    };
    for (const Case& c : cases) EXPECT_EQ(StripQuotes(c.text), c.expected) << c.text;
    EXPECT_EQ(RemoveChar("a/b\\c/", '/'), "ab\\c");
    EXPECT_EQ(RemoveChar("///", '/'), "");
    EXPECT_EQ(RemoveChar(std::string("a\0b", 3), '\0'), "ab");
}

}  // namespace
}  // namespace moltbell
