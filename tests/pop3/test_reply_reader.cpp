// The line I/O alone, fed from memory in pieces of every size.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "pop3/message_text.h"
#include "pop3/reply_reader.h"

namespace moltbell {
namespace {

// Hands out the given pieces one read at a time, then reports the end of the
// stream (or, when `endless`, nothing ever again).
class PieceSource : public ByteSource {
public:
    explicit PieceSource(std::deque<std::string> pieces, bool endless = false)
        : pieces_(std::move(pieces)), endless_(endless) {}
    bool WaitForData(int timeoutMs) override {
        if (!pieces_.empty() || !endless_) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    size_t Read(char* buffer, size_t count) override {
        if (pieces_.empty()) {
            closed_ = !endless_;
            return 0;
        }
        std::string& front = pieces_.front();
        size_t n = std::min(count, front.size());
        front.copy(buffer, n);
        front.erase(0, n);
        if (front.empty()) pieces_.pop_front();
        return n;
    }
    bool PeerClosed() const override { return closed_; }

private:
    std::deque<std::string> pieces_;
    bool endless_;
    bool closed_ = false;
};

std::deque<std::string> Split(const std::string& text, size_t size) {
    std::deque<std::string> pieces;
    for (size_t i = 0; i < text.size(); i += size) pieces.push_back(text.substr(i, size));
    return pieces;
}

TEST(ReplyReader, StatusFields) {
    struct Case {
        std::string chunk, status, text;
        bool error;
    } cases[] = {
        {"+OK 2 320\r\n", "+OK", "2 320", false},
        {"-ERR bad\r\n", "-ERR", "bad", true},
        {"-ERRX\r\n", "-ERR", "X", true},  // only four characters are the status
        // Only "+OK" succeeds; anything else fails with its line as the text.
        {"-err no\r\n", "-err", "-err no", true},
        {"+OK 2 320", "+OK", "", false},  // no CR LF: no text
        {"+OK\r\n", "+OK", "", false},
        {"", "", "", true},
        {"OK 3 100\r\n", "OK 3", "OK 3 100", true},
        {"* hello\r\n+OK\r\n", "* he", "* hello", true},
        {"+OK   a  b  \r\nmore\r\n", "+OK", "a  b", false},
        // Control characters show as "?", and the text stays short.
        {"-ERR a\x1b[2Jb\x07" "c\r\n", "-ERR", "a?[2Jb?c", true},
        {"-ERR " + std::string(500, 'x') + "\r\n", "-ERR", std::string(kMaxReplyTextLength, 'x'), true},
        {"-ERR " + std::string(199, 'x') + "\xc3\xa9\r\n", "-ERR", std::string(199, 'x'), true},
    };
    for (const Case& c : cases) {
        ReplyFields f = ParseReplyStatus(c.chunk);
        EXPECT_EQ(f.Status, c.status) << c.chunk;
        EXPECT_EQ(f.Text, c.text) << c.chunk;
        EXPECT_EQ(f.Error, c.error) << c.chunk;
    }
}

// Bytes a server sent unasked are found without waiting; the end of the
// stream is none.
TEST(ReplyReader, UnaskedBytes) {
    {
        PieceSource source(Split("+OK\r\n+OK again\r\n", 5));
        ReplyReader reader(source);
        EXPECT_EQ(reader.ReadLine(), "+OK\r\n");
        EXPECT_TRUE(reader.HasUnasked());
        EXPECT_EQ(reader.ReadLine(), "+OK again\r\n");
    }
    {
        PieceSource source(Split("+OK\r\n", 1024));
        ReplyReader reader(source);
        EXPECT_EQ(reader.ReadLine(), "+OK\r\n");
        EXPECT_FALSE(reader.HasUnasked());
    }
}

TEST(ReplyReader, LinesInAnyPiecesKeepWhatFollows) {
    const std::string stream = "+OK one\r\n-ERR two\r\n+OK\r\nbody\r\n.\r\n";
    for (size_t size : {1u, 2u, 3u, 7u, 1024u}) {
        PieceSource source(Split(stream, size));
        ReplyReader reader(source);
        EXPECT_EQ(reader.ReadLine(), "+OK one\r\n") << size;
        EXPECT_EQ(reader.ReadLine(), "-ERR two\r\n") << size;
        EXPECT_EQ(reader.ReadLine(), "+OK\r\n") << size;
        std::string rest;
        while (rest.size() < 9) rest += reader.ReadChunk();
        EXPECT_EQ(rest, "body\r\n.\r\n") << size;
    }
}

TEST(ReplyReader, EndOfStreamInsideAReplyFails) {
    PieceSource source({"+OK 3 1"});
    ReplyReader reader(source);
    try {
        reader.ReadLine();
        FAIL() << "no failure";
    } catch (const EReplyError& e) {
        EXPECT_STREQ(e.what(), "Connection closed");
    }
}

TEST(ReplyReader, OverlongLineFails) {
    PieceSource source(Split(std::string(ReplyReader::kMaxLineLength + 2048, 'a'), 1024));
    ReplyReader reader(source);
    EXPECT_THROW(reader.ReadLine(), EReplyError);
}

TEST(ReplyReader, SilenceTimesOutAndCallsIdle) {
    PieceSource source({}, true);
    ReplyReader reader(source);
    int idle = 0;
    reader.Idle = [&] { ++idle; };
    reader.TimeoutMs = 700;
    try {
        reader.ReadLine();
        FAIL() << "no failure";
    } catch (const EReplyError& e) {
        EXPECT_STREQ(e.what(), "Timed out");
    }
    EXPECT_GE(idle, 3);
}

TEST(TerminatorScanner, FoundAcrossEverySplit) {
    const std::string reply = "+OK\r\nSubject: x\r\n..dotted\r\n\r\n.\r\nNEXT";
    const size_t end = reply.size() - 4;
    for (size_t cut = 0; cut <= reply.size(); ++cut) {
        TerminatorScanner scanner;
        size_t first = scanner.Feed(std::string_view(reply).substr(0, cut));
        if (cut >= end) {
            EXPECT_EQ(first, end) << cut;
            continue;
        }
        ASSERT_EQ(first, std::string_view::npos) << cut;
        EXPECT_EQ(scanner.Feed(std::string_view(reply).substr(cut)), end - cut) << cut;
    }
}

TEST(TerminatorScanner, EmptyBodyAndOneByteFeeds) {
    TerminatorScanner scanner;
    EXPECT_EQ(scanner.Feed("+OK\r\n.\r\n"), 8u);
    const std::string reply = "+OK\r\na\r\n..\r\n.\r\n";
    TerminatorScanner bytes;
    for (size_t i = 0; i < reply.size(); ++i) {
        size_t got = bytes.Feed(reply.substr(i, 1));
        EXPECT_EQ(got, i + 1 == reply.size() ? 1u : std::string_view::npos) << i;
    }
}

// Lines end at CR LF, a lone CR or a lone LF; a line end at the very end
// adds no empty line; NUL bytes stay.
TEST(SplitLines, EveryLineEnd) {
    struct Case {
        std::string text;
        TStringList lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        {"\n\n", {"", ""}},
        {"\r\r\n\n\r", {"", "", "", ""}},
        {std::string("x\0y\r\nz", 6), {std::string("x\0y", 3), "z"}},
        {"\n\ra", {"", "", "a"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
        // Without the first line, as a reply is split after its status line.
        TStringList rest = c.lines;
        if (!rest.empty()) rest.erase(rest.begin());
        EXPECT_EQ(SplitLinesAfterFirst(c.text), rest) << c.text;
    }
}

// The header block of a TOP reply read in place: the lines SplitLinesAfterFirst
// and the unstuffing give, up to the first empty line; a complete reply's
// terminator is never a header line.
TEST(HeaderBlockViews, AgreesWithTheSplitLines) {
    const std::string replies[] = {
        "+OK\r\nSubject: a\r\n\r\nbody\r\n.\r\n",
        "+OK\r\nSubject: a\r\n\tfolded\r\n.\r\n",
        "+OK\r\n..Subject\r\n.\r\n\r\n.\r\n",
        "+OK\nA: 1\rB: 2\n\nC: 3\n.\n",
        "+OK\r\n.\r\n",
        "+OK no line end",
        "",
        "+OK\r\nA: cut sho",
        std::string("+OK\r\nX: \0y\r\n.\r\n", 16),
    };
    for (const std::string& reply : replies) {
        for (bool complete : {true, false}) {
            TStringList lines = SplitLinesAfterFirst(reply);
            if (complete) {
                UnstuffReplyAfterStatus(lines);
            } else {
                UnstuffLines(lines);
            }
            lines.erase(std::find(lines.begin(), lines.end(), std::string()), lines.end());
            std::vector<std::string_view> views;
            HeaderBlockViews(reply, complete, views);
            EXPECT_EQ(TStringList(views.begin(), views.end()), lines) << reply << " complete " << complete;
        }
    }
}

}  // namespace
}  // namespace moltbell
