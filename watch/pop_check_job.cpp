#include "watch/pop_check_job.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <openssl/crypto.h>

#include "pop3/check_errors.h"

namespace moltbell {
namespace {

// What a check reads of each message: the sender and the subject as a mail
// reader shows them; the other fields are never decoded.
constexpr uint32_t kPolledHeaderFields = hfDisplayFrom | hfDisplaySubject;

// Thrown inside Poll to end the session at a named failure.
struct EStepFailed {};

}  // namespace

TPopCheckJob::TPopCheckJob(TPopAccount account) : account_(std::move(account)) {
    pop_.Host = account_.Host;
    pop_.Port = std::to_string(account_.Port);
    pop_.UserId = account_.User;
    pop_.Passwd = account_.Password;
    pop_.Security = account_.Security;
    pop_.CertSha256 = account_.CertPin;
    pop_.TimeoutMs = account_.TimeoutMs;
    pop_.SessionDeadlineMs = account_.SessionDeadlineMs;
    pop_.HeaderFields = kPolledHeaderFields;
    if (account_.OAuth.Enabled) {
        pop_.UseOAuth2 = true;
        tokens_ = std::make_unique<TOAuthTokenSource>(std::move(account_.OAuth));
        account_.OAuth = {};
    }
}

TPopCheckResult TPopCheckJob::Run(const std::shared_ptr<CancelToken>& token) {
    TPopCheckResult result;
    pop_.Cancellation = token;
    if (tokens_) tokens_->BeginCheck(token.get());
    try {
        Poll(result);
        result.Outcome = TCheckOutcome::Answered;
        result.Error.clear();
    } catch (const EStepFailed&) {
    } catch (const std::exception&) {
        if (result.Error.empty() || result.Error == "Error") result.Error = pop_.LastErrorText;
        if (result.Error.empty()) result.Error = "Error";
    }
    if (result.Outcome != TCheckOutcome::Answered) {
        // A failed session is closed already; a QUIT now would only wait on a
        // server that is gone.
        result.Messages.clear();
        if (pop_.Cancelled()) {
            result.Outcome = TCheckOutcome::Cancelled;
            result.Error = kCancelledText;
            result.SecurityFailed = false;
        }
    }
    pop_.ReleaseMessages(list_);
    if (tokens_) {
        // The access token stays with the token source only.
        if (!pop_.AccessToken.empty()) OPENSSL_cleanse(pop_.AccessToken.data(), pop_.AccessToken.size());
        pop_.AccessToken.clear();
        result.NewRefreshToken = tokens_->TakeReplacedRefreshToken();
        result.SignInRequired = result.SignInRequired && !pop_.Cancelled();
    }
    return result;
}

void TPopCheckJob::SetRefreshToken(std::string refreshToken) {
    if (tokens_) tokens_->SetRefreshToken(std::move(refreshToken));
}

// The access token of the next login; an account that needs a new sign-in,
// or whose token cannot be had, fails here without contacting its server.
void TPopCheckJob::FetchToken(TPopCheckResult& result) {
    std::string error;
    switch (tokens_->AccessToken(pop_.AccessToken, error)) {
        case TTokenFetch::Ready:
            return;
        case TTokenFetch::SignInRequired:
            result.SignInRequired = true;
            return Fail(result, kSignInRequired);
        case TTokenFetch::Failed:
        case TTokenFetch::Cancelled:
            return Fail(result, error);
    }
}

void TPopCheckJob::Open(TPopCheckResult& result) {
    pop_.Connect();
    if (pop_.ErrorFlag) {
        result.SecurityFailed = pop_.SecurityFailed;
        result.Certificate = pop_.LastCertificate;
        result.Pinnable = pop_.LastCertificatePinnable;
        // A failed TLS set-up says what went wrong with the certificate or STARTTLS.
        Fail(result, pop_.SecurityFailed ? pop_.LastErrorText : kConnectionError);
    }
}

// A refused access token is renewed once and tried once more, in a new
// session (the refusal closed the first one).
void TPopCheckJob::LogIn(TPopCheckResult& result) {
    if (tokens_) FetchToken(result);
    Open(result);
    if (pop_.Login()) return;
    if (!tokens_ || !pop_.TokenRefused || !tokens_->Refused()) Fail(result, kLoginError);
    FetchToken(result);
    Open(result);
    if (pop_.Login()) return;
    if (pop_.TokenRefused) tokens_->Refused();
    Fail(result, kLoginError);
}

void TPopCheckJob::SetPassword(const std::string& password) {
    account_.Password = password;
    pop_.Passwd = password;
}

void TPopCheckJob::Fail(TPopCheckResult& result, const std::string& error) {
    result.Error = error;
    throw EStepFailed();
}

void TPopCheckJob::Poll(TPopCheckResult& result) {
    LogIn(result);
    pop_.Stat();
    // A refused STAT closes the session (a refused LAST does not).
    if (!pop_.Connected) Fail(result, pop_.LastErrorText.empty() ? "Error" : pop_.LastErrorText);
    result.Answered = true;
    result.Count =
        static_cast<int32_t>(std::min<uint32_t>(pop_.MessageCount, std::numeric_limits<int32_t>::max()));
    pop_.RetrieveAllHeaders(list_);
    result.Messages.reserve(static_cast<size_t>(list_.Count()));
    for (int i = 0; i < list_.Count(); ++i)
        result.Messages.push_back({list_.Items(i)->DisplayFrom, list_.Items(i)->DisplaySubject, {}, 0});
    pop_.Quit();
}

std::function<TPopCheckResult(const std::shared_ptr<CancelToken>&)> MakePopCheckJob(TPopAccount account) {
    auto job = std::make_shared<TPopCheckJob>(std::move(account));
    return [job](const std::shared_ptr<CancelToken>& token) { return job->Run(token); };
}

}  // namespace moltbell
