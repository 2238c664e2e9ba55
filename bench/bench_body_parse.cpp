// ParseBody on whole messages with one large attachment: base64 and
// uuencoded, as a mail client would meet them. Reports the encoded bytes
// parsed per second; the decoded bytes pass through a temporary file.

#include <benchmark/benchmark.h>

#include <string>

#include "mime/text_lines.h"
#include "pop3/kep_pop.h"

namespace {

using moltbell::TStringList;

// Every byte value appears, zero included: 7 shares no factor with 256, so i*7+3 runs through all
// 256 values every 256 bytes (i=0 gives 3, i=1 gives 10).
std::string Payload(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

// RFC 2045 base64 in lines of 76 characters.
TStringList Base64Lines(const std::string& data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < data.size(); i += 3) {
        unsigned b[3] = {0, 0, 0};
        size_t n = std::min<size_t>(3, data.size() - i);
        for (size_t k = 0; k < n; ++k) b[k] = static_cast<unsigned char>(data[i + k]);
        // Up to three bytes packed into 24 bits, missing ones as zero; a final single byte (n=1)
        // yields two alphabet characters and "==".
        unsigned v = b[0] << 16 | b[1] << 8 | b[2];
        text += kAlphabet[v >> 18 & 63];
        text += kAlphabet[v >> 12 & 63];
        text += n > 1 ? kAlphabet[v >> 6 & 63] : '=';
        text += n > 2 ? kAlphabet[v & 63] : '=';
    }
    TStringList lines;
    // substr clamps the last line to whatever remains, so it may be shorter than 76.
    for (size_t i = 0; i < text.size(); i += 76) lines.push_back(text.substr(i, 76));
    return lines;
}

TStringList UULines(const std::string& data) {
    // Each six-bit value becomes value+0x20, except zero, which becomes a backquote rather than a
    // space.
    auto enc = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 0x20); };
    TStringList lines{"begin 644 big.bin"};
    for (size_t i = 0; i < data.size(); i += 45) {
        size_t n = std::min<size_t>(45, data.size() - i);
        // The length character counts decoded bytes: a full line of 45 gives 45+0x20, 'M'.
        std::string line(1, enc(static_cast<unsigned>(n)));
        // A last group of fewer than three bytes is padded with zeros; only the length character
        // says how many bytes are real.
        for (size_t k = 0; k < n; k += 3) {
            unsigned b[3] = {0, 0, 0};
            for (size_t j = 0; j < 3 && k + j < n; ++j) b[j] = static_cast<unsigned char>(data[i + k + j]);
            line += enc(b[0] >> 2);
            line += enc((b[0] << 4 | b[1] >> 4) & 63);
            line += enc((b[1] << 2 | b[2] >> 6) & 63);
            line += enc(b[2] & 63);
        }
        lines.push_back(line);
    }
    // A zero-length line, then "end", closes the uuencoded block.
    lines.push_back("`");
    lines.push_back("end");
    return lines;
}

TStringList Message(const TStringList& header, const TStringList& body) {
    TStringList lines = header;
    // The empty line separates the header lines from the body.
    lines.push_back("");
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

size_t TextSize(const TStringList& lines) {
    size_t size = 0;
    // Two more per line for the CRLF the message had on the wire: two 76-character lines count 156
    // bytes.
    for (const auto& line : lines) size += line.size() + 2;
    return size;
}

void Run(benchmark::State& state, const TStringList& message, size_t expected) {
    moltbell::TKepPOP pop;
    for (auto _ : state) {
        moltbell::TKepMsg msg;
        pop.ParseBody(msg, message);
        // Checked every iteration, so the timing includes it: exactly one attachment holding all
        // payload bytes.
        if (msg.AttachedFiles.Count() != 1 || msg.AttachedFiles.Items(0).Data.size() != expected)
            state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(msg.AttachedFiles.Items(0).Data.data());
    }
    // Throughput counts the encoded message text, not the decoded payload.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TextSize(message)));
}

void BM_ParseBodyBase64Attachment(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    TStringList message = Message({"Content-Type: multipart/mixed; boundary=\"b\""},
                                  {"--b", "Content-Type: text/plain", "", "see attached", "--b",
                                   "Content-Type: application/octet-stream; name=\"big.bin\"",
                                   "Content-Transfer-Encoding: base64", ""});
    // The base64 lines follow the part's headers directly, and "--b--" closes the multipart.
    TStringList body = Base64Lines(Payload(size));
    message.insert(message.end(), body.begin(), body.end());
    message.push_back("--b--");
    Run(state, message, size);
}

void BM_ParseBodyUuencodedInText(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    // Uuencoded lines in a plain text body, with no MIME part around them.
    TStringList message = Message({"Content-Type: text/plain"}, UULines(Payload(size)));
    Run(state, message, size);
}

// Payloads of 65536 and 4194304 bytes.
BENCHMARK(BM_ParseBodyBase64Attachment)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBodyUuencodedInText)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
