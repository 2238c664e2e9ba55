/*
 * Builds a throwaway CA and several server certificates by running the openssl command in a
 * TempDir, in a fixed order because the signed certificates need the CA's files. Every step goes
 * through Run(), which throws with openssl's log on failure. Sha256 reads a certificate's
 * fingerprint back through openssl.
 */
#include "support/test_certificates.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace moltbell::test {
namespace {

// P-256 EC keys; -nodes writes the keys without a passphrase so servers can load them without a
// prompt.
constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

TestCertificates::TestCertificates() {
    // Dovecot's unprivileged login processes read the key files.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec |
                                                  std::filesystem::perms::others_read);
    const std::string d = dir_.path().string();
    // The CA comes first: Signed() signs with ca.pem and ca.key.
    Run("openssl req -x509 " + std::string(kNewKey) + " -keyout '" + d + "/ca.key' -out '" + d +
        "/ca.pem' -days 30 -subj '/CN=Moltbell Test CA'");
    dir_.write("empty.pem", "");
    Signed("good", "/CN=mail.test", "DNS:mail.test,IP:127.0.0.2", "30");
    Signed("other", "/CN=other.example.com", "DNS:other.example.com", "30");
    // The validity of -1 days is what makes this certificate no longer valid.
    Signed("expired", "/CN=mail.test", "DNS:mail.test,IP:127.0.0.2", "-1");
    SelfSignedPair("self");
    SelfSignedPair("self2");
    // The glob stands outside the quotes so the shell expands it to every key made above.
    Run("chmod 0644 '" + d + "'/*.key");
}

void TestCertificates::Run(const std::string& command) const {
    // openssl's output goes to openssl.log, which is overwritten by each command and appended to
    // the exception message on failure.
    const std::string quiet = command + " >'" + (dir_ / "openssl.log").string() + "' 2>&1";
    if (std::system(quiet.c_str()) != 0) throw std::runtime_error("openssl failed: " + command + "\n" + readFile(dir_ / "openssl.log"));
}

void TestCertificates::Signed(const std::string& name, const std::string& subject, const std::string& names,
                              const std::string& days) const {
    const std::string d = dir_.path().string() + "/";
    // The extension file gives the subject alternative names and marks the certificate as not a
    // CA.
    dir_.write(name + ".ext", "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\n");
    Run("openssl req -new " + std::string(kNewKey) + " -keyout '" + d + name + ".key' -out '" + d + name +
        ".csr' -subj '" + subject + "'");
    // -CAcreateserial creates the CA's serial file in the folder on first use.
    Run("openssl x509 -req -in '" + d + name + ".csr' -CA '" + d + "ca.pem' -CAkey '" + d +
        "ca.key' -CAcreateserial -days " + days + " -extfile '" + d + name + ".ext' -out '" + d + name + ".pem'");
}

void TestCertificates::SelfSignedPair(const std::string& name) const {
    const std::string d = dir_.path().string() + "/";
    Run("openssl req -x509 " + std::string(kNewKey) + " -keyout '" + d + name + ".key' -out '" + d + name +
        ".pem' -days 30 -subj '/CN=home.test' -addext 'subjectAltName=IP:127.0.0.2'");
}

// Only the first line of openssl's output is read; the part after '=' is kept as lower-case hex
// digits and the colons are dropped. Without '=' the search gives npos, and npos + 1 wraps to 0,
// so the whole line is scanned. On popen failure or no output the result is empty.
std::string TestCertificates::Sha256(const std::filesystem::path& cert) {
    const std::string command = "openssl x509 -in '" + cert.string() + "' -noout -fingerprint -sha256";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return {};
    char line[256] = {};
    std::string text = std::fgets(line, sizeof line, out) ? line : "";
    pclose(out);
    std::string hex;
    for (char c : text.substr(text.find('=') + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

}  // namespace moltbell::test
