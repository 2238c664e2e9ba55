// Header parsing and the final conversion on arbitrary header lines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pop3/kep_pop.h"
#include "pop3/message_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static moltbell::TKepPOP pop;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    moltbell::TKepMsg msg;
    msg.HeaderLines = moltbell::SplitLines(text);
    pop.ParseHeaders(msg);
    pop.ConvertMessageText(msg);
    std::string value(text.substr(0, 512));
    // Plain lists take a shorter way: it must give what the decoding gives.
    std::string unquoted = value;
    std::erase(unquoted, '"');
    std::string decoded = unquoted.find(',') == std::string::npos ? pop.DecodeAddress(unquoted)
                                                                  : pop.DecodeAddressList(unquoted);
    if (pop.DecodeSendTo(value) != decoded) std::abort();
    pop.DecodeToSjis(value);
    return 0;
}
