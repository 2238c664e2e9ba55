/*
 * Splits a path into folder, name and extension and looks up a MIME type for the extension. A byte
 * scan finds separators and removes characters, stepping over the byte after a CP932 lead byte
 * unless the whole text is valid UTF-8. FileNameWithoutFolder builds on that scan and
 * FileExtension on FileNameWithoutFolder. GetFileContentType then reads the type table line by
 * line and returns the first type that lists the extension.
 */
#include "mime/content_type.h"

#include <fstream>
#include <sstream>

#include "text/text_util.h"
#include "text/utf8.h"

namespace moltbell {
namespace {

// Position of the last folder separator, or npos.
size_t LastSeparator(std::string_view text) {
    size_t last = std::string_view::npos;
    const bool utf8 = IsValidUtf8(text);
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A lead byte in the last position has no partner, so it is checked as an ordinary byte.
        if (!utf8 && IsCp932LeadByte(c) && i + 1 < text.size()) {
            ++i;
        } else if (c == '\\' || c == ':' || c == '/') {
            last = i;
        }
    }
    return last;
}

}  // namespace

bool IsCp932LeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

std::string RemoveNameChars(std::string_view Name, std::string_view Chars) {
    const bool utf8 = IsValidUtf8(Name);
    std::string out;
    out.reserve(Name.size());
    for (size_t i = 0; i < Name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(Name[i]);
        if (!utf8 && IsCp932LeadByte(c) && i + 1 < Name.size()) {
            out += Name.substr(i, 2);
            ++i;
        } else if (Chars.find(static_cast<char>(c)) == std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string FileNameWithoutFolder(std::string_view Path) {
    size_t sep = LastSeparator(Path);
    return std::string(sep == std::string_view::npos ? Path : Path.substr(sep + 1));
}

std::string FileExtension(std::string_view FileName) {
    std::string name = FileNameWithoutFolder(FileName);
    // Searching only the folderless name means "dir.x/file" gives an empty extension.
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string GetFileContentType(std::string_view FileName, const std::string& MimeTypes) {
    std::string ext = FileExtension(FileName);
    // An empty extension or a lone "." (as in "a.") gets the default type without opening the
    // table.
    if (ext.size() <= 1) return kDefaultContentType;
    ext.erase(0, 1);
    std::ifstream table(MimeTypes);
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string type, word;
        // The first word of a line is the type; every later word is an extension.
        words >> type;
        while (words >> word) {
            if (SameText(word, ext)) return type;
        }
    }
    return kDefaultContentType;
}

}  // namespace moltbell
