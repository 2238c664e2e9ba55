#include "app/mail_lines.h"

#include <cstdio>

#include "text/utf8.h"

namespace moltbell {

namespace {

// Made-up server names: .invalid never resolves (RFC 2606).
constexpr const char* kTestHost1 = "pop.moltbell-test1.invalid";
constexpr const char* kTestErrorHost = "pop.moltbell-broken.invalid";
constexpr const char* kTestHost2 = "pop.moltbell-test2.invalid";

// Length of the cut for text that is not UTF-8: the 100th byte must not be
// the first half of a double-byte character, which only a scan from the start
// can tell (a trail byte can carry a lead byte's value).
size_t SjisCutLength(std::string_view text, size_t limit) {
    size_t i = 0;
    while (i < limit) {
        if (IsSjisLeadByte(static_cast<unsigned char>(text[i]))) {
            if (i + 1 == limit) return limit - 1;
            i += 2;
        } else {
            i += 1;
        }
    }
    return limit;
}

// The number twice: three digits in front, plain in the subject.
std::string TestMessageLine(int number) {
    return MessageLine(number, "Subject" + std::to_string(number));
}

}  // namespace

bool IsSjisLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::string ShortenSubject(std::string_view subject) {
    if (subject.size() <= kSubjectMaxBytes) return std::string(subject);
    size_t cut = IsValidUtf8(subject) ? Utf8PrefixLength(subject, kSubjectMaxBytes)
                                      : SjisCutLength(subject, kSubjectMaxBytes);
    return std::string(subject.substr(0, cut)) + "...";
}

std::string AccountHeaderLine(std::string_view host) {
    return "[ " + std::string(host) + " ]";
}

std::string MessageLine(int number, std::string_view subject) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.3d", number);
    return std::string(digits) + ": " + std::string(subject);
}

std::string AccountErrorLine(std::string_view host, std::string_view error) {
    return "![ " + std::string(host) + " ] = " + std::string(error);
}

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
