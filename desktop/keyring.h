#pragma once

// The desktop's keyring (Secret Service: GNOME Keyring, KWallet, KeePassXC)
// through qtkeychain, one entry per account under the service "Moltbell".
//
// Each call waits for the keyring on a nested event loop, at most TimeoutMs:
// a locked keyring may show its unlock prompt meanwhile. (Checks read without
// waiting at all, through TKeyringReads; this is for the dialog.) Once the keyring has
// failed to answer, every further call of the same object answers
// "unavailable" at once, so that one check or one dialog waits only once.
// qtkeychain reports an entry of a locked keyring as missing; a missing entry
// is therefore confirmed with the Secret Service, and an entry that exists
// but is locked, or a keyring with no collection to keep it in, counts as
// unavailable, never as "no password". Entries are labelled with their
// account (EntryLabel). Without a session bus every call
// answers "unavailable" at once. Each object connects to the keyring afresh:
// make one for each check or dialog.

#include <QEventLoop>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/secret_service.h"
#include "pop3/kep_pop.h"
#include "settings/password_keyring.h"

namespace moltbell {

class TDesktopKeyring : public TPasswordKeyring {
public:
    // The bound of every wait on a peer.
    int TimeoutMs = kPopTimeoutMs;
    // Asked while waiting; true ends the wait as "unavailable".
    std::function<bool()> Cancelled;
    // What the nested loop handles while it waits: a modal dialog keeps the
    // user's input for later, a check lets "Exit" through.
    QEventLoop::ProcessEventsFlags WaitFlags = QEventLoop::ExcludeUserInputEvents;

    KeyringRead Read(const std::string& key, std::string& password) override;
    bool Write(const std::string& key, const std::string& password) override;
    bool Remove(const std::string& key) override;

    // False: a locked entry is not read (that would bring up the keyring's
    // unlock prompt) but answers "unavailable" at once; unlocked entries are
    // read as ever.
    bool MayPrompt = true;

    // False once a call found the keyring unavailable.
    bool Available() const { return available_; }
    // A read found its entry still locked after the keyring had asked the
    // user to unlock it: the user turned the prompt down.
    bool PromptRefused() const { return promptRefused_; }

private:
    void Connect();
    std::optional<SecretSearchResult> Search(const std::string& key);
    void Label(const std::string& key);
    bool available_ = true;
    bool connected_ = false;
    bool promptRefused_ = false;
};

// The label an entry shows in the keyring's manager: "Moltbell: user@host"
// for the key "user@host:port".
std::string EntryLabel(const std::string& key);

}  // namespace moltbell
