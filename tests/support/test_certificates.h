#pragma once

// A test certificate authority and server certificates, made at test time
// with the `openssl` command in a temporary folder (nothing is committed):
//
//   test::TestCertificates certs;        // the CA and every certificate below
//   setenv("SSL_CERT_FILE", certs.CaFile().c_str(), 1);   // trust the test CA
//   server.UseTls(certs.Good());
//
// Good:      signed by the CA for DNS mail.test and IP 127.0.0.2
// OtherName: signed by the CA for other.example.com only
// Expired:   signed by the CA for mail.test and 127.0.0.2, no longer valid
// SelfSigned, SelfSigned2: two different self-signed certificates for 127.0.0.2

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace moltbell::test {

struct CertificatePair {
    std::filesystem::path Cert;
    std::filesystem::path Key;
};

class TestCertificates {
public:
    TestCertificates();

    std::filesystem::path CaFile() const { return dir_ / "ca.pem"; }
    // A trust store that holds nothing.
    std::filesystem::path EmptyTrustFile() const { return dir_ / "empty.pem"; }
    CertificatePair Good() const { return Pair("good"); }
    CertificatePair OtherName() const { return Pair("other"); }
    CertificatePair Expired() const { return Pair("expired"); }
    CertificatePair SelfSigned() const { return Pair("self"); }
    CertificatePair SelfSigned2() const { return Pair("self2"); }
    // The SHA-256 of a certificate's DER encoding, 64 lower-case hex digits.
    static std::string Sha256(const std::filesystem::path& cert);

private:
    CertificatePair Pair(const std::string& name) const {
        return {dir_ / (name + ".pem"), dir_ / (name + ".key")};
    }
    void Run(const std::string& command) const;
    void Signed(const std::string& name, const std::string& subject, const std::string& names,
                const std::string& days) const;
    void SelfSignedPair(const std::string& name) const;

    TempDir dir_;
};

}  // namespace moltbell::test
