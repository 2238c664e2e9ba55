// ParseBody over arbitrary message lines: whatever a server sends, parsing
// ends with a message or a format error, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "mime/text_lines.h"
#include "pop3/kep_pop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static moltbell::TKepPOP* pop = new moltbell::TKepPOP();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    moltbell::TKepMsg msg;
    msg.Subject = "fuzz.txt";
    try {
        pop->ParseBody(msg, moltbell::SplitTextLines(text));
    } catch (const std::exception&) {
        // The format error of a bad uuencoded line, by design.
    }
    return 0;
}
