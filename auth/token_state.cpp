#include "auth/token_state.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "text/text_util.h"

namespace moltbell {
namespace {

// Overwrites a secret before its memory is given back.
void Forget(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

constexpr std::chrono::seconds kRenewalMargin{60};

}  // namespace

TokenState::~TokenState() {
    Forget(access_token_);
    Forget(refresh_token_);
}

void TokenState::DropAccessToken() {
    Forget(access_token_);
    lifetime_.reset();
    used_ = false;
}

void TokenState::SignIn(std::string refresh_token) {
    DropAccessToken();
    Forget(refresh_token_);
    refresh_token_ = std::move(refresh_token);
    status_ = refresh_token_.empty() ? TokenStatus::SignedOut : TokenStatus::Ready;
}

bool TokenState::SignIn(const TokenResponse& answer, AuthTime sent) {
    if (answer.refresh_token.empty() || !answer.error.empty()) return false;
    SignIn(answer.refresh_token);
    ApplyRenewal(answer, sent);
    return true;
}

bool TokenState::NeedsRenewal(AuthTime now) const {
    if (status_ != TokenStatus::Ready) return false;
    if (access_token_.empty()) return true;
    if (!used_ || !lifetime_) return false;
    using Duration = std::chrono::steady_clock::duration;
    auto remaining = obtained_ + *lifetime_ - now;
    // The tenth in the clock's own resolution: in whole seconds it would be 0 below 10 s.
    auto margin = std::min<Duration>(kRenewalMargin, Duration(*lifetime_) / 10);
    return remaining <= std::chrono::steady_clock::duration::zero() || remaining < margin;
}

RenewalResult TokenState::ApplyRenewal(const TokenResponse& answer, AuthTime sent) {
    if (status_ != TokenStatus::Ready) return RenewalResult::SignInRequired;
    if (answer.error == "invalid_grant") {
        // RFC 6749 section 5.2: the refresh token is invalid, expired or
        // revoked. Asking again cannot help; only a new sign-in can.
        DropAccessToken();
        Forget(refresh_token_);
        status_ = TokenStatus::SignInRequired;
        return RenewalResult::SignInRequired;
    }
    // RFC 6749 section 7.1: a token of a type the client does not know is not used.
    bool bearer = answer.token_type.empty() || SameText(answer.token_type, "Bearer");
    if (!answer.error.empty() || answer.access_token.empty() || !bearer) return RenewalResult::Failed;

    DropAccessToken();
    access_token_ = answer.access_token;
    obtained_ = sent;
    if (answer.expires_in) lifetime_ = std::chrono::seconds(std::min(*answer.expires_in, kMaxTokenSeconds));
    if (answer.refresh_token.empty() || answer.refresh_token == refresh_token_) return RenewalResult::Renewed;
    // RFC 6749 section 6: the server may issue a new refresh token and revoke the old one.
    Forget(refresh_token_);
    refresh_token_ = answer.refresh_token;
    return RenewalResult::RefreshTokenReplaced;
}

const std::string& TokenState::UseAccessToken() {
    if (!access_token_.empty()) used_ = true;
    return access_token_;
}

bool TokenState::AccessTokenRefused() {
    DropAccessToken();
    if (refused_this_check_ || status_ != TokenStatus::Ready) return false;
    refused_this_check_ = true;
    return true;
}

}  // namespace moltbell
