/*
 * Makes the random secrets of a sign-in from OpenSSL's generator, and derives the PKCE challenge
 * from the verifier with SHA-256 and base64url. MakePkce and MakeOAuthState both draw on
 * SecureRandomBytes. MakePkce must hash the very verifier it stores, because the token request
 * later sends that verifier.
 */
#include "auth/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <stdexcept>

#include "auth/base64.h"

namespace moltbell {

std::string SecureRandomBytes(size_t count) {
    // RAND_bytes takes an int count, so a larger size_t is refused here rather than cut short when
    // narrowed.
    if (count > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error("Too many random bytes asked for");
    std::string bytes(count, '\0');
    // A count of zero skips the generator and returns an empty string.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("The system's secure random generator is not available");
    return bytes;
}

std::string PkceChallengeS256(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

Pkce MakePkce() {
    Pkce pkce;
    pkce.verifier = Base64UrlEncode(SecureRandomBytes(32));
    pkce.challenge = PkceChallengeS256(pkce.verifier);
    return pkce;
}

std::string MakeOAuthState() {
    return Base64UrlEncode(SecureRandomBytes(16));
}

}  // namespace moltbell
