#pragma once

// `moltbell --sign-in N [--device]`: signs account slot N in with OAuth2 and
// stores its refresh token where its password would be (the keyring with
// "Keyring" on, else "Account.ini"), then tells a running widget to take it.
//
// Without --device: the authorization code grant with PKCE (S256) and a
// random state through the browser, the redirect coming back to a listener
// on 127.0.0.1 (auth/redirect_listener.h). With --device: the device
// authorization grant, the user entering a code elsewhere.
//
// Returns the exit code: kExitOk once the token is stored, kExitSignInFailed
// with the reason on standard error, kExitUsage for an account that cannot
// sign in. Nothing is written unless the sign-in succeeded, and no code or
// token is ever printed.

#include <string_view>

namespace moltbell {

// For tests: the seconds a sign-in waits for the browser's redirect (and,
// when set, the longest a device sign-in polls) instead of five minutes.
inline constexpr std::string_view kSignInTimeoutVariable = "MOLTBELL_SIGN_IN_TIMEOUT";

int RunSignIn(int slot, bool device, const char* programName);

}  // namespace moltbell
