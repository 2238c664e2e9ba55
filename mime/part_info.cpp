#include "mime/part_info.h"

#include <optional>

#include "mime/encoded_words.h"
#include "mime/header_decode.h"
#include "mime/jconvert.h"
#include "mime/rfc2231.h"
#include "text/text_util.h"
#include "text/utf8.h"

namespace moltbell {

namespace {

// Raw ISO-2022-JP or EUC-JP names become Shift_JIS; UTF-8 names stay as
// they are, never taken through the Japanese converters.
std::string ToDisplay(std::string Name) {
    if (DetectCodeSet(Name) != CODE_ASCII && !IsNonAsciiUtf8(Name))
        Name = HeaderTextToSjis(DecodeIso2022JpWords(Name));
    return Name;
}

// The file name a parameter of a header line gives, in display form. The
// usual form is a quoted string, maybe of RFC 2047 encoded words; mailers
// also send the extended form of RFC 2231.
std::string NameParameter(const std::string& Line, const char* Key) {
    if (std::optional<std::string> extended = ExtendedParameter(Line, Key)) return ToDisplay(*extended);
    std::string raw = GetHeaderValue(Key, Line);
    if (raw.empty()) return raw;
    raw.erase(0, 1);  // the "=" after the parameter name
    return ToDisplay(DecodeHeaderWords(StripQuotes(Trim(raw))));
}

}  // namespace

PartInfo GetPartInfo(const TStringList& Lines) {
    PartInfo info;
    std::string line;
    if (FindHeader("CONTENT-TYPE:", Lines, line)) {
        info.ContentType = UpperCase(GetHeaderValue("CONTENT-TYPE:", line));
        info.FileName = NameParameter(line, "NAME");
    } else {
        // RFC 2045, 5.2: no Content-Type means plain text, and a part without
        // one names no file.
        info.ContentType = "TEXT/PLAIN";
    }
    info.Encoding = FindHeader("CONTENT-TRANSFER-ENCODING:", Lines, line)
                        ? UpperCase(GetHeaderValue("CONTENT-TRANSFER-ENCODING:", line))
                        : "7BIT";
    if (info.FileName.empty() && FindHeader("CONTENT-DISPOSITION:", Lines, line))
        info.FileName = NameParameter(line, "FILENAME");
    return info;
}

}  // namespace moltbell
