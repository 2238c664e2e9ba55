// Throughput of the conversion to Shift_JIS, ConvertCode (detection included)
// against glibc's iconv on the same 8 MB of mail-like Japanese text.
//
// Each iconv benchmark runs before the matching ConvertCode benchmark and
// leaves its throughput behind, so the ConvertCode line also shows the ratio
// ours/iconv ("vs_iconv") measured in the same run.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>

#include "mime/jconvert.h"

namespace moltbell {
namespace {

constexpr size_t kTextSize = 8u << 20;

// Row/cell pairs from a fixed pseudo-random mix: mostly hiragana and kanji,
// some katakana and punctuation, ASCII words, a line end every 30-40 characters.
std::string MakeEucText() {
    std::mt19937 rng(4711);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto put = [](std::string& s, int row, int cell) {
        s += static_cast<char>(row | 0x80);
        s += static_cast<char>(cell | 0x80);
    };
    static const char* words[] = {"Re: ", "OK ", "2024/04/01 ", "http://example.jp/ ", "ML ", "10:30 "};
    std::string text;
    text.reserve(kTextSize + 256);
    while (text.size() < kTextSize) {
        for (int chars = pick(30, 40); chars > 0; --chars) {
            const int kind = pick(0, 99);
            if (kind < 45)
                put(text, 0x24, pick(0x21, 0x73));  // hiragana
            else if (kind < 75)
                put(text, pick(0x30, 0x4E), pick(0x21, 0x7E));  // JIS level 1 kanji
            else if (kind < 87)
                put(text, 0x25, pick(0x21, 0x76));  // katakana
            else if (kind < 92)
                put(text, 0x21, pick(0x22, 0x23));  // ideographic comma and full stop
            else
                text += words[pick(0, 5)];
        }
        text += "\r\n";
    }
    return text;
}

std::string Iconv(iconv_t cd, const std::string& in, size_t outSize) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(outSize, '\0');
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    const bool ok = iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<size_t>(-1);
    // A refused sample would make every figure meaningless.
    if (!ok) std::abort();
    out.resize(out.size() - outLeft);
    return out;
}

struct Texts {
    std::string euc, jis, sjis;
    Texts() {
        euc = MakeEucText();
        iconv_t toJis = iconv_open("ISO-2022-JP", "EUC-JP");
        iconv_t toSjis = iconv_open("SHIFT_JIS", "EUC-JP");
        jis = Iconv(toJis, euc, euc.size() * 2);
        sjis = Iconv(toSjis, euc, euc.size());
        iconv_close(toJis);
        iconv_close(toSjis);
    }
};

const Texts& Sample() {
    static const Texts texts;
    return texts;
}

const std::string& Source(bool fromJis) {
    return fromJis ? Sample().jis : Sample().euc;
}

double iconvRate[2];  // bytes per second of the last iconv run, by source

// CPU time of this thread, the clock Google Benchmark's rates use too: on a
// shared, loaded machine wall time mostly measures the neighbours.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double RunLoop(benchmark::State& state, size_t bytes, const std::function<size_t()>& convert) {
    const double start = ThreadSeconds();
    size_t iterations = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert());
        ++iterations;
    }
    const double elapsed = ThreadSeconds() - start;
    state.SetBytesProcessed(static_cast<int64_t>(iterations * bytes));
    return elapsed > 0 ? static_cast<double>(iterations * bytes) / elapsed : 0;
}

void BM_Iconv(benchmark::State& state, bool fromJis) {
    const std::string& in = Source(fromJis);
    iconv_t cd = iconv_open("SHIFT_JIS", fromJis ? "ISO-2022-JP" : "EUC-JP");
    if (Iconv(cd, in, in.size()) != Sample().sjis)
        state.SkipWithError("iconv output differs from the sample");
    iconvRate[fromJis] = RunLoop(state, in.size(), [&] { return Iconv(cd, in, in.size()).size(); });
    iconv_close(cd);
}

void BM_ConvertCode(benchmark::State& state, bool fromJis) {
    const std::string& in = Source(fromJis);
    if (DetectCodeSet(in) != (fromJis ? CODE_JIS : CODE_EUC)) state.SkipWithError("sample misdetected");
    if (ConvertCode(in, CODE_SJIS) != Sample().sjis) state.SkipWithError("output differs from iconv's");
    const double rate = RunLoop(state, in.size(), [&] { return ConvertCode(in, CODE_SJIS).size(); });
    if (iconvRate[fromJis] > 0) state.counters["vs_iconv"] = rate / iconvRate[fromJis];
}

BENCHMARK_CAPTURE(BM_Iconv, jis_to_sjis, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertCode, jis_to_sjis, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Iconv, euc_to_sjis, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertCode, euc_to_sjis, false)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace moltbell
