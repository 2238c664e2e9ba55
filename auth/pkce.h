#pragma once

// Proof Key for Code Exchange (RFC 7636) and the `state` value of the
// authorization code grant (RFC 6749 section 10.12): the secrets that tie the
// browser's redirect to the sign-in that started it.

#include <string>
#include <string_view>

namespace moltbell {

struct Pkce {
    std::string verifier;   // sent with the token request only
    std::string challenge;  // sent in the authorization URL, with method "S256"
};

// `count` bytes from OpenSSL's cryptographically secure generator. Throws
// std::runtime_error when the generator cannot deliver (never a weak fallback).
std::string SecureRandomBytes(size_t count);

// BASE64URL(SHA256(ASCII(verifier))), RFC 7636 section 4.2.
std::string PkceChallengeS256(std::string_view verifier);

// A fresh verifier of 32 random bytes in base64url without padding (43
// characters of the unreserved set, RFC 7636 section 4.1) and its challenge.
Pkce MakePkce();

// A fresh `state`: 16 random bytes in base64url (22 characters), safe in a
// URL without encoding.
std::string MakeOAuthState();

}  // namespace moltbell
