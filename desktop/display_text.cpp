/*
 * Converts between the program's bytes and Qt text: display bytes are decoded to UTF-8 first, and
 * typed text leaves as UTF-8.
 */
#include "desktop/display_text.h"

#include "mime/charset.h"

namespace moltbell {

QString ToDisplay(std::string_view bytes) {
    std::string utf8 = DisplayBytesToUtf8(bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string FromDisplay(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace moltbell
