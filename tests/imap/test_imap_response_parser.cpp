// The IMAP response reader on byte strings, whole and in pieces: what it
// makes of good responses, and the clear error each bad one ends in.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "imap/response_parser.h"

namespace moltbell {
namespace {

// Reads responses until the reader throws. The end of the stream is reported as an
// EImapResponseError whose text is kImapConnectionClosed; that one is taken as the normal end and
// returns what was read, wherever the stream stopped. Any other error goes on to the test. The
// piece value is passed to ImapMemorySource, so the same bytes can be handed to the reader in
// differently sized chunks.
std::vector<ImapResponse> ReadAll(const std::string& bytes, size_t piece = 0, ImapLimits limits = {}) {
    ImapMemorySource source(bytes, piece);
    ImapResponseReader reader(source, limits);
    std::vector<ImapResponse> out;
    while (true) {
        try {
            out.push_back(reader.Read());
        } catch (const EImapResponseError& e) {
            if (std::string(e.what()) == kImapConnectionClosed) return out;
            throw;
        }
    }
}

// The first error, the end of the stream included.
std::string ErrorOf(const std::string& bytes, ImapLimits limits = {}) {
    // Reads the whole string with a single-argument ImapMemorySource and returns the text of the
    // first error. A string holding only good responses therefore yields kImapConnectionClosed.
    ImapMemorySource source(bytes);
    ImapResponseReader reader(source, limits);
    try {
        while (true) reader.Read();
    } catch (const EImapResponseError& e) {
        return e.what();
    }
    return "(no error)";
}

// Shown as "A:x", "S:x", "NIL" or "(...)", so that a table can say what a value is.
std::string Show(const ImapValue& v) {
    // Gives the tables a compact encoding of a value. For example, a LIST value of atom a followed
    // by a list holding atom b shows as "(A:a (A:b))". String bytes are copied unchanged, so a
    // literal's NUL and CR LF appear as they are.
    switch (v.kind) {
        case ImapValue::Kind::Atom:
            return "A:" + v.text;
        case ImapValue::Kind::String:
            return "S:" + v.text;
        case ImapValue::Kind::Nil:
            return "NIL";
        case ImapValue::Kind::List: {
            std::string out = "(";
            // The separator goes only between items, so an empty list shows as "()".
            for (size_t i = 0; i < v.items.size(); ++i) out += (i ? " " : "") + Show(v.items[i]);
            return out + ")";
        }
    }
    return "?";
}

// Joins the shown values with single spaces. An empty vector gives "", which the tables use for
// "no code arguments" and "no data".
std::string Show(const std::vector<ImapValue>& values) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) out += (i ? " " : "") + Show(values[i]);
    return out;
}

// One expected response. An empty string means the field must be empty, and number -1 means the
// response's optional number must be unset.
struct GoodCase {
    const char* label;
    std::string bytes;
    ImapResponse::Kind kind;
    std::string tag, status, code, codeArgs, text, name;
    int64_t number;  // -1: none
    std::string data;
};

TEST(ImapResponseParser, ReadsEachKindOfResponseWholeAndInPieces) {
    using K = ImapResponse::Kind;
    using namespace std::string_literals;
    // The string_literals suffix keeps the embedded NUL; a plain char pointer literal would end
    // the body at it. The trailing CR LF CR LF checks that line ends inside a literal are taken as
    // data.
    const std::string body = "From: a@b\r\nSubject: x\r\n\r\n\0\r\n\r\n"s;
    // The announced size comes from body.size(), so the {n} prefix counts the NUL and every CR LF
    // exactly.
    const std::string fetch = "* 12 FETCH (UID 45 BODY[HEADER.FIELDS (FROM SUBJECT)] {" +
                              std::to_string(body.size()) + "}\r\n" + body + " FLAGS (\\Seen))\r\n";
    const std::vector<GoodCase> cases = {
        {"greeting with capabilities", "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] Dovecot ready.\r\n",
         K::Untagged, "", "OK", "CAPABILITY", "A:IMAP4rev1 A:SASL-IR A:AUTH=PLAIN", "Dovecot ready.", "", -1,
         ""},
        {"tagged OK with a number code", "a1 OK [UIDVALIDITY 5] done\r\n", K::Tagged, "a1", "OK",
         "UIDVALIDITY", "A:5", "done", "", -1, ""},
        {"code without arguments, lower case status", "* no [ALERT] Disk full\r\n", K::Untagged, "", "NO",
         "ALERT", "", "Disk full", "", -1, ""},
        {"code holding a list", "* OK [PERMANENTFLAGS (\\Seen \\*)] Limited\r\n", K::Untagged, "", "OK",
         "PERMANENTFLAGS", "(A:\\Seen A:\\*)", "Limited", "", -1, ""},
        {"status without text", "a2 BAD\r\n", K::Tagged, "a2", "BAD", "", "", "", "", -1, ""},
        {"text that looks like data", "* BYE {5} (not \"a literal\r\n", K::Untagged, "", "BYE", "", "",
         "{5} (not \"a literal", "", -1, ""},
        {"continuation", "+ go ahead\r\n", K::Continuation, "", "", "", "", "go ahead", "", -1, ""},
        {"empty continuation", "+\r\n", K::Continuation, "", "", "", "", "", "", -1, ""},
        {"exists", "* 23 EXISTS\r\n", K::Untagged, "", "", "", "", "", "EXISTS", 23, ""},
        {"bare LF ends a line", "* 4 expunge\n", K::Untagged, "", "", "", "", "", "EXPUNGE", 4, ""},
        {"status with quoted name and escapes",
         "* STATUS \"a \\\"b\\\" \\\\c\" (MESSAGES 4 UNSEEN 2 UIDNEXT 9 UIDVALIDITY 17)\r\n", K::Untagged, "",
         "", "", "", "", "STATUS", -1,
         "S:a \"b\" \\c (A:MESSAGES A:4 A:UNSEEN A:2 A:UIDNEXT A:9 A:UIDVALIDITY A:17)"},
        {"literal name with a non-synchronizing size", "* STATUS {3+}\r\nx y (MESSAGES 1)\r\n", K::Untagged,
         "", "", "", "", "", "STATUS", -1, "S:x y (A:MESSAGES A:1)"},
        {"search", "* SEARCH 1 5 4294967295\r\n", K::Untagged, "", "", "", "", "", "SEARCH", -1,
         "A:1 A:5 A:4294967295"},
        {"empty search", "* SEARCH\r\n", K::Untagged, "", "", "", "", "", "SEARCH", -1, ""},
        {"NIL in any case and nested lists", "* LIST (\\HasNoChildren) nil ((a (b)) NIL)\r\n", K::Untagged,
         "", "", "", "", "", "LIST", -1, "(A:\\HasNoChildren) NIL ((A:a (A:b)) NIL)"},
        {"fetch whose literal holds CR LF and NUL", fetch, K::Untagged, "", "", "", "", "", "FETCH", 12,
         "(A:UID A:45 A:BODY[HEADER.FIELDS (FROM SUBJECT)] S:" + body + " A:FLAGS (A:\\Seen))"},
        {"empty literal", "* FETCH {0}\r\n\r\n", K::Untagged, "", "", "", "", "", "FETCH", -1, "S:"},
    };
    for (const GoodCase& c : cases) {
        // Each case is fed with piece 0, 1 and 3 and must give the same single response every
        // time, so the reader may not depend on how bytes are split across reads, including inside
        // a literal.
        for (size_t piece : {size_t{0}, size_t{1}, size_t{3}}) {
            SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
            std::vector<ImapResponse> got = ReadAll(c.bytes, piece);
            // ASSERT rather than EXPECT, so that got[0] is never touched when nothing was read.
            ASSERT_EQ(got.size(), 1u);
            const ImapResponse& r = got[0];
            EXPECT_EQ(r.kind, c.kind);
            EXPECT_EQ(r.tag, c.tag);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(Show(r.codeArgs), c.codeArgs);
            EXPECT_EQ(r.text, c.text);
            EXPECT_EQ(r.name, c.name);
            // The number is optional. Here it is mapped to -1 when absent: "* 23 EXISTS" gives 23,
            // and "a1 OK" gives -1.
            EXPECT_EQ(r.number ? static_cast<int64_t>(*r.number) : -1, c.number);
            EXPECT_EQ(Show(r.data), c.data);
        }
    }
}

TEST(ImapResponseParser, ReadsResponsesOneAfterAnother) {
    // Pieces of 2 make each of the four responses straddle read boundaries. The untagged BYE keeps
    // its status, and the tagged reply comes last with its text.
    std::vector<ImapResponse> got = ReadAll(
        "* 3 EXISTS\r\n* 1 FETCH (FLAGS (\\Seen))\r\n* BYE shutting down\r\na7 OK LOGOUT done\r\n", 2);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].name, "EXISTS");
    EXPECT_EQ(got[1].name, "FETCH");
    EXPECT_EQ(got[2].status, "BYE");
    EXPECT_EQ(got[3].tag, "a7");
    EXPECT_EQ(got[3].text, "LOGOUT done");
}

TEST(ImapResponseParser, EndsEachBadResponseWithItsCause) {
    // Small limits let each bound be hit with short inputs. "{51}" is one past maxLiteralSize 50,
    // "* OK " plus 200 letters passes maxLineLength 100, and "(((((a)))))" has five levels against
    // maxDepth 4.
    ImapLimits small;
    small.maxLineLength = 100;
    small.maxLiteralSize = 50;
    small.maxResponseSize = 300;
    small.maxDepth = 4;
    small.maxSessionBytes = 1000;
    // Ten literals of 40 bytes each stay under maxLiteralSize 50, and every line part is short.
    // Together their 400 bytes pass maxResponseSize 300, so only the response bound can fire.
    const std::string manyLiterals = [] {
        std::string s = "* FETCH (";
        for (int i = 0; i < 10; ++i) s += "{40}\r\n" + std::string(40, 'x') + " ";
        return s + ")\r\n";
    }();
    // Each line is 27 bytes and fine on its own; 40 of them make 1080 bytes, past maxSessionBytes
    // 1000. The message states the bound in whole MiB, so 1000 bytes shows as 0.
    const std::string manyLines = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "* 1 EXISTS and more words\r\n";
        return s;
    }();
    struct BadCase {
        const char* label;
        std::string bytes;
        std::string error;
    };
    // A 20-digit size must end in "Literal too large", not a number error, so the size is bounded
    // before it can overflow. An endless line must hit the line bound before the end of the stream
    // is reached.
    const std::vector<BadCase> cases = {
        {"a literal announcing 2 GB", "* 1 FETCH (BODY[] {2147483648}\r\n", "Literal too large"},
        {"a literal announcing 20 digits", "* 1 FETCH (BODY[] {99999999999999999999}\r\n",
         "Literal too large"},
        {"a literal just past the bound", "* FETCH {51}\r\n", "Literal too large"},
        {"an endless line", "* OK " + std::string(200, 'a'), "Response line too long"},
        {"an endless atom", "* SEARCH " + std::string(200, '1'), "Response line too long"},
        {"lists nested too deeply", "* LIST (((((a)))))\r\n", "Response nested too deeply"},
        {"sections nested too deeply", "* FETCH (BODY[[[[[a]]]]] x)\r\n", "Response nested too deeply"},
        {"literals past the response bound", manyLiterals, "Response too large"},
        {"a session past its bound", manyLines, "Server sent more than 0 MiB in one session"},
        {"garbage instead of a tagged reply", "HTTP/1.1 400 Bad Request\r\n",
         "Malformed response: tagged reply without OK, NO or BAD"},
        {"an empty line", "\r\n", "Malformed response: bad tag"},
        {"a tag with a bad character", "a(1 OK\r\n", "Malformed response: bad tag"},
        {"an untagged star without a blank", "*OK\r\n", "Malformed response: expected ' '"},
        {"an unclosed list", "* LIST (a b\r\n", "Malformed response: unclosed list"},
        {"an unbalanced parenthesis", "* LIST a)\r\n", "Malformed response: unbalanced parenthesis"},
        {"a line break in a quoted string", "* LIST \"a\r\nb\"\r\n",
         "Malformed response: line break in a quoted string"},
        {"a literal without its size", "* FETCH {}\r\n", "Malformed response: bad literal"},
        {"a stray carriage return", "* 1 EXISTS\rX\n", "Malformed response: stray carriage return"},
        {"an unclosed response code", "* OK [ALERT hi\r\n", "Malformed response: unclosed list"},
        {"a number past 32 bits", "* 4294967296 EXISTS\r\n", "Malformed response: number out of range"},
        {"the end of the stream inside a literal", "* FETCH {10}\r\nabc", kImapConnectionClosed},
        {"the end of the stream inside a line", "* 1 EXI", kImapConnectionClosed},
    };
    // Every case is read whole with the small limits, and only the first error is compared.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ErrorOf(c.bytes, small), c.error);
    }
}

// A source that never sends anything: each wait is bounded by TimeoutMs,
// the whole session by Deadline.
class SilentSource : public ImapByteSource {
public:
    // Sleeps the full wait and then reports no data, so each wait of the reader ends by its
    // timeout.
    bool WaitForData(int timeoutMs) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    size_t Read(char*, size_t) override { return 0; }
    bool PeerClosed() const override { return false; }
};

TEST(ImapResponseParser, BoundsEveryWait) {
    SilentSource silent;
    ImapResponseReader reader(silent);
    reader.TimeoutMs = 300;
    // The first read must end with kImapTimedOut after one 300 ms wait. The 3 s bound only checks
    // that the reader does not keep waiting again.
    auto start = std::chrono::steady_clock::now();
    try {
        reader.Read();
        FAIL() << "read from a silent server";
    } catch (const EImapResponseError& e) {
        EXPECT_STREQ(e.what(), kImapTimedOut);
    }
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));
    // With a 30 s wait, the 200 ms Deadline is what must end the second read, and it is reported
    // as kImapSessionTooSlow, not as a timeout.
    reader.TimeoutMs = 30000;
    reader.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    try {
        reader.Read();
        FAIL() << "read past the deadline";
    } catch (const EImapResponseError& e) {
        EXPECT_STREQ(e.what(), kImapSessionTooSlow);
    }
}

TEST(ImapResponseParser, KnowsBytesLeftAfterAResponse) {
    // The first source holds a second response behind the tagged reply. HasUnasked reports such
    // bytes already received past the response just read, and the clean source has none left.
    ImapMemorySource source("a1 OK Begin TLS\r\n* OK injected\r\n");
    ImapResponseReader reader(source);
    EXPECT_EQ(reader.Read().tag, "a1");
    EXPECT_TRUE(reader.HasUnasked());
    ImapMemorySource clean("a1 OK Begin TLS\r\n");
    ImapResponseReader cleanReader(clean);
    cleanReader.Read();
    EXPECT_FALSE(cleanReader.HasUnasked());
}

TEST(ImapResponseParser, SafeTextIsOneShortLine) {
    // Each CR, LF and tab becomes '?', so the text stays on one line.
    EXPECT_EQ(ImapSafeText("Mailbox\r\ndoes\tnot exist"), "Mailbox??does?not exist");
    std::string longText(150, 'a');
    // Each of the 24 characters is 3 bytes in UTF-8, so the text is 222 bytes. Cutting to at most
    // 200 leaves 50 bytes after the first 150; a cut on a character boundary keeps at most 48 of
    // them, a multiple of 3.
    longText += "日本語日本語日本語日本語日本語日本語日本語日本語";
    std::string cut = ImapSafeText(longText);
    EXPECT_LE(cut.size(), 200u);
    EXPECT_EQ((cut.size() - 150) % 3, 0u);  // never inside a character
}

}  // namespace
}  // namespace moltbell
