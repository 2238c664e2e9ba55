#pragma once

// The MIME type of a file name's extension, from the system's table of
// types (/etc/mime.types: a type followed by its extensions on each line).

#include <string>
#include <string_view>

namespace moltbell {

inline constexpr const char* kDefaultContentType = "application/octet-stream";
inline constexpr const char* kSystemMimeTypes = "/etc/mime.types";

// True for a CP932 (Shift_JIS) lead byte: the byte after it is the second
// half of the same character, whatever its value.
bool IsCp932LeadByte(unsigned char c);

// `Name` without the characters `Chars` (ASCII), removed by character: the
// second byte of a Shift_JIS character is never taken for one of them. A name
// that is valid UTF-8 is read as UTF-8, where that cannot happen.
std::string RemoveNameChars(std::string_view Name, std::string_view Chars);

// The extension of a name: from its last "." on, dot included, unless a "\",
// ":" or "/" follows that dot; empty otherwise. A "\" or ":" that is the
// second byte of a Shift_JIS character is no separator (in a name that is
// not valid UTF-8).
std::string FileExtension(std::string_view FileName);

// The name without its folder: what follows the last "\", ":" or "/", with
// the same Shift_JIS rule.
std::string FileNameWithoutFolder(std::string_view Path);

// The type registered for the extension (compared without regard to case),
// or "application/octet-stream" when there is none or the table cannot be read.
std::string GetFileContentType(std::string_view FileName, const std::string& MimeTypes = kSystemMimeTypes);

}  // namespace moltbell
