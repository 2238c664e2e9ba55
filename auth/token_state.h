#pragma once

// One account's tokens in memory and the rules for renewing them. Pure
// logic: the caller passes the time in (steady clock, so that a change of
// the wall clock cannot expire or revive a token) and makes the token
// requests itself. A check runs:
//
//   state.BeginCheck();
//   if (state.Status() == TokenStatus::SignInRequired) -> fail with "Sign-in required"
//   if (state.NeedsRenewal(now)) -> token request; ApplyRenewal(answer, time sent); stop unless renewed
//   log in with UseAccessToken();
//   refused -> if (state.AccessTokenRefused()) renew as above and log in once more, else fail
//
// which makes at most two token requests a check, and none once a renewal
// was answered invalid_grant, until SignIn gives a new refresh token.

#include <chrono>
#include <optional>
#include <string>

#include "auth/token_response.h"

namespace moltbell {

using AuthTime = std::chrono::steady_clock::time_point;

enum class TokenStatus {
    SignedOut,       // no refresh token: never signed in
    Ready,           // a refresh token, perhaps an access token
    SignInRequired,  // the refresh token was refused (invalid_grant): no token requests until SignIn
};

enum class RenewalResult {
    Renewed,               // a new access token
    RefreshTokenReplaced,  // a new access token and a new refresh token: store it where the old one is
    SignInRequired,        // invalid_grant; also any answer while the state is not Ready
    Failed,                // another error or an unusable answer; try again at the next check
};

class TokenState {
public:
    TokenState() = default;
    TokenState(const TokenState&) = delete;
    TokenState& operator=(const TokenState&) = delete;
    ~TokenState();

    // The refresh token of a sign-in, stored or fresh: the state becomes Ready
    // (SignedOut when it is empty) and any access token is dropped.
    void SignIn(std::string refresh_token);
    // The answer of a sign-in's token request (sent at `sent`): false, and
    // nothing changes, when it carries no refresh token (a sign-in that
    // failed). Otherwise the state is Ready with that refresh token and keeps
    // the access token too when it is usable, so the first check needs no
    // request.
    bool SignIn(const TokenResponse& answer, AuthTime sent);

    TokenStatus Status() const { return status_; }
    const std::string& RefreshToken() const { return refresh_token_; }
    bool HasAccessToken() const { return !access_token_.empty(); }

    // True when the access token must be renewed before the next login: there
    // is none, or it has been used and less than 60 s, or a tenth of its
    // lifetime if that is shorter, remains (or it has expired). A token not yet
    // used is never due: each token is used at least once. So a token whose
    // lifetime is shorter than a token request takes is still tried once
    // rather than renewed again and again; should the server refuse it, the
    // refusal path below renews once more, and that is the end of the check.
    // A token given without a lifetime is used until it is refused. False
    // whenever the state is not Ready: no request may be made then.
    bool NeedsRenewal(AuthTime now) const;

    // The answer of a refresh request (RFC 6749 section 6) sent at `sent`
    // (its lifetime counts from then, so the expiry errs early).
    // invalid_grant moves the state to SignInRequired and forgets the tokens.
    RenewalResult ApplyRenewal(const TokenResponse& answer, AuthTime sent);

    // A new check begins: it may renew and retry once after a refusal.
    void BeginCheck() { refused_this_check_ = false; }

    // The access token for a login; from now on it counts as used. Empty
    // when there is none.
    const std::string& UseAccessToken();

    // The server refused the access token: it is dropped. True when the
    // caller should renew and log in once more (the first refusal of this
    // check, in the Ready state).
    bool AccessTokenRefused();

private:
    void DropAccessToken();

    TokenStatus status_ = TokenStatus::SignedOut;
    std::string refresh_token_;
    std::string access_token_;
    AuthTime obtained_{};
    std::optional<std::chrono::seconds> lifetime_;
    bool used_ = false;
    bool refused_this_check_ = false;
};

}  // namespace moltbell
