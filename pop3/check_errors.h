#pragma once

// The error lines of an account that a check (and the dialog's Test of one
// account) shows for its two named failures; any other failure shows the
// session's own reason.

namespace moltbell {

inline constexpr const char* kConnectionError = "Connection Error";
inline constexpr const char* kLoginError = "Login Error";

}  // namespace moltbell
