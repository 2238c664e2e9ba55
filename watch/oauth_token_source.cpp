/*
 * Supplies one OAuth2 account's access tokens on its engine worker, either from a configured token
 * command or by renewing through the provider's token endpoint via the token state. A check starts
 * with BeginCheck, which takes under the mutex any refresh token another thread handed over.
 * AccessToken then gives a token, renewing or running the command first when needed. Refused lets
 * the caller retry once after the server rejects a token. The secrets held here are wiped with
 * OPENSSL_cleanse before they are dropped.
 */
#include "watch/oauth_token_source.h"

#include <openssl/crypto.h>

#include "platform/cancel_token.h"
#include "platform/exec_command.h"

namespace moltbell {
namespace {

// Overwrites the bytes before clearing, so the secret does not linger in the string's buffer; an
// empty string skips the wipe.
void Forget(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

TOAuthTokenSource::TOAuthTokenSource(TOAuthAccount account) : account_(std::move(account)) {
    state_.SignIn(std::move(account_.RefreshToken));
    // A moved-from string is left valid but unspecified and may still hold the characters, so it
    // is wiped too.
    Forget(account_.RefreshToken);
}

TOAuthTokenSource::~TOAuthTokenSource() {
    Forget(commandToken_);
    Forget(replaced_);
    if (handedOver_) Forget(*handedOver_);
}

void TOAuthTokenSource::SetRefreshToken(std::string refresh_token) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handedOver_) Forget(*handedOver_);
    handedOver_ = std::move(refresh_token);
}

AuthTime TOAuthTokenSource::Now() const {
    return account_.Now ? account_.Now() : std::chrono::steady_clock::now();
}

bool TOAuthTokenSource::NeedsSignIn() const {
    return account_.TokenCommand.empty() && state_.Status() != TokenStatus::Ready;
}

void TOAuthTokenSource::BeginCheck(CancelToken* cancel) {
    cancel_ = cancel;
    commandRefused_ = false;
    state_.BeginCheck();
    std::optional<std::string> given;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap empties handedOver_ under the lock; the slower sign-in then runs without
        // holding it.
        given.swap(handedOver_);
    }
    if (given) {
        state_.SignIn(std::move(*given));
        // A replaced refresh token not yet taken belongs to the old sign-in, so it is dropped
        // rather than reported.
        Forget(replaced_);
    }
}

TTokenFetch TOAuthTokenSource::AccessToken(std::string& token, std::string& error) {
    token.clear();
    error.clear();
    if (!account_.TokenCommand.empty()) {
        // The command's token is reused across checks until Refused forgets it; only then does the
        // command run again.
        if (commandToken_.empty()) {
            TTokenFetch got = RunCommand(commandToken_, error);
            if (got != TTokenFetch::Ready) return got;
        }
        token = commandToken_;
        return TTokenFetch::Ready;
    }
    if (state_.Status() != TokenStatus::Ready) {
        error = kSignInRequired;
        return TTokenFetch::SignInRequired;
    }
    if (state_.NeedsRenewal(Now())) {
        TTokenFetch renewed = Renew(error);
        if (renewed != TTokenFetch::Ready) return renewed;
    }
    token = state_.UseAccessToken();
    if (token.empty()) {
        error = kTokenRenewalFailed;
        return TTokenFetch::Failed;
    }
    return TTokenFetch::Ready;
}

TTokenFetch TOAuthTokenSource::Renew(std::string& error) {
    TokenClientOptions options = account_.ClientOptions;
    options.cancel = cancel_;
    TokenClient client(options);
    const AuthTime sent = Now();
    ++requests_;
    TokenResult result = client.Refresh(account_.Client, state_.RefreshToken());
    // A cancel seen after the request counts as cancelled even if an answer came, and the state is
    // left unchanged.
    if (result.outcome == TokenOutcome::Cancelled || (cancel_ && cancel_->Cancelled())) {
        error = kCancelledText;
        return TTokenFetch::Cancelled;
    }
    switch (state_.ApplyRenewal(result.answer, sent)) {
        case RenewalResult::Renewed:
            return TTokenFetch::Ready;
        case RenewalResult::RefreshTokenReplaced:
            Forget(replaced_);
            // Kept so that TakeReplacedRefreshToken can hand the new refresh token out for
            // storage.
            replaced_ = state_.RefreshToken();
            return TTokenFetch::Ready;
        case RenewalResult::SignInRequired:
            error = kSignInRequired;
            return TTokenFetch::SignInRequired;
        case RenewalResult::Failed:
            break;
    }
    error = kTokenRenewalFailed;
    return TTokenFetch::Failed;
}

TTokenFetch TOAuthTokenSource::RunCommand(std::string& token, std::string& error) {
    std::optional<std::vector<std::string>> argv = SplitExecLine(account_.TokenCommand);
    if (!argv || argv->empty()) {
        error = kTokenCommandInvalid;
        return TTokenFetch::Failed;
    }
    CommandOptions options;
    options.timeout = account_.CommandTimeout;
    options.cancel = cancel_;
    ++requests_;
    CommandResult result = moltbell::RunCommand(*argv, options);
    switch (result.outcome) {
        case CommandOutcome::Success:
            break;
        case CommandOutcome::Cancelled:
            error = kCancelledText;
            return TTokenFetch::Cancelled;
        case CommandOutcome::TimedOut:
            error = kTokenCommandTimedOut;
            return TTokenFetch::Failed;
        default:
            error = kTokenCommandFailed;
            return TTokenFetch::Failed;
    }
    token = FirstOutputLine(result.output);
    Forget(result.output);
    if (token.empty()) {
        error = kTokenCommandFailed;
        return TTokenFetch::Failed;
    }
    return TTokenFetch::Ready;
}

bool TOAuthTokenSource::Refused() {
    if (!account_.TokenCommand.empty()) {
        // Each refusal drops the cached command token. The first refusal in a check returns true,
        // and any later one returns false until BeginCheck resets the flag.
        Forget(commandToken_);
        if (commandRefused_) return false;
        commandRefused_ = true;
        return true;
    }
    return state_.AccessTokenRefused();
}

std::string TOAuthTokenSource::TakeReplacedRefreshToken() {
    std::string replaced = std::move(replaced_);
    // Cleared explicitly so the next call returns empty even though the moved-from state is
    // unspecified.
    replaced_.clear();
    return replaced;
}

}  // namespace moltbell
