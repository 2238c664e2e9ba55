#pragma once

// A real GNOME Keyring (gnome-keyring-daemon, Secret Service) for tests, in a
// fresh home folder, on the private session bus the test runs in (the test
// is started by dbus-run-session with private_session_bus.conf, so nothing is
// activated on demand and the machine's own keyring is never touched).
//
//   KeyringDaemon keyring;        // started and unlocked
//   keyring.Stop();               // no keyring on the bus
//   keyring.StartLocked();        // the same keyring files, locked
//   keyring.StartEmpty();         // a new home: no login keyring, nothing
//                                 // to keep a password in
//
// secret-tool (libsecret) serves as an independent reader and writer.

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace moltbell::test {

class KeyringDaemon {
public:
    KeyringDaemon();  // StartUnlocked()
    ~KeyringDaemon();
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    void StartUnlocked();
    void StartLocked();
    void StartEmpty();
    void Stop();

    // secret-tool on the keyring's "Moltbell" entries; Lookup gives "" when
    // there is no entry.
    std::string Lookup(const std::string& key) const;
    void Store(const std::string& key, const std::string& password) const;

    // Why the keyring tests cannot run here (no private bus, no daemon), or "".
    static std::string Unavailability();

private:
    void Start(bool unlock);
    std::string RunSecretTool(const std::string& args, const std::string& input) const;

    std::unique_ptr<TempDir> home_ = std::make_unique<TempDir>();
    pid_t pid_ = -1;
};

}  // namespace moltbell::test
