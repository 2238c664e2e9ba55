/*
 * Builds IMAP shorthand steps out of the generic script steps; each one appends its Expect and
 * Send steps in the order it is called.
 */
#include "support/imap_script_server.h"

#include "auth/base64.h"

namespace moltbell::test {

ImapScriptServer& ImapScriptServer::Greet(const std::string& capabilities) {
    return Send(capabilities.empty() ? "* OK ready\r\n" : "* OK [CAPABILITY " + capabilities + "] ready\r\n");
}

ImapScriptServer& ImapScriptServer::Login(const std::string& tag, const std::string& user,
                                          const std::string& password, const std::string& capabilities) {
    // SASL-IR form: the initial response follows the command on the same line, with no
    // continuation round.
    Expect(tag + " AUTHENTICATE PLAIN " + PlainResponse(user, password));
    return Send(tag + " OK " + (capabilities.empty() ? "" : "[CAPABILITY " + capabilities + "] ") +
                "Logged in\r\n");
}

ImapScriptServer& ImapScriptServer::Logout(const std::string& tag) {
    return Expect(tag + " LOGOUT").Send("* BYE Logging out\r\n" + tag + " OK Logout completed.\r\n");
}

std::string ImapScriptServer::PlainResponse(const std::string& user, const std::string& password) {
    // The authorization identity is empty, then NUL, user, NUL, password, all base64-encoded; for
    // example alice and secret encode "\0alice\0secret".
    return Base64Encode(std::string(1, '\0') + user + std::string(1, '\0') + password);
}

}  // namespace moltbell::test
