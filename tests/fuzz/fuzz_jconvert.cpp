#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mime/jconvert.h"

namespace {

// Detection, every conversion target through ConvertCode, each converter and
// the kana routines at every position: none may fail or read past the input.
void CheckKana(std::string_view text) {
    for (size_t start = 0; start < text.size(); ++start) {
        size_t pos = start;
        moltbell::EucKanaToJis(text, pos);
        if (pos <= start || pos > text.size()) __builtin_trap();
        pos = start;
        moltbell::SjisKanaToJis(text, pos);
        if (pos <= start || pos > text.size()) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int code = moltbell::DetectCodeSet(text);
    if (code < moltbell::CODE_ASCII || code > moltbell::CODE_EUC_OR_SJIS) __builtin_trap();
    for (int target = -1; target <= moltbell::CODE_EUC_OR_SJIS + 1; ++target)
        moltbell::ConvertCode(text, target);

    // Converters that never grow their input must not.
    if (moltbell::JisToSjis(text).size() > size) __builtin_trap();
    if (moltbell::EucToSjis(text).size() > size) __builtin_trap();
    moltbell::JisToEuc(text);
    moltbell::EucToJis(text);
    moltbell::SjisToJis(text);
    moltbell::SjisToEuc(text);
    if (size <= 256) CheckKana(text);
    return 0;
}
