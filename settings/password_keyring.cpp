/*
 * Forms the keyring entry key for an account, for example "u", "h" and 993 give "u@h:993", and
 * builds the keyring error.
 */
#include "settings/password_keyring.h"

namespace moltbell {

std::string KeyringKey(std::string_view user, std::string_view host, int32_t port) {
    return std::string(user) + "@" + std::string(host) + ":" + std::to_string(port);
}

KeyringUnavailableError::KeyringUnavailableError() : std::runtime_error(std::string(kKeyringUnavailableText)) {}

}  // namespace moltbell
