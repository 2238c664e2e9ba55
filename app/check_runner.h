#pragma once

// The window's side of the account engine: one worker per configured
// account, every account of a check asked at once, and the whole check
// handed to the window's thread in slot order once the last account has
// answered. The window's thread never waits on a server: each worker's
// answer reaches it as a queued call.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/account_options.h"
#include "watch/check_engine.h"
#include "watch/imap_check_job.h"
#include "watch/pop_check_job.h"

namespace moltbell {

// One configured account of the engine: its slot in the settings and what
// its worker connects to (the password comes with each check).
struct TCheckSlot {
    int Slot = 0;
    TPopAccount Account;  // the server, login and bounds, whatever the protocol
    AccountOptions Options;
};

// What a slot is given for one check: its password, or a failure known
// before any server is asked (the keyring could not be read, the stored
// passwords may not be used); such a slot is not contacted at all.
struct TSlotInput {
    std::string Password;
    // An OAuth2 account's stored refresh token (empty: none stored).
    std::string RefreshToken;
    std::string Failure;  // not empty: the slot fails with this English text
};

class TCheckRunner : public QObject {
    Q_OBJECT
public:
    // Every slot's result of a check, in slot order, on the runner's thread.
    using TFinished = std::function<void(std::vector<TPopCheckResult>&& results)>;
    // One account's new result between checks (an IMAP account's push
    // update), by its index in Slots(), on the runner's thread. One that
    // comes during a check is handed over after the check's results.
    using TPushed = std::function<void(size_t index, TPopCheckResult&& result)>;

    // Starts one worker per slot (at most kMaxAccountWorkers); they sleep
    // until Start.
    TCheckRunner(std::vector<TCheckSlot> accounts, TFinished finished, TPushed pushed = {},
                 QObject* parent = nullptr);
    // Cancels a running check and joins the workers; answers still queued
    // are dropped.
    ~TCheckRunner() override;

    const std::vector<TCheckSlot>& Slots() const { return slots_; }
    // Starts a check with one input per slot; false while one runs. With no
    // accounts the (empty) result still comes as a queued call.
    bool Start(std::vector<TSlotInput> inputs);
    // Ends the running check's sessions by shutting their sockets.
    void Cancel();
    bool Running() const { return running_; }
    // An OAuth2 account's new refresh token (a sign-in), used from its next
    // check on, also while a check runs.
    void SetRefreshToken(int slot, std::string token);
    // Push on: accounts that push their changes keep their connection
    // between checks. Off (the start): they do not.
    void SetPush(bool on);
    // From any thread: connections kept for push are dropped at the next
    // check or watch, without waiting on them (after resume or a network
    // change).
    void Reconnect();

private:
    struct TSlotJob;
    void Take(size_t slot, uint64_t check, TPopCheckResult&& result);
    void TakePush(size_t slot, TPopCheckResult&& result);

    std::vector<TCheckSlot> slots_;
    TFinished finished_;
    TPushed pushed_;
    std::vector<std::shared_ptr<TSlotJob>> jobs_;
    TCheckResults<TPopCheckResult> results_;
    std::vector<std::optional<TPopCheckResult>> pending_;  // updates held back by a check
    bool running_ = false;
    // Declared last: destroyed (cancelled, joined) before everything the
    // workers use.
    std::unique_ptr<TCheckEngine<TPopCheckResult>> engine_;
};

}  // namespace moltbell
