// Splitting multipart bodies and reading a part's own header: the cases
// where a part starts, ends or gets its name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/multipart.h"
#include "mime/part_info.h"

namespace moltbell {
namespace {

using Lines = std::vector<std::string>;

// Each case runs the same header and a blank line ahead of its own body lines, so only the
// delimiter rules change from case to case. Expected parts never contain delimiter lines. A body
// with no delimiter yields one empty part, not zero parts. "--bb" and "--B" are not delimiters
// because matching is exact and case-sensitive. Trailing spaces or tabs after "--b" or "--b--"
// still count as a delimiter.
TEST(SplitMultipart, DelimiterTable) {
    // The quoted boundary "b" makes the delimiter line "--b" and the closing line "--b--".
    const std::string top = "Content-Type: multipart/mixed; boundary=\"b\"";
    // The label in "what" is shown through SCOPED_TRACE. "body" holds the lines after the top
    // header. "parts" holds the expected parts, each a list of lines in order.
    struct Case {
        const char* what;
        Lines body;
        std::vector<Lines> parts;
    } cases[] = {
        {"preamble and epilogue dropped",
         {"preamble", "--b", "", "one", "--b", "Content-Type: text/plain", "", "two", "--b--", "epilogue"},
         {{"", "one"}, {"Content-Type: text/plain", "", "two"}}},
        {"an empty part between two delimiters", {"--b", "--b", "", "x", "--b--"}, {{}, {"", "x"}}},
        {"closing right after a delimiter", {"--b", "", "x", "--b", "--b--", "epilogue"}, {{"", "x"}, {}}},
        {"delimiter as the last line", {"--b", "", "x", "--b"}, {{"", "x"}, {}}},
        {"no closing delimiter", {"--b", "", "x"}, {{"", "x"}}},
        {"no delimiter at all", {"text", "--bb", "--B"}, {{}}},
        {"padding after delimiters", {"--b \t", "", "x", "--b-- "}, {{"", "x"}}},
        {"case counts", {"--b", "", "x", "--B", "y", "--b--"}, {{"", "x", "--B", "y"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The top header and an empty line come first, so the body lines start after the header
        // block as in a real message.
        Lines message{top, ""};
        message.insert(message.end(), c.body.begin(), c.body.end());
        // The vector starts empty here because SplitMultipart appends to it, as the two calls in
        // NotMultipartIsOnePart show.
        std::vector<TStringList> parts;
        SplitMultipart(parts, message);
        EXPECT_EQ(parts, c.parts);
    }
}

// The outer Content-Type is folded across two lines and uses an unquoted boundary. The nested
// multipart/alternative part is replaced by its own parts, in document order. The "--inner" line
// inside the text/plain part stays text, because only the boundary of the enclosing multipart
// splits a part.
TEST(SplitMultipart, NestedPartsInDocumentOrder) {
    std::string text =
        "Content-Type: multipart/mixed;\r\n boundary=outer\r\n\r\n"
        "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
        "--inner\r\n\r\nplain\r\n--inner\r\nContent-Type: text/html\r\n\r\nhtml\r\n--inner--\r\n"
        "--outer\r\nContent-Type: text/plain\r\n\r\n--inner\r\nnot split\r\n--outer--\r\n";
    std::vector<TStringList> parts;
    // The string_view overload takes raw text with CRLF line ends, and the expected lines carry no
    // "\r".
    SplitMultipart(parts, std::string_view(text));
    EXPECT_EQ(parts, (std::vector<TStringList>{{"", "plain"},
                                                {"Content-Type: text/html", "", "html"},
                                                {"Content-Type: text/plain", "", "--inner", "not split"}}));
}

// A non-multipart Content-Type, or no Content-Type at all, gives the whole message as one part,
// header lines included, and "--b" is not split on. Both calls append to the same vector.
TEST(SplitMultipart, NotMultipartIsOnePart) {
    std::vector<TStringList> parts;
    SplitMultipart(parts, TStringList{"Content-Type: text/plain", "", "--b", "x"});
    SplitMultipart(parts, TStringList{"no header", "", "body"});
    EXPECT_EQ(parts, (std::vector<TStringList>{{"Content-Type: text/plain", "", "--b", "x"},
                                                {"no header", "", "body"}}));
}

// Content type and transfer encoding come back upper-cased, with TEXT/PLAIN and 7BIT when no line
// gives them. A Content-Type name wins over a Content-Disposition filename. The filename is taken
// from a parameter on a folded line, from an encoded word, or from percent-encoded and numbered
// filename* pieces that are joined. A quoted piece keeps its ";".
TEST(GetPartInfo, HeaderTable) {
    // These are the expected decoded names: the ISO-2022-JP encoded word is expected as Shift_JIS
    // bytes, while the UTF-8 encoded word and the filename* forms keep UTF-8 bytes.
    const std::string sjis = "\x8e\x91\x97\xbf.txt";
    const std::string utf8 = "\xe8\xb3\x87\xe6\x96\x99.txt";
    struct Case {
        Lines header;
        const char* contentType;
        std::string fileName;
        const char* encoding;
    } cases[] = {
        {{}, "TEXT/PLAIN", "", "7BIT"},
        {{"Subject: x"}, "TEXT/PLAIN", "", "7BIT"},
        {{"Content-Type: Application/PDF; Name=\"a b.pdf\"", "Content-Transfer-Encoding: Base64"},
         "APPLICATION/PDF", "a b.pdf", "BASE64"},
        {{"Content-Type: application/pdf; name = \"x.pdf\""}, "APPLICATION/PDF", "x.pdf", "7BIT"},
        {{"Content-Type: application/pdf;", "\tname=x.pdf; x-mac-type=50444620"}, "APPLICATION/PDF", "x.pdf", "7BIT"},
        {{"Content-Type: image/png", "Content-Disposition: attachment; filename=\"p.png\""},
         "IMAGE/PNG", "p.png", "7BIT"},
        {{"Content-Type: image/png; name=\"ct.png\"", "Content-Disposition: inline; filename=\"cd.png\""},
         "IMAGE/PNG", "ct.png", "7BIT"},
        // A part without a Content-Type line still has a disposition name.
        {{"Content-Disposition: attachment; filename=d.txt"}, "TEXT/PLAIN", "d.txt", "7BIT"},
        {{"Content-Type: text/plain; name=\"=?ISO-2022-JP?B?GyRCO3FOQRsoQi50eHQ=?=\""}, "TEXT/PLAIN", sjis, "7BIT"},
        {{"Content-Type: text/plain; name=\"=?UTF-8?B?6LOH5paZLnR4dA==?=\""}, "TEXT/PLAIN", utf8, "7BIT"},
        {{"Content-Disposition: attachment; filename*=UTF-8''%E8%B3%87%E6%96%99.txt"}, "TEXT/PLAIN", utf8, "7BIT"},
        {{"Content-Disposition: attachment;", " filename*0*=UTF-8''%E8%B3%87;", " filename*1*=%E6%96%99.txt"},
         "TEXT/PLAIN", utf8, "7BIT"},
        {{"Content-Disposition: attachment; filename*0=\"a;b\"; filename*1=\".txt\""}, "TEXT/PLAIN", "a;b.txt", "7BIT"},
        // Only the header block counts.
        {{"", "Content-Type: image/png; name=x.png"}, "TEXT/PLAIN", "", "7BIT"},
    };
    for (const Case& c : cases) {
        // The cases carry no labels, so the printed header lines identify a failing case.
        SCOPED_TRACE(::testing::PrintToString(c.header));
        PartInfo info = GetPartInfo(c.header);
        EXPECT_EQ(info.ContentType, c.contentType);
        EXPECT_EQ(info.FileName, c.fileName);
        EXPECT_EQ(info.Encoding, c.encoding);
    }
}

}  // namespace
}  // namespace moltbell
