#pragma once

// One check of every configured mailbox: how many messages each holds, with
// a menu line per account, per message and per failure.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/mail_lines.h"
#include "watch/pop_check_job.h"

namespace moltbell {

class TKepPOP;
class TKepMsgList;

inline constexpr int kPollSlotCount = 8;

// Where the passwords come from when the slots do not hold them (the desktop
// keyring): sets the slot's password and gives true, or gives false with the
// reason in `error`; that slot is then not contacted at all.
using TPasswordSource = std::function<bool(size_t slot, std::string& password, std::string& error)>;

struct TAccountSlots {
    std::array<std::string, kPollSlotCount> Hosts;
    std::array<std::string, kPollSlotCount> Users;
    std::array<std::string, kPollSlotCount> Passwords;
    std::array<int32_t, kPollSlotCount> Ports{};
    // Not empty: the slots' passwords may not be used, and every slot in use
    // fails with this text without asking its server.
    std::string Fault;
    TPasswordSource PasswordSource;  // unset: Passwords
    // 0 plain, 1 STARTTLS, 2 TLS; and the certificate pinned for the slot.
    std::array<int32_t, kPollSlotCount> Securities{};
    std::array<std::string, kPollSlotCount> CertPins;
};

// Thrown through a check to abandon it (the user chose "Exit" while a
// server was being asked); the polling passes it on instead of turning it
// into an account's error line. Deliberately not a std::exception: the
// session turns those into a failed reply, which would swallow it.
struct ECheckCancelled {};

// A polled message as the menu shows it before shortening: its sender and
// its subject as display text.
struct TPolledMessage {
    std::string From;
    std::string Subject;
};

// The newest messages of an account are listed in notifications.
inline constexpr size_t kNewestKept = 5;

struct TMessageSummary {
    std::string Subject;  // shortened as in the menu
    std::string From;
};

// What one polled slot came to in a check.
struct TAccountResult {
    int Slot = 0;
    std::string Host;
    std::string User;
    int32_t Port = 0;
    bool Answered = false;  // its status was read: Count is in the total
    int32_t Count = 0;
    bool Failed = false;    // it has an error line
    std::string Error;      // the error text of that line (translated)
    std::string EnglishError;  // the same before translation
    // The account signs in with OAuth2; and its sign-in was refused or is
    // missing ("Sign-in required"): the user must sign in again.
    bool OAuth2 = false;
    bool SignInRequired = false;
    // Every message in message order, empty when the slot failed.
    std::vector<TPolledMessage> Messages;
    // Up to kNewestKept highest-numbered messages, the highest first.
    std::vector<TMessageSummary> Newest;
    // An IMAP account: its folders as the check found them, and each
    // listed message's folder and UID (parallel to Messages).
    bool Imap = false;
    std::vector<TFolderCount> Folders;
    std::vector<std::pair<std::string, uint32_t>> MessageIds;
    // An IMAP account's news by the memory of announced mail (State.ini):
    // how many listed messages were not announced before, and the newest
    // of them, the newest first. Unset: news is judged by the count.
    std::optional<int32_t> News;
    std::vector<TMessageSummary> NewsNewest;
};

struct TPollOptions {
    // Asked before each slot; true abandons the check with ECheckCancelled.
    std::function<bool()> Cancelled;
    // The language's text for an English error text; unset: English.
    std::function<std::string(std::string_view)> TranslateError;
    // Receives one entry per polled slot, in slot order.
    std::vector<TAccountResult>* Results = nullptr;
};

// The total with one more account's count: it stops at INT32_MAX instead of
// wrapping, and nothing negative enters it, so the display never shows a
// negative count.
int32_t AddToTotal(int32_t total, int32_t count);

// Polls the slots in order with the one session `pop`, replaces `lines` and
// returns the total of the message counts the servers reported. A slot whose
// host, user and password are all empty is skipped. A failing slot never
// stops the slots after it: its lines end with an error line naming the
// cause ("Connection Error", "Login Error", else the session's reason).
// `cancelled`, when set, is asked before each slot; true abandons the check
// with ECheckCancelled. The second form takes its options (cancelling,
// translated error texts, per-slot results).
int32_t PollAccounts(TKepPOP& pop, TKepMsgList& list, const TAccountSlots& slots, TMailLines& lines,
                     const std::function<bool()>& cancelled = {});
int32_t PollAccounts(TKepPOP& pop, TKepMsgList& list, const TAccountSlots& slots, TMailLines& lines,
                     const TPollOptions& options);

// What one slot's session in the account engine came to, as the window
// shows it: the slot's result, and its menu lines appended to `lines` (the
// lines PollAccounts gives the slot). `translate`, when set, gives the
// language's text for an English error text.
TAccountResult AccountResultOf(int slot, const TPopAccount& account, const TPopCheckResult& check,
                               const std::function<std::string(std::string_view)>& translate, TMailLines& lines);

}  // namespace moltbell
