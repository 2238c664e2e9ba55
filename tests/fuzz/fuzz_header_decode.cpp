// Header lookup and encoded-word decoding on arbitrary bytes. The decoders
// must also give exactly what the rebuild-after-every-word yardstick gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mime/encoded_words.h"
#include "mime/header_decode.h"
#include "mime/jconvert.h"
#include "text/utf8.h"
#include "tests/support/encoded_words_reference.h"

namespace {

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1)
        lines.emplace_back(text.substr(start, lf - start));
    lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace moltbell;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string words = DecodeHeaderWords(text);
    std::string jis = DecodeIso2022JpWords(text);
    HeaderTextToSjis(DecodeIso2022JpWords(words));
    // Text the detection cannot take for Japanese is left as it is, and the
    // conversion of the rest is that of ConvertCode.
    const bool keep = DetectCodeSet(text) == CODE_EUC && IsNonAsciiUtf8(text);
    if (HeaderTextToSjis(text) != (keep ? std::string(text) : ConvertCode(text, CODE_SJIS))) std::abort();
    if (IsSevenBitWithoutEscape(text) && ConvertCode(text, CODE_SJIS) != text) std::abort();
    // The yardstick is quadratic; short inputs are enough to compare.
    if (size <= 2048) {
        if (words != reference::DecodeHeaderWords(text)) std::abort();
        if (jis != reference::DecodeIso2022JpWords(text)) std::abort();
    }

    std::vector<std::string> lines = SplitLines(text);
    std::string value;
    for (const char* key : {"SUBJECT:", "FROM:", "CONTENT-TYPE:", ""}) {
        if (FindHeader(key, lines, value)) GetHeaderValue(key, value);
    }
    GetHeaderValue("NAME", text);
    GetBoundary(text);
    StripQuotes(text);
    StripHeaderBlock(lines);
    return 0;
}
