// Address-list rewriting on arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mime/address.h"
#include "mime/header_decode.h"

// Runs arbitrary bytes through address-list normalizing, address and display-name extraction and
// character removal; only a crash or hang counts as failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace moltbell;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    NormalizeAddressList(text);
    // Size parity sets each flag, so both values get tried across inputs.
    ExtractAddress(text, size % 2 == 0);
    ExtractDisplayName(text, size % 2 == 1);
    RemoveChar(text, size > 0 ? text[0] : '"');
    return 0;
}
