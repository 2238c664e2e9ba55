#pragma once

// The screen boundary: the program's text is bytes (Shift_JIS, or UTF-8 where
// a decoder left it so); widgets want Unicode.

#include <QString>
#include <string>
#include <string_view>

namespace moltbell {

// Bytes that are valid UTF-8 show as UTF-8; anything else is read as CP932.
QString ToDisplay(std::string_view bytes);

// What the user typed, stored as UTF-8 bytes.
std::string FromDisplay(const QString& text);

}  // namespace moltbell
