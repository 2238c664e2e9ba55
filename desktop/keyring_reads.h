#pragma once

// Reads keyring entries without ever waiting: each request goes out when
// the one before has answered, and every answer comes through this thread's
// event loop, so the thread stays free while the keyring (or the user, at
// its unlock prompt) takes its time.
//
//   auto reads = std::make_unique<TKeyringReads>(keys, timeoutMs, mayPrompt);
//   connect(reads.get(), &TKeyringReads::Finished, ...);   // always later, never inside Start
//   reads->Start();
//   ... reads->Entries()[n].Read, .Password
//
// What an entry's read means is what TDesktopKeyring::Read says (its
// comment): an entry qtkeychain does not find is confirmed missing with the
// Secret Service, a locked one or a keyring with nowhere to keep passwords is
// unavailable, and once the keyring was unavailable every entry after it is
// too without asking. `timeoutMs` bounds all the reads together. Deleting
// the object (or Cancel) ends the reads at once, without Finished; a
// qtkeychain job still running then deletes itself when it ends.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "settings/password_keyring.h"

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace QKeychain {
class Job;
}

namespace moltbell {

class TKeyringReads : public QObject {
    Q_OBJECT
public:
    struct Entry {
        KeyringRead Read = KeyringRead::Unavailable;
        std::string Password;
    };

    // `mayPrompt` false: a locked entry is not read (that would bring up the
    // keyring's unlock prompt) but is unavailable at once.
    TKeyringReads(std::vector<std::string> keys, int timeoutMs, bool mayPrompt);
    ~TKeyringReads() override;
    TKeyringReads(const TKeyringReads&) = delete;
    TKeyringReads& operator=(const TKeyringReads&) = delete;

    void Start();
    void Cancel();

    bool Done() const { return done_; }
    // One for each key, in the keys' order; complete once Finished came.
    const std::vector<Entry>& Entries() const { return entries_; }
    // An entry was still locked after the keyring had asked the user to
    // unlock it, or the keyring said the user refused: the user turned the
    // prompt down.
    bool PromptRefused() const { return promptRefused_; }

signals:
    void Finished();

private:
    enum class Step { LockCheck, Read, ConfirmMissing, Collection };
    void Begin(Step step);
    void Ask(const QDBusMessage& call, Step step);
    void Answered(Step step, const QDBusMessage& reply);
    void ReadAnswered();
    void Settle(KeyringRead read, std::string password = {});
    void GiveUp();
    void Finish();
    void DropRequests();

    std::vector<std::string> keys_;
    std::vector<Entry> entries_;
    size_t current_ = 0;
    int timeoutMs_;
    bool mayPrompt_;
    bool started_ = false;
    bool done_ = false;
    bool promptRefused_ = false;
    QTimer deadline_;
    QPointer<QKeychain::Job> job_;
    std::unique_ptr<QDBusPendingCallWatcher> call_;
};

}  // namespace moltbell
