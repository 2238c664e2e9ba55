#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/base64.h"
#include "auth/endpoint_url.h"
#include "auth/form_encoding.h"
#include "auth/json_reader.h"
#include "auth/redirect_request.h"
#include "auth/sasl.h"
#include "auth/token_response.h"
#include "text/utf8.h"

// What a token endpoint, a mail server's error challenge or a browser's
// redirect can send the sign-in, read as each of them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    moltbell::JsonResult json = moltbell::ReadJsonObject(input);
    if (json.object) {
        // Every decoded string is UTF-8, \u escapes included.
        for (const auto& member : json.object->members) {
            if (!moltbell::IsValidUtf8(member.name)) std::abort();
            if (member.kind == moltbell::JsonKind::String && !moltbell::IsValidUtf8(member.text)) std::abort();
        }
    }
    moltbell::ParseTokenResponse(input);
    moltbell::ParseSaslErrorChallenge(input);
    moltbell::ParseSaslErrorChallenge(moltbell::Base64Encode(input));
    // Strict base64 has one encoding per byte string.
    if (auto bytes = moltbell::Base64Decode(input); bytes && moltbell::Base64Encode(*bytes) != input) std::abort();
    if (auto fields = moltbell::FormDecode(input)) {
        if (moltbell::FormDecode(moltbell::FormEncode(*fields)) != *fields) std::abort();
    }
    moltbell::ParseRedirectRequestLine(input);
    moltbell::CheckEndpoint(input);
    return 0;
}
