// Header decoding of one very long address header, as a retrieval meets it:
// the folded lines found and unfolded, the value cut, the addresses decoded
// (plain, RFC 2047 and ISO-2022-JP names), and the message's fields set.
// Every step must be linear in its input: the 2.5 MB header should take
// about ten times as long as the 250 KB one, never a hundred (the "BigO"
// line fits the times to N).
//
//   bench_header_decode [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <string>

#include "mime/address.h"
#include "mime/encoded_words.h"
#include "mime/header_decode.h"
#include "pop3/kep_pop.h"

namespace moltbell {
namespace {

// Addresses with plain, quoted, encoded-word and ISO-2022-JP display names,
// folded the way mailers fold, until the value holds `bytes` bytes.
TStringList LongAddressHeader(const std::string& field, size_t bytes) {
    static const char* names[] = {
        "Taro Yamada <taro@example.jp>",
        "\"Smith, John\" <john.smith@example.com>",
        "=?UTF-8?B?5bGx55Sw5aSq6YOO?= <yamada@example.jp>",
        "=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <sato@example.jp>",
        "plain@example.org",
        "=?iso-8859-1?q?J=F6rg?= (comment) <joerg@example.de>",
    };
    TStringList lines{"From: sender@example.com", field + " first@example.com,"};
    size_t total = 0;
    for (size_t i = 0; total < bytes; ++i) {
        std::string line = std::string(" ") + names[i % 6] + ",";
        total += line.size();
        lines.push_back(std::move(line));
    }
    lines.back().pop_back();  // no comma after the last address
    lines.push_back("Subject: a long list");
    return lines;
}

void BM_ParseToHeader(benchmark::State& state) {
    const TStringList lines = LongAddressHeader("To:", static_cast<size_t>(state.range(0)));
    TKepPOP pop;
    for (auto _ : state) {
        TKepMsg msg;
        msg.HeaderLines = lines;
        pop.ParseHeaders(msg);
        pop.ConvertMessageText(msg);
        benchmark::DoNotOptimize(msg.SendTo.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseToHeader)->Arg(250'000)->Arg(2'500'000)->Unit(benchmark::kMillisecond)->Complexity();

// The same list in a Cc: header, which takes the other address path.
void BM_ParseCcHeader(benchmark::State& state) {
    const TStringList lines = LongAddressHeader("Cc:", static_cast<size_t>(state.range(0)));
    TKepPOP pop;
    for (auto _ : state) {
        TKepMsg msg;
        msg.HeaderLines = lines;
        pop.ParseHeaders(msg);
        benchmark::DoNotOptimize(msg.CC.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseCcHeader)->Arg(250'000)->Arg(2'500'000)->Unit(benchmark::kMillisecond)->Complexity();

// One long subject of encoded words, then the final conversion.
void BM_ParseSubject(benchmark::State& state) {
    TStringList lines{"From: sender@example.com", "Subject: =?UTF-8?B?5bGx55Sw?="};
    for (size_t total = 0; total < static_cast<size_t>(state.range(0)); total += 50) {
        lines.push_back(total % 100 ? " =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= x"
                                    : " =?UTF-8?Q?caf=C3=A9?= word and");
    }
    TKepPOP pop;
    for (auto _ : state) {
        TKepMsg msg;
        msg.HeaderLines = lines;
        pop.ParseHeaders(msg);
        pop.ConvertMessageText(msg);
        benchmark::DoNotOptimize(msg.Subject.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseSubject)->Arg(250'000)->Arg(2'500'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace moltbell
