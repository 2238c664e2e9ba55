#pragma once

// The captions of the Accounts page's "Test": the button, the result line
// and the question whether to trust a certificate. They live in the
// language file's section "TabA" after the page's own captions; the English
// texts are the defaults. "%s" stands for a host, "%d" for a number.

#include <array>
#include <cstddef>
#include <string_view>

namespace moltbell {

enum class TestCaption : size_t {
    Test,
    Stop,
    Testing,
    OkMessages,
    OkOneMessage,
    Cancelled,
    TrustTitle,
    Subject,
    Issuer,
    ValidFrom,
    ValidUntil,
    Fingerprint,
    TrustQuestion,
    Yes,
    No,
    Count_
};

struct TestCaptionKey {
    std::string_view Section;
    std::string_view Key;
    std::string_view BuiltIn;
};

// In the order of TestCaption.
inline constexpr std::array<TestCaptionKey, static_cast<size_t>(TestCaption::Count_)> kTestCaptionKeys{{
    {"TabA", "t10", "Test"},
    {"TabA", "t11", "Stop"},
    {"TabA", "t12", "Testing %s..."},
    {"TabA", "t13", "OK: %d messages"},
    {"TabA", "t14", "OK: 1 message"},
    {"TabA", "t15", "Test cancelled"},
    {"TabA", "t16", "Server certificate"},
    {"TabA", "t17", "Subject:"},
    {"TabA", "t18", "Issuer:"},
    {"TabA", "t19", "Valid from:"},
    {"TabA", "t20", "Valid until:"},
    {"TabA", "t21", "SHA-256 fingerprint:"},
    {"TabA", "t22", "Trust this certificate for this account? Only this exact certificate will then be accepted for it."},
    {"TabA", "t23", "Yes"},
    {"TabA", "t24", "No"},
}};

}  // namespace moltbell
