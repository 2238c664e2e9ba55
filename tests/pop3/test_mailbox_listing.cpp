// The UIDL listing as the seen-message memory trusts it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pop3/mailbox_listing.h"

namespace moltbell {
namespace {

// Only an id that names one message, given to a number listed once, is
// kept; a listing out of order is put in order. Short ids and ids too long
// to sit inside their strings take the same way.
TEST(ListedIds, OnlyIdsThatNameOneMessageAreTrusted) {
    const std::string longA(40, 'a'), longB(40, 'b');
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, std::string>> listed;
        std::vector<std::string> ids;  // IdOf(1), IdOf(2), ...
    } cases[] = {
        {"in order", {{1, "x"}, {2, longA}, {3, "z"}}, {"x", longA, "z"}},
        {"out of order", {{3, "z"}, {1, "x"}, {2, "y"}}, {"x", "y", "z"}},
        {"a number listed twice", {{1, "x"}, {2, "y"}, {2, "w"}, {3, "z"}}, {"x", "", "z"}},
        {"one short id for two messages", {{1, "x"}, {2, "y"}, {3, "x"}, {4, "v"}}, {"", "y", "", "v"}},
        {"one long id for three messages", {{1, longA}, {2, longB}, {3, longA}, {4, longA}}, {"", longB, "", ""}},
    };
    for (const Case& c : cases) {
        ListedIds ids;
        for (const auto& [number, uid] : c.listed) ids.Add(number, uid);
        ids.Finish();
        ASSERT_TRUE(ids.Listed()) << c.name;
        for (size_t n = 0; n < c.ids.size(); ++n)
            EXPECT_EQ(ids.IdOf(static_cast<uint32_t>(n + 1)), c.ids[n]) << c.name << ", message " << n + 1;
        EXPECT_EQ(ids.IdOf(static_cast<uint32_t>(c.ids.size() + 1)), "") << c.name;
    }
}

// UIDL lines: a number above 0, one id of printable characters, nothing but
// blanks around them.
TEST(ParseUidlLine, TakesOnlyWellFormedLines) {
    struct Case {
        std::string line;
        bool ok;
        uint32_t number;
        std::string uid;
    } cases[] = {
        {"1 whqtswO00WBw418f9t5JxYwZ", true, 1, "whqtswO00WBw418f9t5JxYwZ"},
        {"  70000 \t id-7 \t ", true, 70000, "id-7"},
        {"2 !~", true, 2, "!~"},
        {"0 zero", false, 0, ""},
        {"3", false, 0, ""},
        {"3 two words", false, 0, ""},
        {"3 bad\x01id", false, 0, ""},
        {"3 caf\xC3\xA9", false, 0, ""},
        {"x 1", false, 0, ""},
        {"4 " + std::string(kMaxUniqueIdLength, 'a'), true, 4, std::string(kMaxUniqueIdLength, 'a')},
        {"4 " + std::string(kMaxUniqueIdLength + 1, 'a'), false, 0, ""},
    };
    for (const Case& c : cases) {
        uint32_t number = 0;
        std::string_view uid;
        ASSERT_EQ(ParseUidlLine(c.line, number, uid), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(number, c.number) << c.line;
        EXPECT_EQ(uid, c.uid) << c.line;
    }
}

}  // namespace
}  // namespace moltbell
