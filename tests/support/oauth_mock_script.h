#pragma once

// What the OAuth2 tests tell the mock authorization server
// (token_script_server.py, object scripts): the token endpoint's answers in
// turn, and the access tokens its introspection calls good (all Alice's), as
// Dovecot's oauth2 password database asks it.

#include <cstddef>
#include <string>
#include <vector>

#include "support/token_script_server.h"

namespace moltbell::test {

// A token that looks like a provider's, long enough that a piece of one in a
// text would be seen; `prefix` tells apart the tokens of different tests.
inline std::string FakeToken(const std::string& prefix, const std::string& tag, size_t length = 48) {
    std::string token = prefix + tag + "-";
    for (size_t i = 0; token.size() < length; ++i) token += "Zq7xK2pW9vR4"[i % 12];
    return token;
}

// The token endpoint's answer with an access token, and a new refresh token
// when one is given.
inline std::string TokenAnswer(const std::string& access, int expiresIn = 3600,
                               const std::string& refresh = {}) {
    std::string body = R"({"body": "{\"access_token\": \")" + access +
                       R"(\", \"token_type\": \"Bearer\", \"expires_in\": )" + std::to_string(expiresIn);
    if (!refresh.empty()) body += R"(, \"refresh_token\": \")" + refresh + R"(\")";
    return body + R"(}"})";
}

inline const std::string kInvalidGrant = R"({"status": 400, "body": "{\"error\": \"invalid_grant\"}"})";

inline std::string MockScript(const std::vector<std::string>& tokenAnswers,
                              const std::vector<std::string>& goodTokens) {
    std::string script = R"({"routes": {"/token": [)";
    for (size_t i = 0; i < tokenAnswers.size(); ++i) script += (i ? ", " : "") + tokenAnswers[i];
    script += R"(]}, "introspect": {"/introspect": {)";
    for (size_t i = 0; i < goodTokens.size(); ++i)
        script += (i ? ", \"" : "\"") + goodTokens[i] + R"(": "alice")";
    return script + "}}}";
}

// The requests the mock got on `path`.
inline size_t CountPath(const TokenScriptServer& mock, const std::string& path) {
    size_t n = 0;
    for (const RecordedRequest& request : mock.Requests()) n += request.path == path;
    return n;
}

}  // namespace moltbell::test
