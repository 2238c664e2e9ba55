#pragma once

// The access tokens of one OAuth2 account on its engine worker: the token
// state (auth/token_state.h) with the requests to the provider's token
// endpoint, or a token command the user configured instead. The worker asks
// it for a token before each login, tells it when the server refused one,
// and the window's thread may hand it a new refresh token at any time (after
// a sign-in); nothing else crosses threads.
//
//   source.BeginCheck(cancel);
//   TTokenFetch got = source.AccessToken(token);   // renews when due
//   ... log in; refused -> if (source.Refused()) fetch again and retry once
//
// A renewal answered invalid_grant makes the account need a new sign-in:
// from then on no token request is made until SetRefreshToken gives one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "auth/token_client.h"
#include "auth/token_state.h"

namespace moltbell {

class CancelToken;

// Why an account cannot log in (English, as its error line says it).
inline constexpr const char* kSignInRequired = "Sign-in required";
inline constexpr const char* kTokenRenewalFailed = "Token renewal failed";
inline constexpr const char* kTokenCommandFailed = "Token command failed";
inline constexpr const char* kTokenCommandTimedOut = "Token command timed out";
inline constexpr const char* kTokenCommandInvalid = "Invalid token command";

// The OAuth2 side of an account.
struct TOAuthAccount {
    bool Enabled = false;  // the account signs in with OAuth2 rather than its password
    // The provider's token endpoint and the client (auth/token_client.h).
    OAuthClientConfig Client;
    // Optional: a command whose first line of output is the access token,
    // used instead of the token endpoint (see platform/exec_command.h).
    std::string TokenCommand;
    // The stored refresh token the account starts with (SetRefreshToken
    // replaces it later); empty: not signed in yet.
    std::string RefreshToken;
    // The token requests' bounds and trust (tests give their own); the
    // cancel member is set by the source for each check.
    TokenClientOptions ClientOptions;
    // The token command's bound (30 s).
    std::chrono::milliseconds CommandTimeout{std::chrono::seconds(30)};
    // The clock of the token lifetimes (tests move it on).
    std::function<AuthTime()> Now;
};

enum class TTokenFetch {
    Ready,           // `token` holds the access token
    SignInRequired,  // no refresh token, or it was refused: sign in again
    Failed,          // the renewal or the command failed: `error` says why; try at the next check
    Cancelled,
};

class TOAuthTokenSource {
public:
    explicit TOAuthTokenSource(TOAuthAccount account);
    ~TOAuthTokenSource();
    TOAuthTokenSource(const TOAuthTokenSource&) = delete;
    TOAuthTokenSource& operator=(const TOAuthTokenSource&) = delete;

    // Any thread: the refresh token of a sign-in (stored or new), taken at
    // the next check; it ends the need for a sign-in.
    void SetRefreshToken(std::string refresh_token);

    // Worker only. A check begins: picks up a refresh token handed over,
    // allows one renewal after a refusal.
    void BeginCheck(CancelToken* cancel);
    // The access token for the next login, renewed first when due.
    TTokenFetch AccessToken(std::string& token, std::string& error);
    // The server refused the token just used: true when the caller may fetch
    // a fresh one and log in once more (once a check).
    bool Refused();
    // The provider replaced the refresh token since the last call: the new
    // one, to store where the old one was; empty when it did not.
    std::string TakeReplacedRefreshToken();
    // Token endpoint requests and token command runs made so far.
    uint64_t Requests() const { return requests_; }
    bool NeedsSignIn() const;

private:
    AuthTime Now() const;
    TTokenFetch Renew(std::string& error);
    TTokenFetch RunCommand(std::string& token, std::string& error);

    TOAuthAccount account_;
    TokenState state_;
    CancelToken* cancel_ = nullptr;
    std::string replaced_;
    uint64_t requests_ = 0;
    // The token command's token, used until refused.
    std::string commandToken_;
    bool commandRefused_ = false;  // this check's one retry is spent

    std::mutex mutex_;
    std::optional<std::string> handedOver_;  // guarded by mutex_
};

}  // namespace moltbell
