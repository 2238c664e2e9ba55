/*
 * Turns a token endpoint's JSON body into a TokenResponse. ReadJsonObject parses the body, then
 * each known field is read in a fixed order by a string or seconds reader. The first malformed
 * field ends the parse and writes the reason naming that field. A verification_url field is used
 * when verification_uri is absent.
 */
#include "auth/token_response.h"

#include "auth/json_reader.h"

namespace moltbell {
namespace {

bool ReadStringField(const JsonObject& object, std::string_view name, std::string& out, std::string* reason) {
    const JsonMember* member = object.Find(name);
    // An absent or null field succeeds and leaves `out` untouched, so it keeps its default.
    if (!member || member->kind == JsonKind::Null) return true;
    // Any other kind, a number or an object, fails rather than being converted.
    if (member->kind != JsonKind::String) {
        if (reason) *reason = "The token endpoint's answer has a malformed \"" + std::string(name) + "\"";
        return false;
    }
    out = member->text;
    return true;
}

// A whole number of seconds, written as a JSON number without fraction or
// exponent, or as a string of digits.
bool ReadSecondsField(const JsonObject& object, std::string_view name, std::optional<int64_t>& out,
                      std::string* reason) {
    const JsonMember* member = object.Find(name);
    if (!member || member->kind == JsonKind::Null) return true;
    // An empty text fails, and any character other than a digit fails, so "-5", "1.5" and "1e3"
    // are all rejected; "007" reads as 7.
    bool digits =
        (member->kind == JsonKind::Number || member->kind == JsonKind::String) && !member->text.empty();
    for (char c : member->text)
        if (c < '0' || c > '9') digits = false;
    if (!digits) {
        if (reason) *reason = "The token endpoint's answer has a malformed \"" + std::string(name) + "\"";
        return false;
    }
    int64_t seconds = 0;
    // Clamping as soon as the value passes kMaxTokenSeconds keeps the multiply within int64_t for
    // any number of digits, so a 30-digit value reads as kMaxTokenSeconds.
    for (char c : member->text) {
        seconds = seconds * 10 + (c - '0');
        if (seconds > kMaxTokenSeconds) {
            seconds = kMaxTokenSeconds;
            break;
        }
    }
    out = seconds;
    return true;
}

const char* DescribeJsonError(JsonError error) {
    switch (error) {
        case JsonError::TooLarge:
            return "The token endpoint's answer is too large";
        case JsonError::TooDeep:
            return "The token endpoint's answer is nested too deeply";
        case JsonError::NotAnObject:
            return "The token endpoint's answer is not a JSON object";
        case JsonError::BadUtf8:
            return "The token endpoint's answer is not UTF-8";
        // A syntax error, and the None value, get the generic "not JSON" text.
        case JsonError::Syntax:
        case JsonError::None:
            break;
    }
    return "The token endpoint's answer is not JSON";
}

}  // namespace

std::optional<TokenResponse> ParseTokenResponse(std::string_view body, std::string* reason) {
    JsonResult json = ReadJsonObject(body);
    // The body is never quoted in the reason, only the kind of parse error.
    if (!json.object) {
        if (reason) *reason = DescribeJsonError(json.error);
        return std::nullopt;
    }
    const JsonObject& object = *json.object;
    TokenResponse response;
    std::string verification_url;
    // The && chain stops at the first failing field, so the reason names the first malformed field
    // in this order.
    bool ok =
        ReadStringField(object, "access_token", response.access_token, reason) &&
        ReadStringField(object, "refresh_token", response.refresh_token, reason) &&
        ReadStringField(object, "token_type", response.token_type, reason) &&
        ReadSecondsField(object, "expires_in", response.expires_in, reason) &&
        ReadStringField(object, "scope", response.scope, reason) &&
        ReadStringField(object, "error", response.error, reason) &&
        ReadStringField(object, "error_description", response.error_description, reason) &&
        ReadStringField(object, "device_code", response.device_code, reason) &&
        ReadStringField(object, "user_code", response.user_code, reason) &&
        ReadStringField(object, "verification_uri", response.verification_uri, reason) &&
        ReadStringField(object, "verification_url", verification_url, reason) &&
        ReadStringField(object, "verification_uri_complete", response.verification_uri_complete, reason) &&
        ReadSecondsField(object, "interval", response.interval, reason);
    if (!ok) return std::nullopt;
    // verification_uri takes precedence; the other spelling only fills it when it is empty.
    if (response.verification_uri.empty()) response.verification_uri = std::move(verification_url);
    return response;
}

}  // namespace moltbell
