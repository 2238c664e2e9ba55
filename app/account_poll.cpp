#include "app/account_poll.h"

#include <algorithm>
#include <limits>

#include "pop3/check_errors.h"
#include "pop3/kep_pop.h"

namespace moltbell {

namespace {

constexpr const char* kUnnamedError = "Error";

// What a poll reads of each message: the sender and the subject as a mail
// reader shows them, whatever their charsets. The other fields are never
// decoded.
constexpr uint32_t kPolledHeaderFields = hfDisplayFrom | hfDisplaySubject;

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

// A count as the display takes it: a server may report up to 2^32-1, which
// an int32_t must not turn negative.
int32_t CountOf(uint32_t messages) {
    return static_cast<int32_t>(std::min<uint32_t>(messages, std::numeric_limits<int32_t>::max()));
}

void KeepNewest(const TKepMsgList& list, TAccountResult& result) {
    for (int i = list.Count() - 1; i >= 0 && result.Newest.size() < kNewestKept; --i)
        result.Newest.push_back({ShortenSubject(list.Items(i)->DisplaySubject), list.Items(i)->DisplayFrom});
}

// Steps of one slot; the caller turns a failure into the error line.
void PollSlot(TKepPOP& pop, TKepMsgList& list, std::string& error, TAccountResult& result, TMailLines& lines) {
    if (pop.Connected) pop.Quit();
    pop.Connect();
    // A failed TLS set-up says what went wrong with the certificate or STARTTLS.
    if (pop.ErrorFlag) error = pop.SecurityFailed ? pop.LastErrorText : kConnectionError;
    // On a connection error the session is closed, so Login throws; on a
    // refused login it closes the session, so Stat throws.
    if (!pop.Login()) error = kLoginError;
    pop.Stat();
    result.Answered = true;
    result.Count = CountOf(pop.MessageCount);
    pop.RetrieveAllHeaders(list);
    lines.push_back(AccountHeaderLine(result.Host));
    // The menu, the notification and the status show each subject as a mail
    // reader would; the Subject field keeps its Shift_JIS bytes for the component.
    for (int i = 0; i < list.Count(); ++i) {
        lines.push_back(MessageLine(i + 1, ShortenSubject(list.Items(i)->DisplaySubject)));
        result.Messages.push_back({list.Items(i)->DisplayFrom, list.Items(i)->DisplaySubject});
    }
    KeepNewest(list, result);
    pop.Quit();
}

}  // namespace

TAccountResult AccountResultOf(int slot, const TPopAccount& account, const TPopCheckResult& check,
                               const std::function<std::string(std::string_view)>& translate, TMailLines& lines) {
    TAccountResult result;
    result.Slot = slot;
    result.Host = account.Host;
    result.User = account.User;
    result.Port = account.Port;
    result.OAuth2 = account.OAuth.Enabled;
    result.SignInRequired = check.SignInRequired && check.Outcome != TCheckOutcome::Answered;
    result.Answered = check.Answered;
    result.Count = check.Answered ? check.Count : 0;
    result.Imap = check.Imap;
    if (check.Answered) result.Folders = check.Folders;
    if (check.Outcome == TCheckOutcome::Answered) {
        lines.push_back(AccountHeaderLine(account.Host));
        for (size_t i = 0; i < check.Messages.size(); ++i) {
            const TPolledHeader& message = check.Messages[i];
            lines.push_back(MessageLine(static_cast<int>(i + 1), ShortenSubject(message.Subject)));
            result.Messages.push_back({message.From, message.Subject});
            if (check.Imap) result.MessageIds.emplace_back(message.Folder, message.Uid);
        }
        for (size_t i = check.Messages.size(); i > 0 && result.Newest.size() < kNewestKept; --i)
            result.Newest.push_back({ShortenSubject(check.Messages[i - 1].Subject), check.Messages[i - 1].From});
    } else {
        result.Failed = true;
        // A failure without a reason of its own keeps its line's text empty,
        // while the tooltip and the status still name it.
        const bool unnamed = check.Error.empty() || check.Error == kUnnamedError;
        result.EnglishError = unnamed ? std::string(kUnnamedError) : check.Error;
        result.Error = translate ? translate(result.EnglishError) : result.EnglishError;
        lines.push_back(AccountErrorLine(account.Host, unnamed ? std::string() : result.Error));
    }
    lines.push_back(kSeparatorLine);
    return result;
}

int32_t AddToTotal(int32_t total, int32_t count) {
    if (count <= 0) return std::max(total, 0);
    if (total <= 0) return count;
    return total > std::numeric_limits<int32_t>::max() - count ? std::numeric_limits<int32_t>::max() : total + count;
}

int32_t PollAccounts(TKepPOP& pop, TKepMsgList& list, const TAccountSlots& slots, TMailLines& lines,
                     const std::function<bool()>& cancelled) {
    TPollOptions options;
    options.Cancelled = cancelled;
    return PollAccounts(pop, list, slots, lines, options);
}

int32_t PollAccounts(TKepPOP& pop, TKepMsgList& list, const TAccountSlots& slots, TMailLines& lines,
                     const TPollOptions& options) {
    lines.clear();
    if (options.Results) options.Results->clear();
    // Headers remembered from earlier checks stay only for the accounts still
    // polled as they were: a changed host, port, user or security mode
    // starts afresh.
    std::vector<TSeenAccountKey> accounts;
    for (size_t n = 0; n < kPollSlotCount; ++n) {
        if (!IsUnused(slots, n)) accounts.push_back({slots.Hosts[n], slots.Ports[n], slots.Users[n], slots.Securities[n]});
    }
    pop.RetainSeenAccounts(accounts);
    int32_t total = 0;
    for (size_t n = 0; n < kPollSlotCount; ++n) {
        if (IsUnused(slots, n)) continue;
        if (options.Cancelled && options.Cancelled()) throw ECheckCancelled();
        std::string error;
        TAccountResult result;
        result.Slot = static_cast<int>(n);
        result.Host = slots.Hosts[n];
        result.User = slots.Users[n];
        result.Port = slots.Ports[n];
        if (!slots.Fault.empty()) {
            result.Failed = true;
            result.EnglishError = slots.Fault;
            result.Error = options.TranslateError ? options.TranslateError(slots.Fault) : slots.Fault;
            lines.push_back(AccountErrorLine(slots.Hosts[n], result.Error));
            lines.push_back(kSeparatorLine);
            if (options.Results) options.Results->push_back(std::move(result));
            continue;
        }
        std::string password = slots.Passwords[n];
        if (slots.PasswordSource && !slots.PasswordSource(n, password, error)) {
            result.Failed = true;
            result.EnglishError = error;
            result.Error = options.TranslateError ? options.TranslateError(error) : error;
            lines.push_back(AccountErrorLine(slots.Hosts[n], result.Error));
            lines.push_back(kSeparatorLine);
            if (options.Results) options.Results->push_back(std::move(result));
            continue;
        }
        pop.Host = slots.Hosts[n];
        pop.UserId = slots.Users[n];
        pop.Passwd = password;
        pop.Port = std::to_string(slots.Ports[n]);
        pop.Security = slots.Securities[n];
        pop.CertSha256 = slots.CertPins[n];
        pop.HeaderFields = kPolledHeaderFields;
        try {
            PollSlot(pop, list, error, result, lines);
        } catch (const ECheckCancelled&) {
            throw;
        } catch (...) {
            // The named causes stay as users know them; any other failure
            // says why instead of leaving the line blank after " = ".
            if (error.empty()) error = pop.LastErrorText;
            QuitQuietly(pop);
            result.Failed = true;
            result.Messages.clear();
            // The tooltip and the status name a cause even where the line has none.
            result.EnglishError = !error.empty() ? error : std::string(kUnnamedError);
            result.Error = options.TranslateError ? options.TranslateError(result.EnglishError) : result.EnglishError;
            lines.push_back(AccountErrorLine(slots.Hosts[n], error.empty() ? error : result.Error));
        }
        // A slot whose status was read counts, even when a later step failed.
        if (result.Answered) total = AddToTotal(total, result.Count);
        lines.push_back(kSeparatorLine);
        if (options.Results) options.Results->push_back(std::move(result));
    }
    return total;
}

}  // namespace moltbell
