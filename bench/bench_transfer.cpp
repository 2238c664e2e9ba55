// Throughput of the transfer decodings on 8 MB of encoded text laid out as
// mail carries it: lines of 76 characters ending in CR LF.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "mime/encoded_words.h"
#include "mime/transfer_decode.h"

namespace {

constexpr size_t kEncodedSize = 8 * 1024 * 1024;

std::string Base64Body() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(1);
    std::string out;
    out.reserve(kEncodedSize + 80);
    while (out.size() < kEncodedSize) {
        for (int i = 0; i < 76; ++i) out += alphabet[random() % 64];
        out += "\r\n";
    }
    return out;
}

// Mostly ASCII prose with some 8-bit bytes, as a Latin-1 or UTF-8 text part
// would be, with soft line breaks (RFC 2045, 6.7) keeping lines at 76.
std::string QuotedPrintableBody() {
    static const char hex[] = "0123456789ABCDEF";
    std::mt19937 random(2);
    std::string out;
    out.reserve(kEncodedSize + 80);
    size_t column = 0;
    while (out.size() < kEncodedSize) {
        unsigned value = random() % 100;
        std::string piece;
        if (value < 12)
            piece = {'=', hex[8 + random() % 8], hex[random() % 16]};
        else if (value < 27)
            piece = " ";
        else
            piece = static_cast<char>('a' + random() % 26);
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out;
}

template <std::string (*Decode)(std::string)>
void DecodeInPlace(benchmark::State& state, const std::string& encoded) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string buffer = encoded;  // the decoder overwrites its buffer
        state.ResumeTiming();
        benchmark::DoNotOptimize(Decode(std::move(buffer)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}

void BM_DecodeBase64(benchmark::State& state) {
    static const std::string encoded = Base64Body();
    DecodeInPlace<moltbell::DecodeBase64>(state, encoded);
}
BENCHMARK(BM_DecodeBase64)->Unit(benchmark::kMillisecond);

void BM_DecodeQuotedPrintable(benchmark::State& state) {
    static const std::string encoded = QuotedPrintableBody();
    DecodeInPlace<moltbell::DecodeQuotedPrintable>(state, encoded);
}
BENCHMARK(BM_DecodeQuotedPrintable)->Unit(benchmark::kMillisecond);

void BM_DecodeBase64String(benchmark::State& state) {
    static const std::string encoded = Base64Body();
    for (auto _ : state) benchmark::DoNotOptimize(moltbell::DecodeBase64String(encoded));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_DecodeBase64String)->Unit(benchmark::kMillisecond);

// A hostile header: 1 MB of encoded words, each decoded and looked at again.
void BM_DecodeHeaderWordsLongHeader(benchmark::State& state) {
    std::string header;
    while (header.size() < 1024 * 1024) header += "=?utf-8?Q?caf=C3=A9?= =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=";
    for (auto _ : state) benchmark::DoNotOptimize(moltbell::DecodeHeaderWords(header));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * header.size()));
}
BENCHMARK(BM_DecodeHeaderWordsLongHeader)->Unit(benchmark::kMillisecond);

}  // namespace

