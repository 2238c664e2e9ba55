#pragma once

// Text in a declared charset turned into UTF-8, through the system's iconv,
// and the display rule for bytes whose charset nobody declared.

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace moltbell {

// Converts from the charsets that mail labels name. Keeps the converter of
// the last charset open, because the words of one header mostly share one.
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

private:
    std::optional<std::string> Convert(std::string_view Bytes, const std::string& Name);

    std::string open_;  // the iconv name `cd_` converts from
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// Bytes read as CP932, where a byte CP932 cannot read becomes U+FFFD.
std::string Cp932ToUtf8(std::string_view Bytes);

// Bytes as the screen shows them: valid UTF-8 as it is, anything else read as
// CP932, where a byte CP932 cannot read becomes U+FFFD. Always valid UTF-8.
std::string DisplayBytesToUtf8(std::string_view Bytes);

}  // namespace moltbell
