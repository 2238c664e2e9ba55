#pragma once

// The lines of the "Messages" submenu, as one check or the test display
// leaves them. The first character tells the kind of a line: '[' an account
// header, '!' an account error, '-' the separator after each account, a
// digit a message.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moltbell {

using TMailLines = std::vector<std::string>;

// Subjects longer than this many bytes are cut and get "...".
inline constexpr size_t kSubjectMaxBytes = 100;

// At most kSubjectMaxBytes bytes of the subject, never splitting a character:
// valid UTF-8 is cut on a UTF-8 boundary, anything else by the Shift_JIS
// lead-byte scan from the start of the text.
std::string ShortenSubject(std::string_view subject);

std::string AccountHeaderLine(std::string_view host);
// `number` counts from 1; at least three digits, with leading zeros.
std::string MessageLine(int number, std::string_view subject);
std::string AccountErrorLine(std::string_view host, std::string_view error);
inline const std::string kSeparatorLine = "-";

// The fixed display of test mode: two accounts with mail, one failed account.
TMailLines TestModeLines();

// True for a Shift_JIS (CP932) lead byte.
bool IsSjisLeadByte(unsigned char byte);

}  // namespace moltbell
