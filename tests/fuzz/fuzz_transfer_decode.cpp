// Base64 and quoted-printable decoding on arbitrary bytes. The in-place
// decoders must never produce more than they were given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/transfer_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace moltbell;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (DecodeBase64(std::string(text)).size() > size / 4 * 3) std::abort();
    if (DecodeQuotedPrintable(std::string(text)).size() > size) std::abort();
    if (DecodeBase64String(text).size() > (size + 3) / 4 * 3) std::abort();
    return 0;
}
