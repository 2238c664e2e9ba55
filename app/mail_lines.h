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

// Subjects wider than this are cut and get "...". The width is counted as
// the Japanese code page counts bytes: 1 for ASCII and half-width katakana,
// 2 for every other character.
inline constexpr size_t kSubjectMaxWidth = 100;

// The subject's display text (UTF-8) with at most kSubjectMaxWidth of width,
// cut between characters, followed by "..." when it was cut. Bytes that are
// not UTF-8 are first read by the display rule (as CP932).
std::string ShortenSubject(std::string_view subject);

std::string AccountHeaderLine(std::string_view host);
// `number` counts from 1; at least three digits, with leading zeros.
std::string MessageLine(int number, std::string_view subject);
std::string AccountErrorLine(std::string_view host, std::string_view error);
inline const std::string kSeparatorLine = "-";

// The fixed display of test mode: two accounts with mail, one failed account.
TMailLines TestModeLines();

}  // namespace moltbell
