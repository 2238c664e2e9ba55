/*
 * Describes each caption of the account test and details UI by its place in TestCaption. The same
 * place in kTestCaptionKeys holds the language file's section and key and the English built-in
 * text. Count_ sets the array's size, so a new caption needs an enumerator before Count_ and an
 * entry at the same position. An entry left out would not fail to compile: the entries after it
 * would hold the wrong texts, and the last ones would be empty views. The keys run from t10 to
 * t70, one for each enumerator, all in section "TabA".
 */
#pragma once

// The captions the Accounts page has beyond the design's: the "Test"
// button, its result line and the question whether to trust a certificate,
// the first run's hint, and each account's details (protocol, folders,
// sign-in). They live in the
// language file's section "TabA" after the page's own captions; the English
// texts are the defaults. "%s" stands for a host (or, where the caption says
// so, a certificate's name), "%u" for a user name, "%d" for a number.

#include <array>
#include <cstddef>
#include <string_view>

namespace moltbell {

// The underlying type is size_t, so a caption casts straight to an index into kTestCaptionKeys.
enum class TestCaption : size_t {
    Test,
    Stop,
    Testing,
    // The text for OkMessages holds "%d", while OkOneMessage has no placeholder, so a count of one
    // needs its own caption.
    OkMessages,
    OkOneMessage,
    Cancelled,
    // The captions from TrustTitle to No, and those from TrustAccount to NewFingerprint, make up
    // the certificate trust question.
    TrustTitle,
    Subject,
    Issuer,
    ValidFrom,
    ValidUntil,
    Fingerprint,
    TrustQuestion,
    Yes,
    No,
    FirstRunHint,
    DetailsButton,
    DetailsTitle,
    DetailsHost,
    DetailsUser,
    DetailsPin,
    DetailsNoPin,
    DetailsRemovePin,
    TrustAccount,
    // The three Why captions match the three faults of AccountTestResult; only WhyOtherName takes
    // "%s", which is the certified name.
    WhyNotTrusted,
    WhyOtherName,
    WhyChanged,
    // ChangedQuestion comes with WhyChanged and replaces the plain trust question when a pinned
    // certificate was replaced.
    ChangedQuestion,
    PinnedFingerprint,
    NewFingerprint,
    // The captions from DetailsProtocol to DetailsProtocolImap label the details dialog's boxes,
    // groups and choices.
    DetailsProtocol,
    DetailsPort,
    DetailsFolders,
    DetailsFoldersHint,
    DetailsCount,
    DetailsCountUnseen,
    DetailsCountAll,
    DetailsPush,
    DetailsSignIn,
    DetailsSignInPassword,
    DetailsSignInOAuth,
    DetailsProvider,
    DetailsProviderGoogle,
    DetailsProviderMicrosoft,
    DetailsProviderCustom,
    DetailsClientId,
    DetailsClientSecret,
    DetailsAuthUrl,
    DetailsTokenUrl,
    DetailsDeviceUrl,
    DetailsScope,
    DetailsTokenCommand,
    DetailsSignInButton,
    DetailsMailbox,
    DetailsSignInGroup,
    DetailsProtocolPop3,
    DetailsProtocolImap,
    // These four texts answer a sign-in; only SignInFailed takes "%s", and SignInSaveFirst asks
    // for OK before signing in.
    SignInWaiting,
    SignInDone,
    SignInFailed,
    SignInSaveFirst,
    // Count_ is not a caption; it only gives the number of captions.
    Count_
};

// Section and Key find the text in the language file, and BuiltIn is the English default.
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
    {"TabA", "t25", "Add the mailbox to watch: its server, user name and password."},
    {"TabA", "t26", "Details..."},
    {"TabA", "t27", "Account details"},
    {"TabA", "t28", "Host:"},
    {"TabA", "t29", "User name:"},
    {"TabA", "t30", "Trusted certificate (SHA-256):"},
    {"TabA", "t31", "none"},
    {"TabA", "t32", "Remove"},
    {"TabA", "t33", "Account: %u on %s"},
    {"TabA", "t34",
     "The server's certificate is not trusted: it is self-signed, or its issuer is not known to this computer."},
    {"TabA", "t35", "The server's certificate was issued for another name: %s"},
    {"TabA", "t36",
     "WARNING: the server's certificate has changed since it was trusted for this account. Someone may be "
     "intercepting the connection to read the password and the mail. Answer No unless you know that the "
     "server's certificate was replaced."},
    {"TabA", "t37", "Trust the new certificate for this account instead of the old one?"},
    {"TabA", "t38", "Trusted SHA-256 fingerprint:"},
    {"TabA", "t39", "New SHA-256 fingerprint:"},
    {"TabA", "t40", "Protocol:"},
    {"TabA", "t41", "Port:"},
    {"TabA", "t42", "Folders:"},
    {"TabA", "t43", "Folder names separated by commas; a name that holds a comma goes in double quotes."},
    {"TabA", "t44", "Count:"},
    {"TabA", "t45", "Unread messages"},
    {"TabA", "t46", "All messages"},
    {"TabA", "t47", "Show new mail at once (IDLE)"},
    {"TabA", "t48", "Method:"},
    {"TabA", "t49", "Password"},
    {"TabA", "t50", "OAuth2"},
    {"TabA", "t51", "Provider:"},
    {"TabA", "t52", "Google"},
    {"TabA", "t53", "Microsoft"},
    {"TabA", "t54", "Custom"},
    {"TabA", "t55", "Client ID:"},
    {"TabA", "t56", "Client secret:"},
    {"TabA", "t57", "Authorization URL:"},
    {"TabA", "t58", "Token URL:"},
    {"TabA", "t59", "Device URL:"},
    {"TabA", "t60", "Scope:"},
    {"TabA", "t61", "Token command:"},
    {"TabA", "t62", "Sign in..."},
    {"TabA", "t63", "Mailbox"},
    {"TabA", "t64", "Sign-in"},
    {"TabA", "t65", "POP3"},
    {"TabA", "t66", "IMAP"},
    {"TabA", "t67", "Finish signing in in the browser..."},
    {"TabA", "t68", "Signed in: the next check uses the new sign-in."},
    {"TabA", "t69", "Sign-in failed: %s"},
    {"TabA", "t70", "Save the account's settings with OK first, then sign in."},
}};

}  // namespace moltbell
