// What the "Messages" menu shows for real messages: a mailbox on Dovecot,
// RetrieveAllHeaders through one check, and the menu line of each message,
// compared with what Python's email package reads from the same message.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/account_poll.h"
#include "pop3/kep_pop.h"
#include "support/dovecot.h"
#include "support/hex_bytes.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

struct DisplayCase {
    std::string name;
    std::string expected;  // the menu text after "NNN: ", UTF-8
    std::string origin;    // "python" or "table"
    std::string message;
};

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The messages and their expected lines, made now by Python (see the script).
std::vector<DisplayCase> GenerateMailbox(const test::TempDir& dir) {
    std::string cmd = "python3 '" MOLTBELL_SOURCE_DIR "/tests/support/make_display_subjects.py' '" +
                      dir.path().string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot generate the messages: " + cmd);
    std::vector<DisplayCase> cases;
    std::ifstream expected(dir / "expected.txt");
    std::string line;
    for (int n = 1; std::getline(expected, line); ++n) {
        size_t tab1 = line.find('\t');
        size_t tab2 = line.find('\t', tab1 + 1);
        char file[16];
        std::snprintf(file, sizeof file, "%03d.eml", n);
        cases.push_back({line.substr(0, tab1), FromHex(line.substr(tab1 + 1, tab2 - tab1 - 1)), line.substr(tab2 + 1),
                         test::readFile(dir / file)});
    }
    return cases;
}

TEST(DisplaySubjects, MenuLinesShowSubjectsAsMailReadersDo) {
    MOLTBELL_REQUIRE_DOVECOT();
    test::TempDir generated;
    std::vector<DisplayCase> cases = GenerateMailbox(generated);
    ASSERT_GE(cases.size(), 30u);
    size_t fromPython = 0;
    std::vector<std::string> messages;
    for (const DisplayCase& c : cases) {
        messages.push_back(c.message);
        if (c.origin == "python") ++fromPython;
    }
    // Most rows are Python's reading; the table rows are the exceptions.
    EXPECT_GE(fromPython, 25u);
    test::DovecotServer dovecot({{"alice", "secret", messages}});
    TKepPOP pop;
    TKepMsgList list;
    TAccountSlots slots;
    slots.Hosts[0] = dovecot.Host();
    slots.Ports[0] = dovecot.Port();
    slots.Users[0] = "alice";
    slots.Passwords[0] = "secret";
    TMailLines lines;
    ASSERT_EQ(PollAccounts(pop, list, slots, lines), static_cast<int32_t>(cases.size())) << dovecot.LogText();
    ASSERT_EQ(lines.size(), cases.size() + 2);
    EXPECT_EQ(lines.front(), "[ " + dovecot.Host() + " ]");
    for (size_t i = 0; i < cases.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%03zu: ", i + 1);
        EXPECT_EQ(lines[i + 1], number + cases[i].expected)
            << cases[i].name << " (" << cases[i].origin << ")\n  hex " << test::Hex(lines[i + 1]);
    }
}

}  // namespace
}  // namespace moltbell
