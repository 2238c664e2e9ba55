#pragma once

// The few Secret Service requests the keyring code makes itself, beside
// qtkeychain: whether an entry exists and is locked (a search neither unlocks
// nor asks anything), and whether the keyring has a collection to keep
// passwords in. Each request is built here and its reply read here; who
// waits for the reply, and how, is the caller's affair.

#include <QDBusMessage>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace moltbell {

// qtkeychain's service and key for a keyring key ("user@host:port").
QString KeyringServiceName();
QString KeyringKeyText(const std::string& key);

// SearchItems for the entries qtkeychain keeps under `key`.
QDBusMessage SecretSearchCall(const std::string& key);

struct SecretSearchResult {
    std::vector<QString> unlocked;  // the entries' object paths
    bool locked = false;            // an entry exists that is locked
};
// Nothing when the reply is no answer to a search.
std::optional<SecretSearchResult> ReadSecretSearch(const QDBusMessage& reply);

// ReadAlias("default"): the collection new entries go to.
QDBusMessage DefaultCollectionCall();
// True when the reply names a collection (a keyring with no login keyring
// answers "/").
bool HasDefaultCollection(const QDBusMessage& reply);

// libsecret (which qtkeychain loads) keeps one connection to the keyring for
// the whole process, and after the keyring daemon restarts that connection
// names a session that no longer exists: every request would fail until the
// program restarts. Dropping it makes the next request connect afresh.
void ForgetKeyringConnection();

}  // namespace moltbell
