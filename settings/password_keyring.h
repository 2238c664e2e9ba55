#pragma once

// Passwords kept in the desktop's keyring instead of "Account.ini". The
// keyring itself is a desktop service (desktop/keyring.h); this is what the
// settings need of it, so that moving passwords between the two stores can be
// ordered next to the file writes: nothing leaves one store before the other
// holds it, and the "Keyring" setting changes only once every password has
// moved.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace moltbell {

// The keyring entries' service name; each entry's key is KeyringKey().
inline constexpr std::string_view kKeyringService = "Moltbell";

// The reason a keyring read or write failed, as users see it.
inline constexpr std::string_view kKeyringUnavailableText = "Keyring not available";

// "user@host:port": one entry per account.
std::string KeyringKey(std::string_view user, std::string_view host, int32_t port);

enum class KeyringRead {
    Found,
    Missing,      // the keyring answered and holds no such entry
    Unavailable,  // no keyring, a locked one, a refusal or no answer in time
};

class TPasswordKeyring {
public:
    virtual ~TPasswordKeyring() = default;
    virtual KeyringRead Read(const std::string& key, std::string& password) = 0;
    // True once the keyring holds the password under `key`.
    virtual bool Write(const std::string& key, const std::string& password) = 0;
    // True when no entry is left under `key` (also when there was none).
    virtual bool Remove(const std::string& key) = 0;
};

// A keyring step that an operation cannot do without: "Keyring not available".
class KeyringUnavailableError : public std::runtime_error {
public:
    KeyringUnavailableError();
};

}  // namespace moltbell
