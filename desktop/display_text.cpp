#include "desktop/display_text.h"

#include <iconv.h>

#include "text/utf8.h"

namespace moltbell {

namespace {

QString FromCp932(std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    std::string out;
    out.resize(bytes.size() * 3 + 4);
    std::string in(bytes);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
        // A byte CP932 cannot read shows as U+FFFD and the rest goes on.
        static const char kReplacement[] = "\xEF\xBF\xBD";
        if (outLeft < 3) break;
        for (char c : std::string_view(kReplacement)) {
            *outPtr++ = c;
            --outLeft;
        }
        ++inPtr;
        --inLeft;
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

}  // namespace

QString ToDisplay(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return FromCp932(bytes);
}

std::string FromDisplay(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace moltbell
