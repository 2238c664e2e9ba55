/*
 * Feeds arbitrary bytes to word-number extraction, IP address checking, defaulted integer parsing
 * and trimming, none of which may crash.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mime/kep_util.h"
#include "text/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first byte picks a word index from 0 to 4; empty input uses 1.
    uint16_t n = size > 0 ? data[0] % 5 : 1;
    moltbell::NthWordToInt(text, n, 0);
    moltbell::IsIPAddress(text);
    moltbell::StrToIntDef(text, 0);
    moltbell::Trim(text);
    return 0;
}
