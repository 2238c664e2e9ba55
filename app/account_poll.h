#pragma once

// One check of every configured mailbox: how many messages each holds, with
// a menu line per account, per message and per failure.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/mail_lines.h"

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

// What one polled slot came to, for the status report: its count, or the
// error of its error line; each message's sender as the message holds it
// (bytes, not yet display text) and its subject as the menu line has it
// before shortening (the message's DisplaySubject).
struct TPolledMessage {
    std::string From;
    std::string Subject;
};
struct TPolledAccount {
    std::string Host;
    std::string User;
    int32_t Port = 0;
    bool Failed = false;
    int32_t Count = 0;
    std::string Error;
    std::vector<TPolledMessage> Messages;
};

// Polls the slots in order with the one session `pop`, replaces `lines` and
// returns the total of the message counts the servers reported. A slot whose
// host, user and password are all empty is skipped. A failing slot never
// stops the slots after it: its lines end with an error line naming the
// cause ("Connection Error", "Login Error", else the session's reason).
// `cancelled`, when set, is asked before each slot; true abandons the check
// with ECheckCancelled. `polled`, when given, receives one entry per polled
// slot, in slot order.
int32_t PollAccounts(TKepPOP& pop, TKepMsgList& list, const TAccountSlots& slots, TMailLines& lines,
                     const std::function<bool()>& cancelled = {}, std::vector<TPolledAccount>* polled = nullptr);

}  // namespace moltbell
