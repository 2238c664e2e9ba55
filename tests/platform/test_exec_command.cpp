// A configured command run without a shell: the Exec-style splitting of its
// command line, its first output line, and its bounds (a command that hangs
// is killed, a failing one gives no output, too much output is refused).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/cancel_token.h"
#include "platform/exec_command.h"

namespace moltbell {
namespace {

using Words = std::vector<std::string>;

TEST(ExecCommand, SplitTable) {
    struct Case {
        const char* line;
        std::optional<Words> words;
    };
    const Case cases[] = {
        {"", Words{}},
        {"   \t ", Words{}},
        {"oauth2-token", Words{"oauth2-token"}},
        {"  get-token   --user  me@example.org ", Words{"get-token", "--user", "me@example.org"}},
        {R"("/opt/My Tools/token" --account "a b")", Words{"/opt/My Tools/token", "--account", "a b"}},
        {R"(pass "show" mail/token)", Words{"pass", "show", "mail/token"}},
        {R"(x "a\"b" "c\\d" "\$HOME" "\`x\`")", Words{"x", R"(a"b)", R"(c\d)", "$HOME", "`x`"}},
        {R"(x pre"quoted part"post)", Words{"x", "prequoted partpost"}},
        {R"(x "")", Words{"x", ""}},
        // No shell: what a shell would expand stays as it is.
        {"sh -c $HOME;ls|cat *", Words{"sh", "-c", "$HOME;ls|cat", "*"}},
        {R"(x a\b)", Words{"x", R"(a\b)"}},
        {R"(x "open)", std::nullopt},
        {R"(x "bad \n escape")", std::nullopt},
        {R"(x "ends in \)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitExecLine(c.line), c.words);
    }
}

TEST(ExecCommand, FirstLineOfOutput) {
    EXPECT_EQ(FirstOutputLine("tok123\nsecond\n"), "tok123");
    EXPECT_EQ(FirstOutputLine("  tok\r\n"), "tok");
    EXPECT_EQ(FirstOutputLine("\nlater"), "");
    EXPECT_EQ(FirstOutputLine("no end"), "no end");
}

TEST(ExecCommand, RunsWithoutAShell) {
    CommandResult r = RunCommand({"printf", "%s\\n%s\\n", "tok en;$HOME", "second"});
    EXPECT_EQ(r.outcome, CommandOutcome::Success);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(FirstOutputLine(r.output), "tok en;$HOME");
}

TEST(ExecCommand, FailuresGiveNoOutput) {
    CommandResult failed = RunCommand({"sh", "-c", "echo half-token; echo oops >&2; exit 3"});
    EXPECT_EQ(failed.outcome, CommandOutcome::Failed);
    EXPECT_EQ(failed.exit_status, 3);
    EXPECT_EQ(failed.output, "");

    CommandResult missing = RunCommand({"/nonexistent/moltbell-token-helper"});
    EXPECT_EQ(missing.outcome, CommandOutcome::Failed);
    EXPECT_EQ(missing.output, "");

    EXPECT_EQ(RunCommand({}).outcome, CommandOutcome::Failed);

    CommandOptions small;
    small.max_output = 1000;
    CommandResult flood = RunCommand({"yes"}, small);
    EXPECT_EQ(flood.outcome, CommandOutcome::TooLarge);
    EXPECT_EQ(flood.output, "");
}

// A command that never ends is killed at its bound, with whatever it started
// (the child that keeps the output open included).
TEST(ExecCommand, HangingCommandIsKilled) {
    CommandOptions options;
    options.timeout = std::chrono::milliseconds(300);
    for (const Words& argv : {Words{"sleep", "60"}, Words{"sh", "-c", "echo partial; sleep 60"},
                              Words{"sh", "-c", "(sleep 60; echo late) & echo tok; exit 0"}}) {
        SCOPED_TRACE(argv.back());
        auto start = std::chrono::steady_clock::now();
        CommandResult r = RunCommand(argv, options);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.outcome, CommandOutcome::TimedOut);
        EXPECT_EQ(r.output, "");
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

TEST(ExecCommand, CancelEndsTheRun) {
    CancelToken cancel;
    cancel.Cancel();
    CommandOptions options;
    options.cancel = &cancel;
    auto start = std::chrono::steady_clock::now();
    CommandResult r = RunCommand({"sleep", "60"}, options);
    EXPECT_EQ(r.outcome, CommandOutcome::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace moltbell
