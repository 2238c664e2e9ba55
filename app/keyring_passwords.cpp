/*
 * Builds a password source that reads each slot's keyring entry only when asked; the keys come
 * from each slot's user, host and port and are worked out once, when the source is made.
 */
#include "app/keyring_passwords.h"

namespace moltbell {

TPasswordSource KeyringPasswordSource(TPasswordKeyring& keyring, const TAccountSlots& slots) {
    std::array<std::string, kPollSlotCount> keys;
    for (size_t n = 0; n < keys.size(); ++n) keys[n] = KeyringKey(slots.Users[n], slots.Hosts[n], slots.Ports[n]);
    return [&keyring, keys](size_t slot, std::string& password, std::string& error) {
        std::string stored;
        switch (keyring.Read(keys.at(slot), stored)) {
        case KeyringRead::Found:
            password = stored;
            return true;
        case KeyringRead::Missing:
            // A missing entry still succeeds and leaves `password` as it was.
            return true;
        case KeyringRead::Unavailable:
            break;
        }
        error = kKeyringUnavailableText;
        return false;
    };
}

}  // namespace moltbell
