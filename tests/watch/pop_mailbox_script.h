#pragma once

// Scripts of the POP3 servers the engine tests check: a mailbox of a few
// messages whose subjects name the slot, so that a result shows whose it is.

#include <string>

#include "support/pop3_script_server.h"
#include "watch/pop_check_job.h"

namespace moltbell::test {

inline std::string SubjectOf(size_t slot, int message) {
    return "slot " + std::to_string(slot) + " message " + std::to_string(message);
}

// Greeting and login.
inline void ScriptLogin(Pop3ScriptServer& s) {
    s.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK welcome\r\n");
}

// STAT and LAST for `messages` messages, none seen.
inline void ScriptStatus(Pop3ScriptServer& s, int messages) {
    s.Expect("STAT").Send("+OK " + std::to_string(messages) + " 500\r\n").Expect("LAST").Send("+OK 0\r\n");
}

inline void ScriptListing(Pop3ScriptServer& s, int messages) {
    std::string list = "+OK\r\n";
    for (int n = 1; n <= messages; ++n) list += std::to_string(n) + " 100\r\n";
    s.Expect("LIST").Send(list + ".\r\n");
}

// A whole check of `messages` messages, the greeting after `delayMs`.
inline void ScriptMailbox(Pop3ScriptServer& s, size_t slot, int messages, int delayMs = 0) {
    if (delayMs > 0) s.Pause(delayMs);
    ScriptLogin(s);
    ScriptStatus(s, messages);
    ScriptListing(s, messages);
    for (int n = 1; n <= messages; ++n) {
        s.Expect("TOP " + std::to_string(n) + " 0")
            .Send("+OK\r\nFrom: a@example.com\r\nSubject: " + SubjectOf(slot, n) + "\r\n\r\n.\r\n");
    }
    s.Expect("QUIT").Send("+OK bye\r\n");
}

inline TPopAccount AccountOf(const Pop3ScriptServer& s, int security = kSecurityNone) {
    TPopAccount account;
    account.Host = s.Address();
    account.Port = s.Port();
    account.User = "u";
    account.Password = "p";
    account.Security = security;
    return account;
}

}  // namespace moltbell::test
