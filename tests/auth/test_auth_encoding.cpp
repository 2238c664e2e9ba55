// The encodings of the sign-in: base64 and base64url, PKCE, form bodies and
// queries, the endpoint check and the loopback redirect's request line.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "auth/base64.h"
#include "auth/endpoint_url.h"
#include "auth/form_encoding.h"
#include "auth/pkce.h"
#include "auth/redirect_request.h"

namespace moltbell {
namespace {

// Each case pins one input to three results: its padded standard form, its unpadded URL-safe form,
// and the decode of the standard form back to the input. The six growing prefixes cover every
// remainder of length modulo three. One leftover byte gives two padding signs and two leftover
// bytes give one.
TEST(Base64, EncodesTheRfc4648VectorsAndEveryByte) {
    struct Case {
        const char* bytes;
        const char* standard;
        const char* url;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xfe", "+//+", "-__-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes), c.standard) << c.bytes;
        EXPECT_EQ(Base64UrlEncode(c.bytes), c.url) << c.bytes;
        EXPECT_EQ(Base64Decode(c.standard), c.bytes) << c.standard;
    }
    std::string all;
    // All 256 byte values in order. The 60 characters checked below are the encoding of the first
    // 45 bytes, since every 3 bytes become 4 characters.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(Base64Encode(all).substr(0, 60),
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKiss");
    // Round trip of every suffix, from all 256 bytes down to the empty string, so each remainder
    // modulo three is decoded from the encoder's own output. ASSERT stops at the first length that
    // fails.
    for (size_t length = 0; length <= all.size(); ++length)
        ASSERT_EQ(Base64Decode(Base64Encode(all.substr(length))), all.substr(length)) << length;
}

TEST(Base64, DecodingRefusesAnythingButExactBase64) {
    // Decoding is strict. The length must be a multiple of four, with at most two padding signs
    // and only at the end. Only the standard alphabet is allowed, with no blanks or line breaks.
    // The unused low bits of the last character must be zero. For example, in "Zh==" the 12 bits
    // of two characters carry one 8-bit byte. That leaves the low 4 bits of 'h' (value 33,
    // 100001), which are 0001. "Zg" (value 32) leaves 0000.
    const char* bad[] = {
        "Zg",        // no padding
        "Zg=",       // short padding
        "Zg===",     // too long
        "Z===",      // one character cannot carry a byte
        "====",      // padding only
        "Zm9v\r\n",  // a line break
        "Zm 9v",     // a blank
        "Zm9-",      // the URL-safe alphabet
        "Zh==",      // leftover bits not zero
        "Zm9=",      // leftover bits not zero
        "Zg==Zm9v",  // padding in the middle
        "Z=g=",      // padding in the middle
    };
    // Any of these inputs fails the whole decode; no partial result is returned.
    for (const char* text : bad) EXPECT_FALSE(Base64Decode(text)) << text;
}

TEST(Pkce, ChallengeOfRfc7636AppendixB) {
    // The verifier is the base64url form of the appendix's 32 octets.
    const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                    125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                    191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    // The verifier comes from the encoder tested above: 32 bytes give 43 unpadded characters,
    // since 256 bits fill 42 characters and spill into a 43rd.
    std::string verifier = Base64UrlEncode(std::string(reinterpret_cast<const char*>(octets), sizeof octets));
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(PkceChallengeS256(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Each of 200 rounds checks the generated shapes. 43 characters is the unpadded base64url length
// of 32 bytes, and 22 that of 16 bytes.
TEST(Pkce, GeneratedValuesAreWellFormedAndNeverRepeat) {
    // The accepted set is the unreserved characters, a superset of the base64url alphabet's
    // letters, digits, '-' and '_'.
    auto unreserved = [](const std::string& text) {
        return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~") ==
               std::string::npos;
    };
    std::set<std::string> verifiers;
    std::set<std::string> states;
    for (int i = 0; i < 200; ++i) {
        Pkce pkce = MakePkce();
        ASSERT_EQ(pkce.verifier.size(), 43u);
        ASSERT_TRUE(unreserved(pkce.verifier)) << pkce.verifier;
        // The challenge is recomputed from the verifier, so MakePkce returns a matching pair.
        ASSERT_EQ(pkce.challenge, PkceChallengeS256(pkce.verifier));
        ASSERT_EQ(pkce.challenge.size(), 43u);
        ASSERT_TRUE(unreserved(pkce.challenge));
        verifiers.insert(pkce.verifier);
        std::string state = MakeOAuthState();
        ASSERT_EQ(state.size(), 22u);
        ASSERT_TRUE(unreserved(state)) << state;
        states.insert(state);
    }
    // A set keeps only distinct strings, so a size of 200 means no two draws in 200 repeated.
    EXPECT_EQ(verifiers.size(), 200u);
    EXPECT_EQ(states.size(), 200u);
    // Every base64url character turns up: the bytes are not drawn from a narrow range.
    std::set<char> seen;
    for (const auto& verifier : verifiers) seen.insert(verifier.begin(), verifier.end());
    // 200 verifiers hold 8600 characters. Seeing exactly 64 distinct ones means the whole
    // base64url alphabet appeared; '.' and '~' never do.
    EXPECT_EQ(seen.size(), 64u);
    // A request for zero bytes yields an empty string rather than a failure.
    EXPECT_EQ(SecureRandomBytes(0), "");
    EXPECT_EQ(SecureRandomBytes(1000).size(), 1000u);
}

TEST(FormEncoding, EncodesAllButUnreservedAndDecodesBack) {
    // PercentEncode keeps the unreserved characters and escapes every other byte as '%' plus two
    // uppercase hex digits. A blank becomes %20, not '+', and a three-byte UTF-8 character becomes
    // three escapes.
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(PercentEncode("a b+c&d=e/f?g#h%i"), "a%20b%2Bc%26d%3De%2Ff%3Fg%23h%25i");
    EXPECT_EQ(PercentEncode(std::string("\0\x7f\x80\xff", 4)), "%00%7F%80%FF");
    EXPECT_EQ(PercentEncode("日"), "%E6%97%A5");
    // FormFields keeps order and allows empty values; an empty value still writes its '='
    // ("empty=").
    FormFields fields = {{"grant_type", "refresh_token"},
                         {"refresh_token", "1//0g+/=&x"},
                         {"scope", "https://mail.google.com/ offline_access"},
                         {"empty", ""}};
    std::string body = FormEncode(fields);
    EXPECT_EQ(body,
              "grant_type=refresh_token&refresh_token=1%2F%2F0g%2B%2F%3D%26x"
              "&scope=https%3A%2F%2Fmail.google.com%2F%20offline_access&empty=");
    // Decoding the body gives back the same fields in the same order.
    EXPECT_EQ(FormDecode(body), fields);
    // No fields give an empty body with no separator.
    EXPECT_EQ(FormEncode({}), "");
}

// In decoding, '+' means a blank, though encoding never writes one, and lowercase hex is accepted.
// A piece without '=' gets an empty value, empty pieces between "&&" are skipped, and only the
// first '=' splits name from value.
TEST(FormEncoding, DecodesPlusAsBlankAndRefusesBrokenEscapes) {
    struct Case {
        const char* text;
        FormFields fields;
    } good[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=x+y%20z", {{"a", "x y z"}}},
        {"a&&b=", {{"a", ""}, {"b", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"%61%62=%2b%2B", {{"ab", "++"}}},
        {"a=%00", {{"a", std::string(1, '\0')}}},
    };
    for (const auto& c : good) EXPECT_EQ(FormDecode(c.text), c.fields) << c.text;
    // A '%' not followed by two hex digits fails the whole decode, even when earlier fields were
    // fine ("a=1&b=%").
    for (const char* bad : {"a=%", "a=%4", "a=%4g", "%zz=1", "a=1&b=%"}) EXPECT_FALSE(FormDecode(bad)) << bad;
    // Repeated names are kept. FindField returns the first match, is case-sensitive, and gives
    // nullptr when the name is absent.
    FormFields fields = {{"code", "x"}, {"state", "y"}, {"code", "z"}};
    ASSERT_NE(FindField(fields, "code"), nullptr);
    EXPECT_EQ(*FindField(fields, "code"), "x");
    EXPECT_EQ(FindField(fields, "Code"), nullptr);
}

// UrlWithQuery adds '?' before the encoded fields when the endpoint has no query, and '&' when it
// has one. It adds nothing when the endpoint already ends in '?' or '&'.
TEST(FormEncoding, AuthorizationUrlJoinsTheQueryOnce) {
    FormFields fields = {{"response_type", "code"}, {"redirect_uri", "http://127.0.0.1:4711/"}};
    const std::string query = "response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2F";
    struct Case {
        const char* endpoint;
        std::string url;
    } cases[] = {
        {"https://accounts.example/o/oauth2/auth", "https://accounts.example/o/oauth2/auth?" + query},
        {"https://login.example/common/oauth2/v2.0/authorize?prompt=select_account",
         "https://login.example/common/oauth2/v2.0/authorize?prompt=select_account&" + query},
        {"https://a.example/auth?", "https://a.example/auth?" + query},
        {"https://a.example/auth?x=1&", "https://a.example/auth?x=1&" + query},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlWithQuery(c.endpoint, fields), c.url) << c.endpoint;
}

TEST(EndpointCheck, HttpsEverywhereHttpOnlyOnLoopback) {
    using P = EndpointProblem;
    struct Case {
        const char* url;
        P problem;
        const char* host;
        int port;
    } cases[] = {
        {"https://oauth2.googleapis.com/token", P::None, "oauth2.googleapis.com", 443},
        {"HTTPS://Login.MicrosoftOnline.com/common/oauth2/v2.0/token?x=1", P::None,
         "login.microsoftonline.com", 443},
        {"https://idp.example:8443", P::None, "idp.example", 8443},
        {"https://idp.example?x", P::None, "idp.example", 443},
        {"http://127.0.0.1:8080/token", P::None, "127.0.0.1", 8080},
        {"http://localhost/token", P::None, "localhost", 80},
        {"http://LOCALHOST:1/", P::None, "localhost", 1},
        {"http://[::1]:65535/token", P::None, "[::1]", 65535},
        {"https://[2001:db8::1]/token", P::None, "[2001:db8::1]", 443},
        {"http://idp.example/token", P::HttpNotLoopback, "", 0},
        {"http://127.0.0.2/token", P::HttpNotLoopback, "", 0},
        {"http://localhost.evil.example/", P::HttpNotLoopback, "", 0},
        {"http://[::2]/", P::HttpNotLoopback, "", 0},
        {"http://0x7f000001/", P::HttpNotLoopback, "", 0},
        {"ftp://idp.example/", P::SchemeNotAllowed, "", 0},
        {"file:///etc/passwd", P::SchemeNotAllowed, "", 0},
        {"javascript://x", P::SchemeNotAllowed, "", 0},
        {"https://good.example@evil.example/token", P::UserInfo, "", 0},
        {"https://user:pw@idp.example/", P::UserInfo, "", 0},
        {"http://localhost@evil.example/", P::UserInfo, "", 0},
        {"https:///token", P::NoHost, "", 0},
        {"https://", P::NoHost, "", 0},
        {"https://:443/", P::NoHost, "", 0},
        {"https://idp.example:0/", P::BadPort, "", 0},
        {"https://idp.example:65536/", P::BadPort, "", 0},
        {"https://idp.example:/", P::BadPort, "", 0},
        {"https://idp.example:44x/", P::BadPort, "", 0},
        {"https://idp.example:443:443/", P::BadPort, "", 0},
        {"https://idp%2eexample/", P::BadHost, "", 0},
        {"https://idp.example\\.evil.example/", P::BadHost, "", 0},
        {"https://[::1/", P::BadHost, "", 0},
        {"https://[::1]x/", P::BadHost, "", 0},
        {"https://[fe80::1%25eth0]/", P::BadHost, "", 0},
        {"https://idp.example/token#frag", P::Fragment, "", 0},
        {"https://idp.example/to ken", P::NotAUrl, "", 0},
        {"https://idp.example/\ntoken", P::NotAUrl, "", 0},
        {"https://idp.\xc3\xa9xample/", P::NotAUrl, "", 0},
        {"idp.example/token", P::NotAUrl, "", 0},
        {"", P::NotAUrl, "", 0},
        {"://idp.example", P::NotAUrl, "", 0},
    };
    for (const auto& c : cases) {
        EndpointUrl parsed;
        EXPECT_EQ(CheckEndpoint(c.url, &parsed), c.problem) << c.url;
        if (c.problem != P::None) continue;
        EXPECT_EQ(parsed.host, c.host) << c.url;
        EXPECT_EQ(parsed.port, c.port) << c.url;
        // Every accepted http URL is loopback, so the flag must equal "http, or the host is
        // localhost".
        EXPECT_EQ(parsed.loopback, parsed.scheme == "http" || parsed.host == "localhost") << c.url;
    }
    // The parsed-URL out-parameter may be left out.
    EXPECT_EQ(CheckEndpoint("https://idp.example/"), P::None);
    // Only checks that the two descriptions differ, not their wording.
    EXPECT_STRNE(DescribeEndpointProblem(P::UserInfo), DescribeEndpointProblem(P::None));
}

// One request line, ended by CRLF, LF or nothing, is split into a path and a query decoded as form
// fields; '+' becomes a blank as in FormDecode.
TEST(RedirectRequest, TakesTheQueryOfAGetRequestLine) {
    auto request =
        ParseRedirectRequestLine("GET /?code=4%2F0Ad-x+y&state=abc_DEF-1&scope=a%20b HTTP/1.1\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/");
    FormFields expected = {{"code", "4/0Ad-x y"}, {"state", "abc_DEF-1"}, {"scope", "a b"}};
    EXPECT_EQ(request->query, expected);

    request =
        ParseRedirectRequestLine("GET /callback?error=access_denied&error_description=User+said+no HTTP/1.0");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/callback");
    ASSERT_NE(FindField(request->query, "error"), nullptr);
    EXPECT_EQ(*FindField(request->query, "error_description"), "User said no");

    request = ParseRedirectRequestLine("GET /favicon.ico HTTP/1.1\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/favicon.ico");
    EXPECT_TRUE(request->query.empty());

    // The method must be exactly "GET" and the version HTTP/1.0 or HTTP/1.1, with HTTP/2 refused.
    // The three parts must be separated by single blanks, and the target must begin with '/'
    // (absolute form is refused). Unlike FormDecode, a repeated name is refused here. Fragments,
    // control characters and the empty line also fail.
    const char* bad[] = {
        "POST /?code=1 HTTP/1.1",
        "get /?code=1 HTTP/1.1",
        "GET /?code=1",
        "GET /?code=1 HTTP/2",
        "GET  /?code=1 HTTP/1.1",
        "GET /?code=1 HTTP/1.1 x",
        "GET http://127.0.0.1/?code=1 HTTP/1.1",
        "GET ?code=1 HTTP/1.1",
        "GET /?code=%zz HTTP/1.1",
        "GET /?code=1&state=a&state=b HTTP/1.1",
        "GET /?code=1#x HTTP/1.1",
        "GET /?code=\x01 HTTP/1.1",
        "",
    };
    for (const char* line : bad) EXPECT_FALSE(ParseRedirectRequestLine(line)) << line;
}

}  // namespace
}  // namespace moltbell
