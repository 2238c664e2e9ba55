#include "app/account_poll.h"

#include "pop3/kep_pop.h"

namespace moltbell {

namespace {

constexpr const char* kConnectionError = "Connection Error";
constexpr const char* kLoginError = "Login Error";

bool IsUnused(const TAccountSlots& slots, size_t n) {
    return slots.Hosts[n].empty() && slots.Users[n].empty() && slots.Passwords[n].empty();
}

// QUIT on a session that is still open; a failing QUIT only means the
// server is gone already, which changes nothing for the menu.
void QuitQuietly(TKepPOP& pop) {
    try {
        if (pop.Connected) pop.Quit();
    } catch (const ECheckCancelled&) {
        throw;
    } catch (...) {
    }
}

// Steps of one slot; the caller turns a failure into the error line.
void PollSlot(TKepPOP& pop, TKepMsgList& list, const std::string& host, std::string& error,
              int32_t& total, TMailLines& lines, TPolledAccount& polled) {
    if (pop.Connected) pop.Quit();
    pop.Connect();
    // A failed TLS set-up says what went wrong with the certificate or STARTTLS.
    if (pop.ErrorFlag) error = pop.SecurityFailed ? pop.LastErrorText : kConnectionError;
    // On a connection error the session is closed, so Login throws; on a
    // refused login it closes the session, so Stat throws.
    if (!pop.Login()) error = kLoginError;
    pop.Stat();
    total += pop.MessageCount;
    polled.Count = pop.MessageCount;
    pop.RetrieveAllHeaders(list);
    lines.push_back(AccountHeaderLine(host));
    // The menu and the notification show each subject as a mail reader
    // would; the Subject field keeps its Shift_JIS bytes for the component.
    for (int i = 0; i < list.Count(); ++i) {
        lines.push_back(MessageLine(i + 1, ShortenSubject(list.Items(i)->DisplaySubject)));
        polled.Messages.push_back({list.Items(i)->From, list.Items(i)->DisplaySubject});
    }
    pop.Quit();
}

}  // namespace

int32_t PollAccounts(TKepPOP& pop, TKepMsgList& list, const TAccountSlots& slots, TMailLines& lines,
                     const std::function<bool()>& cancelled, std::vector<TPolledAccount>* polled) {
    lines.clear();
    if (polled != nullptr) polled->clear();
    int32_t total = 0;
    for (size_t n = 0; n < kPollSlotCount; ++n) {
        if (IsUnused(slots, n)) continue;
        if (cancelled && cancelled()) throw ECheckCancelled();
        if (!slots.Fault.empty()) {
            lines.push_back(AccountErrorLine(slots.Hosts[n], slots.Fault));
            lines.push_back(kSeparatorLine);
            continue;
        }
        std::string error;
        TPolledAccount account{slots.Hosts[n], slots.Users[n], slots.Ports[n], false, 0, {}, {}};
        std::string password = slots.Passwords[n];
        if (slots.PasswordSource && !slots.PasswordSource(n, password, error)) {
            lines.push_back(AccountErrorLine(slots.Hosts[n], error));
            lines.push_back(kSeparatorLine);
            if (polled != nullptr) polled->push_back({slots.Hosts[n], slots.Users[n], slots.Ports[n], true, 0, error, {}});
            continue;
        }
        pop.Host = slots.Hosts[n];
        pop.UserId = slots.Users[n];
        pop.Passwd = password;
        pop.Port = std::to_string(slots.Ports[n]);
        pop.Security = slots.Securities[n];
        pop.CertSha256 = slots.CertPins[n];
        try {
            PollSlot(pop, list, slots.Hosts[n], error, total, lines, account);
        } catch (const ECheckCancelled&) {
            throw;
        } catch (...) {
            // The named causes stay as users know them; any other failure
            // says why instead of leaving the line blank after " = ".
            if (error.empty()) error = pop.LastErrorText;
            QuitQuietly(pop);
            lines.push_back(AccountErrorLine(slots.Hosts[n], error));
            account.Failed = true;
            account.Error = error;
            account.Messages.clear();
        }
        if (polled != nullptr) polled->push_back(std::move(account));
        lines.push_back(kSeparatorLine);
    }
    return total;
}

}  // namespace moltbell
