#include "mime/part_info.h"

#include "mime/encoded_words.h"
#include "mime/header_decode.h"
#include "mime/jconvert.h"
#include "mime/text_util.h"

namespace moltbell {

namespace {

// A parameter value as GetHeaderValue leaves it still begins with the "="
// after the parameter name.
std::string DisplayFileName(std::string Raw) {
    if (Raw.empty()) return Raw;
    Raw.erase(0, 1);
    std::string name = DecodeHeaderWords(StripQuotes(Trim(Raw)));
    // Raw ISO-2022-JP or EUC-JP names become Shift_JIS; UTF-8 names stay.
    if (DetectCodeSet(name) != CODE_ASCII) name = HeaderTextToSjis(DecodeIso2022JpWords(name));
    return name;
}

}  // namespace

PartInfo GetPartInfo(const TStringList& Lines) {
    PartInfo info;
    std::string line;
    if (FindHeader("CONTENT-TYPE:", Lines, line)) {
        info.ContentType = UpperCase(GetHeaderValue("CONTENT-TYPE:", line));
        info.FileName = GetHeaderValue("NAME", line);
    } else {
        // RFC 2045, 5.2: no Content-Type means plain text, and a part without
        // one names no file.
        info.ContentType = "TEXT/PLAIN";
    }
    info.Encoding = FindHeader("CONTENT-TRANSFER-ENCODING:", Lines, line)
                        ? UpperCase(GetHeaderValue("CONTENT-TRANSFER-ENCODING:", line))
                        : "7BIT";
    if (info.FileName.empty() && FindHeader("CONTENT-DISPOSITION:", Lines, line))
        info.FileName = GetHeaderValue("FILENAME", line);
    info.FileName = DisplayFileName(std::move(info.FileName));
    return info;
}

}  // namespace moltbell
