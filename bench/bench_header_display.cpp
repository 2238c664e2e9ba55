// The display path of a subject against the Shift_JIS path of the message
// field, on the headers a check meets: one short encoded word, a folded
// subject of several words, and a hostile header of many thousand words
// (both must stay linear in its length).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mime/encoded_words.h"
#include "mime/header_display.h"
#include "mime/jconvert.h"

namespace moltbell {
namespace {

const std::string kShort = "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=";
const std::string kFolded =
    "=?UTF-8?B?8J+OieaWsOedgA==?= =?ISO-2022-JP?B?GyRCMnE1RCROJCpDTiRpJDshJ01oPTUkTk09RGobKEI=?=\r\n"
    " =?EUC-JP?B?wMG14b3xpPLB98nVpLek3qS5?= =?KOI8-R?B?8NLJ18XUISDz3qPUIM7BIM/QzMHU1Q==?=";

std::string ManyWords(int words) {
    std::string text;
    for (int i = 0; i < words; ++i) text += (i % 2 ? "=?UTF-8?Q?caf=C3=A9?= " : "=?ISO-2022-JP?B?GyRCJUYbKEI=?= ");
    return text;
}

// Words that never close until the very end: each start must not search the
// whole rest of the header again.
std::string BrokenWords(int words) {
    std::string text;
    for (int i = 0; i < words; ++i) text += "=?x?q?a?b ";
    return text + "?=";
}

void Display(benchmark::State& state, const std::string& value) {
    for (auto _ : state) benchmark::DoNotOptimize(DisplayHeaderText(value));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}

void ShiftJis(benchmark::State& state, const std::string& value) {
    for (auto _ : state) benchmark::DoNotOptimize(HeaderTextToSjis(DecodeIso2022JpWords(DecodeHeaderWords(value))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}

BENCHMARK_CAPTURE(Display, short_word, kShort);
BENCHMARK_CAPTURE(ShiftJis, short_word, kShort);
BENCHMARK_CAPTURE(Display, folded_four_charsets, kFolded);
BENCHMARK_CAPTURE(ShiftJis, folded_four_charsets, kFolded);
BENCHMARK_CAPTURE(Display, words_1000, ManyWords(1000));
BENCHMARK_CAPTURE(Display, words_10000, ManyWords(10000));
BENCHMARK_CAPTURE(ShiftJis, words_10000, ManyWords(10000));
BENCHMARK_CAPTURE(Display, broken_words_1000, BrokenWords(1000));
BENCHMARK_CAPTURE(Display, broken_words_10000, BrokenWords(10000));

}  // namespace
}  // namespace moltbell
