// The IMAP response reader on arbitrary server bytes, delivered in pieces
// whose sizes come from the input itself, with bounds small enough that the
// fuzzer reaches each of them; then the mailbox name codec on the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imap/mailbox_name.h"
#include "imap/response_parser.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = static_cast<size_t>(data[0] % 17);
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    moltbell::ImapMemorySource source{std::string(input), piece};
    moltbell::ImapLimits limits;
    limits.maxLineLength = 256;
    limits.maxLiteralSize = 512;
    limits.maxResponseSize = 2048;
    limits.maxDepth = 8;
    limits.maxSessionBytes = 8192;
    moltbell::ImapResponseReader reader(source, limits);
    reader.TimeoutMs = 1000;
    for (int i = 0; i < 1000; ++i) {
        try {
            moltbell::ImapResponse response = reader.Read();
            if (response.kind == moltbell::ImapResponse::Kind::Tagged && response.status.empty())
                std::abort();
            for (const auto& value : response.data) (void)value.Number();
        } catch (const moltbell::EImapResponseError&) {
            break;
        }
        if (reader.SessionBytes() > limits.maxSessionBytes) std::abort();
    }
    // Every name that decodes encodes back to itself.
    if (auto utf8 = moltbell::DecodeMailboxUtf7(input)) {
        if (!moltbell::IsValidUtf8(*utf8)) std::abort();
        auto again = moltbell::EncodeMailboxUtf7(*utf8);
        if (!again || *again != input) std::abort();
    }
    if (auto utf7 = moltbell::EncodeMailboxUtf7(input)) {
        auto back = moltbell::DecodeMailboxUtf7(*utf7);
        if (!back || *back != input) std::abort();
    }
    (void)moltbell::ImapAstring(input);
    return 0;
}
