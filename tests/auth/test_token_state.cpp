// The token state with a fake time: when a token is due for renewal, what a
// renewal's answer does, "Sign-in required" and the one retry a check gets.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "auth/token_state.h"

namespace moltbell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const AuthTime kStart = AuthTime{} + std::chrono::hours(1000);

TokenResponse Granted(std::string access, std::optional<int64_t> lifetime, std::string refresh = "") {
    TokenResponse answer;
    answer.access_token = std::move(access);
    answer.token_type = "Bearer";
    answer.expires_in = lifetime;
    answer.refresh_token = std::move(refresh);
    return answer;
}

TokenResponse Refused(std::string error) {
    TokenResponse answer;
    answer.error = std::move(error);
    return answer;
}

TEST(TokenState, RenewalIsDueAtTheMarginAfterTheFirstUse) {
    // The margin is 60 s, or a tenth of the lifetime when that is shorter.
    struct Case {
        int64_t lifetime;
        milliseconds used_after;   // first use, counted from the token request
        milliseconds asked_after;  // when NeedsRenewal is asked, counted from the token request
        bool due;
    } cases[] = {
        {3600, milliseconds(0), seconds(3539), false},
        {3600, milliseconds(0), seconds(3540), false},  // exactly 60 s left: not less than 60 s
        {3600, milliseconds(0), milliseconds(3540001), true},
        {3600, milliseconds(0), seconds(4000), true},
        {600, milliseconds(0), seconds(540), false},  // a tenth is 60 s: the same
        {600, milliseconds(0), seconds(541), true},
        {300, milliseconds(0), seconds(269), false},  // a tenth is 30 s
        {300, milliseconds(0), seconds(271), true},
        {30, milliseconds(0), seconds(26), false},  // a tenth is 3 s
        {30, milliseconds(0), seconds(28), true},
        // Short lifetimes: never due before the first use, however late it comes
        // (the check below then asks after the use).
        {1, seconds(5), seconds(5), true},
        {0, milliseconds(0), milliseconds(0), true},  // already expired once used
        {5, milliseconds(100), milliseconds(200), false},
        {5, milliseconds(100), milliseconds(4600), true},
    };
    for (const auto& c : cases) {
        TokenState state;
        state.SignIn("refresh");
        ASSERT_TRUE(state.NeedsRenewal(kStart));
        ASSERT_EQ(state.ApplyRenewal(Granted("access", c.lifetime), kStart), RenewalResult::Renewed);
        // A fresh token is not due before its first use, even long after its end.
        EXPECT_FALSE(state.NeedsRenewal(kStart + c.used_after)) << c.lifetime;
        EXPECT_FALSE(state.NeedsRenewal(kStart + std::chrono::hours(100))) << c.lifetime;
        EXPECT_EQ(state.UseAccessToken(), "access");
        EXPECT_EQ(state.NeedsRenewal(kStart + c.asked_after), c.due)
            << c.lifetime << " s, asked after " << c.asked_after.count() << " ms";
    }
}

TEST(TokenState, VeryShortLifetimesCostOneRequestACheckNotAStorm) {
    // A server that hands out tokens of one second, checked every 60 s: each
    // check renews once and uses the new token; nothing in between asks again.
    TokenState state;
    state.SignIn("refresh");
    int requests = 0;
    for (int check = 0; check < 5; ++check) {
        AuthTime now = kStart + seconds(60 * check);
        state.BeginCheck();
        for (int attempt = 0; attempt < 10 && state.NeedsRenewal(now); ++attempt) {
            ++requests;
            state.ApplyRenewal(Granted("access" + std::to_string(check), 1), now);
            now += seconds(2);  // the request took longer than the token lives
        }
        EXPECT_EQ(state.UseAccessToken(), "access" + std::to_string(check));
    }
    EXPECT_EQ(requests, 5);
}

TEST(TokenState, TokenWithoutLifetimeIsUsedUntilRefused) {
    TokenState state;
    state.SignIn("refresh");
    ASSERT_EQ(state.ApplyRenewal(Granted("access", std::nullopt), kStart), RenewalResult::Renewed);
    state.UseAccessToken();
    EXPECT_FALSE(state.NeedsRenewal(kStart + std::chrono::hours(24 * 365)));
    state.BeginCheck();
    EXPECT_TRUE(state.AccessTokenRefused());
    EXPECT_FALSE(state.HasAccessToken());
    EXPECT_TRUE(state.NeedsRenewal(kStart));
}

TEST(TokenState, RenewalAnswers) {
    struct Case {
        const char* what;
        TokenResponse answer;
        RenewalResult result;
        TokenStatus status;
        const char* access;   // after the answer
        const char* refresh;  // after the answer
    } cases[] = {
        {"granted", Granted("new", 3600), RenewalResult::Renewed, TokenStatus::Ready, "new", "refresh"},
        {"same refresh token", Granted("new", 3600, "refresh"), RenewalResult::Renewed, TokenStatus::Ready,
         "new", "refresh"},
        {"rotated", Granted("new", 3600, "refresh2"), RenewalResult::RefreshTokenReplaced, TokenStatus::Ready,
         "new", "refresh2"},
        {"invalid_grant", Refused("invalid_grant"), RenewalResult::SignInRequired,
         TokenStatus::SignInRequired, "", ""},
        {"other error", Refused("invalid_client"), RenewalResult::Failed, TokenStatus::Ready, "old",
         "refresh"},
        {"temporarily_unavailable", Refused("temporarily_unavailable"), RenewalResult::Failed,
         TokenStatus::Ready, "old", "refresh"},
        {"no access token", Granted("", 3600), RenewalResult::Failed, TokenStatus::Ready, "old", "refresh"},
        {"unknown token type",
         [] {
             auto answer = Granted("mac-token", 3600);
             answer.token_type = "mac";
             return answer;
         }(),
         RenewalResult::Failed, TokenStatus::Ready, "old", "refresh"},
        {"lower-case bearer",
         [] {
             auto answer = Granted("new", 3600);
             answer.token_type = "bearer";
             return answer;
         }(),
         RenewalResult::Renewed, TokenStatus::Ready, "new", "refresh"},
    };
    for (const auto& c : cases) {
        TokenState state;
        state.SignIn("refresh");
        ASSERT_EQ(state.ApplyRenewal(Granted("old", 3600), kStart), RenewalResult::Renewed);
        EXPECT_EQ(state.ApplyRenewal(c.answer, kStart + seconds(3550)), c.result) << c.what;
        EXPECT_EQ(state.Status(), c.status) << c.what;
        EXPECT_EQ(state.UseAccessToken(), c.access) << c.what;
        EXPECT_EQ(state.RefreshToken(), c.refresh) << c.what;
    }
}

TEST(TokenState, InvalidGrantStopsAllRequestsUntilTheNextSignIn) {
    TokenState state;
    EXPECT_EQ(state.Status(), TokenStatus::SignedOut);
    EXPECT_FALSE(state.NeedsRenewal(kStart));  // nothing to renew with
    state.SignIn("refresh");
    state.BeginCheck();
    ASSERT_TRUE(state.NeedsRenewal(kStart));
    ASSERT_EQ(state.ApplyRenewal(Refused("invalid_grant"), kStart), RenewalResult::SignInRequired);

    // Several checks later: still no request, and a late or stray answer cannot revive it.
    for (int check = 1; check <= 5; ++check) {
        AuthTime now = kStart + seconds(300 * check);
        state.BeginCheck();
        EXPECT_EQ(state.Status(), TokenStatus::SignInRequired);
        EXPECT_FALSE(state.NeedsRenewal(now));
        EXPECT_FALSE(state.AccessTokenRefused());
        EXPECT_EQ(state.ApplyRenewal(Granted("stray", 3600), now), RenewalResult::SignInRequired);
        EXPECT_FALSE(state.HasAccessToken());
    }

    // A sign-in that brings no refresh token changes nothing.
    TokenResponse no_refresh = Granted("access", 3600);
    EXPECT_FALSE(state.SignIn(no_refresh, kStart));
    EXPECT_EQ(state.Status(), TokenStatus::SignInRequired);
    // A new sign-in: Ready again, with the answer's access token usable at once.
    EXPECT_TRUE(state.SignIn(Granted("access", 3600, "refresh-new"), kStart + seconds(2000)));
    EXPECT_EQ(state.Status(), TokenStatus::Ready);
    EXPECT_EQ(state.RefreshToken(), "refresh-new");
    EXPECT_FALSE(state.NeedsRenewal(kStart + seconds(2000)));
    EXPECT_EQ(state.UseAccessToken(), "access");
    // A stored refresh token alone: Ready, renewal due.
    state.SignIn("stored");
    EXPECT_EQ(state.Status(), TokenStatus::Ready);
    EXPECT_FALSE(state.HasAccessToken());
    EXPECT_TRUE(state.NeedsRenewal(kStart));
    state.SignIn("");
    EXPECT_EQ(state.Status(), TokenStatus::SignedOut);
}

TEST(TokenState, ARefusedTokenGetsOneRenewalAndOneRetryPerCheck) {
    TokenState state;
    state.SignIn("refresh");
    state.ApplyRenewal(Granted("first", 3600), kStart);
    // Check 1: the token is refused (revoked early); one renewal and one retry.
    state.BeginCheck();
    EXPECT_FALSE(state.NeedsRenewal(kStart + seconds(10)));
    EXPECT_EQ(state.UseAccessToken(), "first");
    EXPECT_TRUE(state.AccessTokenRefused());
    EXPECT_TRUE(state.NeedsRenewal(kStart + seconds(10)));
    state.ApplyRenewal(Granted("second", 3600), kStart + seconds(10));
    EXPECT_EQ(state.UseAccessToken(), "second");
    // Refused again in the same check: no further renewal; the check fails.
    EXPECT_FALSE(state.AccessTokenRefused());
    EXPECT_FALSE(state.AccessTokenRefused());
    EXPECT_FALSE(state.HasAccessToken());
    EXPECT_EQ(state.Status(), TokenStatus::Ready);
    // Check 2 starts with a renewal (the refused token is gone) and again may retry once.
    state.BeginCheck();
    EXPECT_TRUE(state.NeedsRenewal(kStart + seconds(70)));
    state.ApplyRenewal(Granted("third", 3600), kStart + seconds(70));
    EXPECT_EQ(state.UseAccessToken(), "third");
    EXPECT_TRUE(state.AccessTokenRefused());
    EXPECT_FALSE(state.AccessTokenRefused());
}

TEST(TokenState, RefusalThenInvalidGrantEndsTheRetries) {
    TokenState state;
    state.SignIn("refresh");
    state.ApplyRenewal(Granted("first", 3600), kStart);
    state.BeginCheck();
    state.UseAccessToken();
    ASSERT_TRUE(state.AccessTokenRefused());
    EXPECT_EQ(state.ApplyRenewal(Refused("invalid_grant"), kStart + seconds(5)),
              RenewalResult::SignInRequired);
    EXPECT_FALSE(state.NeedsRenewal(kStart + seconds(5)));
    state.BeginCheck();
    EXPECT_FALSE(state.AccessTokenRefused());
    EXPECT_FALSE(state.NeedsRenewal(kStart + seconds(600)));
}

}  // namespace
}  // namespace moltbell
