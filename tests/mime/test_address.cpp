/*
 * Table tests for three address helpers: NormalizeAddressList rewrites each comma-separated item
 * as a quoted name followed by an address in angle brackets, ExtractAddress pulls out just the
 * address, and ExtractDisplayName just the name. Their boolean argument adds the angle brackets or
 * the quotes around the result. Each row pairs one raw input with the exact string expected back.
 */
#include <gtest/gtest.h>

#include <string>

#include "mime/address.h"

namespace moltbell {
namespace {

// One table row: the raw header text and the exact string the function must return.
struct Case {
    std::string input;
    std::string expected;
};

// Shift_JIS of the three katakana "テスト".
const std::string kTestSjis = "\x83\x65\x83\x58\x83\x67";

TEST(NormalizeAddressList, Table) {
    const Case cases[] = {
        {"John Smith <jsmith>, (Eve) eve", "\"John Smith\" <jsmith>, \"Eve\" <eve>"},
        {"ab", "\"ab\" <ab>"},                                         // a bare address names itself
        {"\"Smith, John\" <jsmith>", "\"\" <jsmith>"},                 // quoted names go, commas and all
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= <ab>", "\"" + kTestSjis + "\" <ab>"},
        {"x <x>, =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= <ab>", "\"x\" <x>, \"" + kTestSjis + "\" <ab>"},
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= <ab>, y <y>", "\"" + kTestSjis + "\" <ab>, \"y\" <y>"},
        {"a@example.org (Alice)", "\"Alice\" <a@example.org>"},
        {"a <a>,b <b>,", "\"a\" <a>, \"b\" <b>, \"\" <>"},              // every comma makes an item
        {"\"a\" <a>, \"b, c\" <b>", "\"\" <a>, \"\" <b>"},
        {"x\"y <a>", "\"xy\" <a>"},                                      // a lone quote goes by itself
        {"O'Brien <ob>", "\"OBrien\" <ob>"},
        {"", "\"\" <>"},
    };
    // A failing row prints its input, since the loop runs over plain structs without a scoped
    // trace.
    for (const Case& c : cases) EXPECT_EQ(NormalizeAddressList(c.input), c.expected) << c.input;
}

TEST(ExtractAddress, Table) {
    const Case cases[] = {
        {"x) <ab> (c)", "ab"},
        {"John <j@x.org>", "j@x.org"},
        {"  j@x.org (John)  ", "j@x.org"},
        {"(a(b)c) d", "c) d"},                 // comments do not nest
        {"(open <a>", "a"},                    // "(" without ")" is no comment
        {"> a <", ""},                         // ">" before "<": empty
        {"<a", "<a"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractAddress(c.input, false), c.expected) << c.input;
    // With true, the address comes wrapped in angle brackets, and an empty input gives "<>".
    EXPECT_EQ(ExtractAddress("John <j@x.org>", true), "<j@x.org>");
    EXPECT_EQ(ExtractAddress("", true), "<>");
}

TEST(ExtractDisplayName, Table) {
    const Case cases[] = {
        {"John Smith <jsmith>", "John Smith"},
        {"jsmith (John Smith)", "John Smith"},
        {"'John' \"Smith\" <j>", "John Smith"},
        {"<j> (Eve) x", "Eve"},
        {"a ) b ( c", ""},                     // ")" before "(": empty
        {"> a <", "> a <"},                    // ">" before "<": nothing removed
        {"  <j>  ", ""},
        {"", ""},
    };
    // A comment's text wins as the name over what surrounds it, as with "<j> (Eve) x", and quotes
    // and apostrophes are dropped from the name.
    for (const Case& c : cases) EXPECT_EQ(ExtractDisplayName(c.input, false), c.expected) << c.input;
    // With true, the name comes back in double quotes.
    EXPECT_EQ(ExtractDisplayName("Eve <e>", true), "\"Eve\"");
}

}  // namespace
}  // namespace moltbell
