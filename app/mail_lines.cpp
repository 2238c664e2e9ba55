/*
 * Builds the text lines of the messages submenu: account headers, numbered message lines, account
 * errors and the fixed test-mode display, and cuts long subjects to a display width.
 */
#include "app/mail_lines.h"

#include <cstdio>

#include "mime/charset.h"
#include "text/utf8.h"

namespace moltbell {

namespace {

// Made-up server names: .invalid never resolves (RFC 2606).
constexpr const char* kTestHost1 = "pop.moltbell-test1.invalid";
constexpr const char* kTestErrorHost = "pop.moltbell-broken.invalid";
constexpr const char* kTestHost2 = "pop.moltbell-test2.invalid";

// The number twice: three digits in front, plain in the subject.
std::string TestMessageLine(int number) {
    // Number 5 gives "005: Subject5".
    return MessageLine(number, "Subject" + std::to_string(number));
}

}  // namespace

std::string ShortenSubject(std::string_view subject) {
    std::string text = DisplayBytesToUtf8(subject);
    // A subject within the limit is returned whole, with no "...".
    if (Cp932Width(text) <= kSubjectMaxWidth) return text;
    // Utf8PrefixByWidth gives the byte count of a prefix within the width, so the cut falls
    // between characters and never splits a multibyte sequence.
    return text.substr(0, Utf8PrefixByWidth(text, kSubjectMaxWidth)) + "...";
}

std::string AccountHeaderLine(std::string_view host) {
    return "[ " + std::string(host) + " ]";
}

std::string MessageLine(int number, std::string_view subject) {
    char digits[16];
    // %.3d pads to at least three digits: 7 gives "007: ", and 1234 stays "1234: ". The 16-byte
    // buffer holds any int.
    std::snprintf(digits, sizeof digits, "%.3d", number);
    return std::string(digits) + ": " + std::string(subject);
}

std::string AccountErrorLine(std::string_view host, std::string_view error) {
    return "![ " + std::string(host) + " ] = " + std::string(error);
}

// The failed test account's line has no " = error" part, unlike the lines that AccountErrorLine
// builds.
TMailLines TestModeLines() {
    return {
        AccountHeaderLine(kTestHost1),
        TestMessageLine(1),
        TestMessageLine(2),
        kSeparatorLine,
        "![ " + std::string(kTestErrorHost) + " ]",
        kSeparatorLine,
        AccountHeaderLine(kTestHost2),
        TestMessageLine(1),
        TestMessageLine(2),
        TestMessageLine(3),
        kSeparatorLine,
    };
}

}  // namespace moltbell
