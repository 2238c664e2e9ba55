#pragma once

// Text in a declared charset turned into UTF-8, through the system's iconv,
// and the display rule for bytes whose charset nobody declared.

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

// Converts from the charsets that mail labels name. Keeps the converters of
// the last few charsets open: opening one costs far more than converting a
// subject, and the mail of one mailbox mostly uses a handful.
class CharsetDecoder {
public:
    CharsetDecoder() = default;
    ~CharsetDecoder();
    CharsetDecoder(const CharsetDecoder&) = delete;
    CharsetDecoder& operator=(const CharsetDecoder&) = delete;

    // `Bytes` in the charset `Label` (a MIME charset name, any case) as
    // UTF-8, or nothing when iconv does not know the charset or the bytes
    // are not valid in it. Labels mailers use for a wider Windows code page
    // are read as that code page: Shift_JIS as CP932, ISO-8859-1 as
    // Windows-1252, GB2312 as GBK, EUC-KR as CP949.
    std::optional<std::string> ToUtf8(std::string_view Bytes, std::string_view Label);

    // The same, for a thread's many calls (the display path's own decoder).
    static CharsetDecoder& ForThisThread();

private:
    struct Converter {
        std::string name;  // the iconv name it converts from
        iconv_t cd;        // (iconv_t)-1 when iconv does not know the name
    };
    iconv_t Descriptor(const std::string& Name);
    std::optional<std::string> Convert(std::string_view Bytes, const std::string& Name);

    std::vector<Converter> open_;  // the most recently used first
};

// Bytes read as CP932, where a byte CP932 cannot read becomes U+FFFD.
std::string Cp932ToUtf8(std::string_view Bytes);

// Bytes as the screen shows them: valid UTF-8 as it is, anything else read as
// CP932, where a byte CP932 cannot read becomes U+FFFD. Always valid UTF-8.
std::string DisplayBytesToUtf8(std::string_view Bytes);

}  // namespace moltbell
