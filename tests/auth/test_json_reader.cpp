// The bounded JSON reader and the token endpoint's answers read with it.

#include <gtest/gtest.h>

#include <string>

#include "auth/json_reader.h"
#include "auth/token_response.h"

namespace moltbell {
namespace {

using namespace std::string_literals;

// Numbers keep their source text unconverted ("-12.5e+3"). String escapes are decoded, and true,
// false, null, objects and arrays get empty text. Nested values are skipped, including "}" and "]"
// inside their strings, which a plain bracket counter would miscount. Whitespace around the object
// is allowed, and CRLF follows it.
TEST(JsonReader, ReadsScalarsAndSkipsNestedValues) {
    JsonResult result = ReadJsonObject(
        "\xEF\xBB\xBF"
        " { \"s\" : \"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\" ,\"n\":-12.5e+3, \"i\":0,\"t\":true,\"f\":false,"
        "\"z\":null,\"o\":{\"x\":[1,{\"y\":\"}\"}],\"e\":{}},\"a\":[[], "
        "\"]\"],\"last\":\"\xe6\x97\xa5\"}\r\n");
    // On failure the error kind and byte offset go into the message.
    ASSERT_TRUE(result.object) << static_cast<int>(result.error) << " at " << result.offset;
    const JsonObject& object = *result.object;
    // Nine members: only the top object's own members are kept.
    ASSERT_EQ(object.members.size(), 9u);
    struct Case {
        const char* name;
        JsonKind kind;
        std::string text;
    } cases[] = {
        {"s", JsonKind::String, "a\"b\\c/d\b\f\n\r\t"},
        {"n", JsonKind::Number, "-12.5e+3"},
        {"i", JsonKind::Number, "0"},
        {"t", JsonKind::True, ""},
        {"f", JsonKind::False, ""},
        {"z", JsonKind::Null, ""},
        {"o", JsonKind::Object, ""},
        {"a", JsonKind::Array, ""},
        {"last", JsonKind::String, "\xe6\x97\xa5"},
    };
    for (const auto& c : cases) {
        const JsonMember* member = object.Find(c.name);
        ASSERT_NE(member, nullptr) << c.name;
        EXPECT_EQ(member->kind, c.kind) << c.name;
        EXPECT_EQ(member->text, c.text) << c.name;
    }
    EXPECT_EQ(object.Find("x"), nullptr);  // nested members are not the top object's
    EXPECT_EQ(object.Find("y"), nullptr);
}

TEST(JsonReader, UnicodeEscapesBecomeUtf8) {
    struct Case {
        const char* escaped;
        std::string utf8;
    } cases[] = {
        {R"(\u0041)", "A"},
        {R"(\u00e9)", "\xc3\xa9"},
        {R"(\u00E9)", "\xc3\xa9"},
        {R"(\u0000)", "\0"s},
        {R"(\u07ff\u0800)", "\xdf\xbf\xe0\xa0\x80"},
        {R"(\u65e5\u672c)", "\xe6\x97\xa5\xe6\x9c\xac"},
        {R"(\uffff)", "\xef\xbf\xbf"},
        {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
        {R"(\uD800\uDC00)", "\xf0\x90\x80\x80"},
        {R"(\udbff\udfff)", "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases) {
        JsonResult result = ReadJsonObject("{\"k\":\""s + c.escaped + "\"}");
        ASSERT_TRUE(result.object) << c.escaped;
        EXPECT_EQ(result.object->Find("k")->text, c.utf8) << c.escaped;
    }
    for (const char* bad : {R"(\ud83d)", R"(\ude00)", R"(\ud83d\u0041)", R"(\ud83dx)", R"(\ud83d\ud83d)",
                            R"(\u12)", R"(\u12g4)", R"(\U0041)", R"(\x41)", R"(\)"}) {
        JsonResult result = ReadJsonObject("{\"k\":\""s + bad + "\"}");
        EXPECT_FALSE(result.object) << bad;
        EXPECT_EQ(result.error, JsonError::Syntax) << bad;
    }
}

TEST(JsonReader, RefusesWhatIsNotOneJsonObject) {
    // Any other valid top-level value gives NotAnObject, while empty or blank input is Syntax.
    // Trailing text, trailing commas, single quotes, bare names, leading zeros, digitless
    // fractions or exponents, a leading '+', wrong-case or cut literals and NaN are all Syntax. So
    // are raw control characters in strings and a vertical tab after the object. Invalid UTF-8
    // anywhere gives its own BadUtf8.
    struct Case {
        std::string text;
        JsonError error;
    } cases[] = {
        {"", JsonError::Syntax},
        {"   ", JsonError::Syntax},
        {"[1,2]", JsonError::NotAnObject},
        {"\"token\"", JsonError::NotAnObject},
        {"42", JsonError::NotAnObject},
        {"null", JsonError::NotAnObject},
        {"{", JsonError::Syntax},
        {"{}}", JsonError::Syntax},
        {"{} {}", JsonError::Syntax},
        {"{\"a\":1,}", JsonError::Syntax},
        {"{,}", JsonError::Syntax},
        {"{\"a\" 1}", JsonError::Syntax},
        {"{'a':1}", JsonError::Syntax},
        {"{a:1}", JsonError::Syntax},
        {"{\"a\":01}", JsonError::Syntax},
        {"{\"a\":1.}", JsonError::Syntax},
        {"{\"a\":.5}", JsonError::Syntax},
        {"{\"a\":-}", JsonError::Syntax},
        {"{\"a\":1e}", JsonError::Syntax},
        {"{\"a\":+1}", JsonError::Syntax},
        {"{\"a\":tru}", JsonError::Syntax},
        {"{\"a\":True}", JsonError::Syntax},
        {"{\"a\":NaN}", JsonError::Syntax},
        {"{\"a\":\"x\ny\"}", JsonError::Syntax},  // a raw control character in a string
        {"{\"a\":\"x}", JsonError::Syntax},
        {"{\"a\":[1,]}", JsonError::Syntax},
        {"{\"a\":[1 2]}", JsonError::Syntax},
        {"{\"a\":{\"b\"}}", JsonError::Syntax},
        {"{\"a\":1}\x0b", JsonError::Syntax},
        {"{\"a\":\"\xc3\"}", JsonError::BadUtf8},
        {"{\"a\":\"\xed\xa0\x80\"}", JsonError::BadUtf8},
        {"\xff{}", JsonError::BadUtf8},
    };
    for (const auto& c : cases) {
        JsonResult result = ReadJsonObject(c.text);
        EXPECT_FALSE(result.object) << c.text;
        EXPECT_EQ(result.error, c.error) << c.text;
    }
    JsonResult result = ReadJsonObject("{\"a\":1, \"b\":x}");
    // The offset is the first byte that fails: counting from 0, the 'x' of {"a":1, "b":x} is at
    // 12.
    EXPECT_EQ(result.offset, 12u);
}

TEST(JsonReader, SizeAndDepthAreBounded) {
    // nested(16) holds 15 brackets: depth 16 is accepted and 17 is TooDeep, so the default limit
    // of 16 counts the top object.
    auto nested = [](int depth) {
        // The top object is depth 1; each "[" adds one.
        return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(ReadJsonObject(nested(16)).object);
    JsonResult deep = ReadJsonObject(nested(17));
    EXPECT_FALSE(deep.object);
    EXPECT_EQ(deep.error, JsonError::TooDeep);
    // Far deeper than any stack could take, refused early.
    EXPECT_EQ(ReadJsonObject("{\"a\":" + std::string(60000, '[')).error, JsonError::TooDeep);
    // Without any object, 40 brackets still give TooDeep, not NotAnObject: depth is judged before
    // the top value's kind.
    EXPECT_EQ(ReadJsonObject(std::string(40, '[')).error, JsonError::TooDeep);

    // The 6 bytes before the run and the 2 after make exactly 65536. That size is accepted, but
    // one more byte, even a valid blank, is TooLarge.
    std::string padded = "{\"a\":\"" + std::string(64 * 1024 - 8, 'x') + "\"}";
    ASSERT_EQ(padded.size(), 64u * 1024);
    EXPECT_TRUE(ReadJsonObject(padded).object);
    EXPECT_EQ(ReadJsonObject(padded + " ").error, JsonError::TooLarge);
    // As the three checks show, the first field bounds the bytes and the second the depth.
    // "{\"a\":[1]}" is 9 bytes at depth 2, the double bracket reaches depth 3, and the string case
    // is 19 bytes.
    JsonLimits small{16, 2};
    EXPECT_EQ(ReadJsonObject("{\"a\":[1]}", small).error, JsonError::None);
    EXPECT_EQ(ReadJsonObject("{\"a\":[[1]]}", small).error, JsonError::TooDeep);
    EXPECT_EQ(ReadJsonObject("{\"a\":\"0123456789\"}", small).error, JsonError::TooLarge);
}

// With repeated names, Find gives the last one, unlike FindField, which gives the first.
TEST(JsonReader, LastOfARepeatedNameCounts) {
    JsonResult result = ReadJsonObject(R"({"error":"a","error":"invalid_grant"})");
    ASSERT_TRUE(result.object);
    EXPECT_EQ(result.object->Find("error")->text, "invalid_grant");
}

TEST(TokenResponse, AccessTokenAnswer) {
    auto response = ParseTokenResponse(R"({
        "access_token": "ya29.a0AfH6SMB",
        "expires_in": 3599,
        "refresh_token": "1//0gLx-\u002Fy",
        "scope": "https://mail.google.com/",
        "token_type": "Bearer",
        "id_token": {"ignored": [1, 2, 3]},
        "ext_expires_in": 7200
    })");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->access_token, "ya29.a0AfH6SMB");
    EXPECT_EQ(response->expires_in, 3599);
    EXPECT_EQ(response->refresh_token, "1//0gLx-/y");
    EXPECT_EQ(response->scope, "https://mail.google.com/");
    EXPECT_EQ(response->token_type, "Bearer");
    EXPECT_EQ(response->error, "");
    EXPECT_FALSE(response->interval);
}

TEST(TokenResponse, ErrorAndDeviceGrantAnswers) {
    // A null error_uri is accepted; the access token stays empty in an error answer.
    auto error = ParseTokenResponse(
        R"({"error":"invalid_grant","error_description":"Token has been expired or revoked.","error_uri":null})");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, "invalid_grant");
    EXPECT_EQ(error->error_description, "Token has been expired or revoked.");
    EXPECT_EQ(error->access_token, "");

    auto device = ParseTokenResponse(R"({"device_code":"GmRhmhcxhwAzkoEqiMEg_DnyEysNkuNhszIySk9eS",
        "user_code":"WDJB-MJHT","verification_uri":"https://example.com/device",
        "verification_uri_complete":"https://example.com/device?user_code=WDJB-MJHT",
        "expires_in":1800,"interval":5})");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->device_code, "GmRhmhcxhwAzkoEqiMEg_DnyEysNkuNhszIySk9eS");
    EXPECT_EQ(device->user_code, "WDJB-MJHT");
    EXPECT_EQ(device->verification_uri, "https://example.com/device");
    EXPECT_EQ(device->verification_uri_complete, "https://example.com/device?user_code=WDJB-MJHT");
    EXPECT_EQ(device->expires_in, 1800);
    EXPECT_EQ(device->interval, 5);

    // The older spelling, and numbers sent as strings.
    auto google = ParseTokenResponse(
        R"({"device_code":"d","user_code":"u","verification_url":"https://www.google.com/device",)"
        R"("expires_in":"1800","interval":"5"})");
    ASSERT_TRUE(google);
    EXPECT_EQ(google->verification_uri, "https://www.google.com/device");
    EXPECT_EQ(google->expires_in, 1800);
    EXPECT_EQ(google->interval, 5);
    // With both names present in this order, the verification_uri value is kept.
    auto both = ParseTokenResponse(R"({"verification_uri":"https://a/","verification_url":"https://b/"})");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->verification_uri, "https://a/");
    EXPECT_EQ(ParseTokenResponse(R"({"error":"slow_down"})")->error, "slow_down");
}

// Reasons never quote the body, so the secret never shows even inside a malformed member. A
// wrongly typed field is named in the reason. expires_in must be a plain non-negative integer:
// negatives, fractions and "1e3" fail, as do empty or non-numeric strings and booleans. Form
// bodies, HTML, unterminated JSON and bodies over 64 KiB only need some reason.
TEST(TokenResponse, MalformedFieldsRefusedWithoutQuotingTheBody) {
    const std::string secret = "SECRET-TOKEN-VALUE";
    struct Case {
        std::string body;
        const char* field;  // named in the reason, or null
    } cases[] = {
        {R"({"access_token":42,"x":")" + secret + "\"}", "access_token"},
        {R"({"access_token":")" + secret + R"(","expires_in":-1})", "expires_in"},
        {R"({"access_token":")" + secret + R"(","expires_in":3600.5})", "expires_in"},
        {R"({"access_token":")" + secret + R"(","expires_in":1e3})", "expires_in"},
        {R"({"access_token":")" + secret + R"(","expires_in":"soon"})", "expires_in"},
        {R"({"access_token":")" + secret + R"(","expires_in":""})", "expires_in"},
        {R"({"access_token":")" + secret + R"(","expires_in":true})", "expires_in"},
        {R"({"access_token":")" + secret + R"(","interval":[5]})", "interval"},
        {R"({"refresh_token":{"v":")" + secret + "\"}}", "refresh_token"},
        {R"({"token_type":true})", "token_type"},
        {"access_token=" + secret + "&token_type=bearer", nullptr},
        {"<html>" + secret + "</html>", nullptr},
        {"{\"access_token\":\"" + secret + "\"", nullptr},
        {"{\"access_token\":\"" + secret + std::string(70000, 'x') + "\"}", nullptr},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(ParseTokenResponse(c.body, &reason)) << c.body.substr(0, 80);
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reason.find(secret), std::string::npos) << reason;
        if (c.field) {
            EXPECT_NE(reason.find(c.field), std::string::npos) << reason;
        }
    }
}

// A lifetime too large to hold is capped at kMaxTokenSeconds rather than refused. Zero is kept,
// and a null interval counts as absent.
TEST(TokenResponse, HugeLifetimesAreCapped) {
    auto response = ParseTokenResponse(R"({"access_token":"t","expires_in":99999999999999999999999999999})");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->expires_in, kMaxTokenSeconds);
    response = ParseTokenResponse(R"({"access_token":"t","expires_in":0,"interval":null})");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->expires_in, 0);
    EXPECT_FALSE(response->interval);
}

}  // namespace
}  // namespace moltbell
