#pragma once

// The passwords of one check in keyring mode.

#include "app/account_poll.h"
#include "settings/password_keyring.h"

namespace moltbell {

// Each slot's password from its keyring entry ("user@host:port"). A slot
// without an entry keeps what the settings file held for it (normally no
// password). A keyring that cannot be read fails the slot with
// "Keyring not available", so that it is never logged in without its password.
// `keyring` must outlive the source.
TPasswordSource KeyringPasswordSource(TPasswordKeyring& keyring, const TAccountSlots& slots);

}  // namespace moltbell
