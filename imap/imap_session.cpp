#include "imap/imap_session.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>

#include <openssl/crypto.h>

#include "auth/base64.h"
#include "auth/sasl.h"
#include "imap/mailbox_name.h"
#include "mime/header_display.h"
#include "mime/kep_util.h"
#include "platform/tcp_socket.h"
#include "text/text_util.h"

namespace moltbell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUnsafeLogin = "Invalid character in user name or password";
constexpr const char* kInvalidFolderName = "Invalid folder name";
constexpr const char* kLoginDisabled = "Server allows no login without TLS (LOGINDISABLED)";
constexpr const char* kUnaskedReply = "Server sent an unrequested reply";
constexpr const char* kUnsafeOAuthLogin = "Invalid character in user name or access token";

// Overwrites a text that held a secret before its memory is given back.
void Forget(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// The session's bytes: from the socket, or through TLS once it is on.
class SocketSource : public ImapByteSource {
public:
    SocketSource(TcpSocket& socket, const std::unique_ptr<TlsChannel>& tls) : socket_(socket), tls_(tls) {}
    bool WaitForData(int timeoutMs) override {
        return tls_ ? tls_->WaitForData(timeoutMs) : socket_.WaitForData(timeoutMs);
    }
    size_t Read(char* buffer, size_t count) override {
        return tls_ ? tls_->Read(buffer, count) : socket_.Read(buffer, count);
    }
    bool PeerClosed() const override { return tls_ ? tls_->PeerClosed() : socket_.PeerClosed(); }

private:
    TcpSocket& socket_;
    const std::unique_ptr<TlsChannel>& tls_;
};

// A step that ends the session with a line for the user.
struct ESessionFailed {
    std::string text;
    bool security = false;
};

bool IsCommandSafe(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string ReasonOf(const ImapResponse& r, const char* fallback) {
    std::string text = ImapSafeText(Trim(r.text));
    return text.empty() ? std::string(fallback) : text;
}

int32_t ClampCount(uint32_t n) {
    return static_cast<int32_t>(std::min<uint32_t>(n, std::numeric_limits<int32_t>::max()));
}

// "1:3,7,9:10" for sorted UIDs.
std::string UidSet(const std::vector<uint32_t>& uids) {
    std::string set;
    for (size_t i = 0; i < uids.size();) {
        size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        if (!set.empty()) set += ',';
        set += std::to_string(uids[i]);
        if (j > i) set += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return set;
}

// The header lines of a header block, without their line ends, up to its
// blank line.
std::vector<std::string> HeaderLines(std::string_view block) {
    std::vector<std::string> lines;
    while (!block.empty()) {
        size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

struct TImapSession::Impl {
    Impl(const TImapAccount& account, std::vector<std::string>& sent,
         const std::shared_ptr<CancelToken>& token)
        : account_(account), sent_(sent), token_(token) {}
    ~Impl() { Forget(accessToken_); }

    const TImapAccount& account_;
    std::vector<std::string>& sent_;
    std::shared_ptr<CancelToken> token_;
    TcpSocket socket_;
    std::unique_ptr<TlsChannel> tls_;
    std::unique_ptr<SocketSource> source_;
    std::unique_ptr<ImapResponseReader> reader_;
    Clock::time_point deadline_;
    unsigned nextTag_ = 1;
    std::set<std::string> caps_;
    bool capsFresh_ = false;  // learnt in the current TLS state
    bool loggingOut_ = false;
    // OAuth2: the token of this connection's login, wiped once sent.
    std::string accessToken_;
    bool tokenRefused_ = false;
    bool utf8_ = false;
    char delimiter_ = 0;
    // The folder selected (EXAMINE) now, as sent; empty for none.
    std::string selected_;
    // The first folder's numbers as the last check read them, to tell a
    // change that came before IDLE began.
    struct {
        bool known = false;
        uint32_t total = 0;
        uint32_t uidNext = 0;
        uint32_t uidValidity = 0;
    } watched_;

    bool Cancelled() const { return token_ && token_->Cancelled(); }

    int MsLeft(int wait) const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        return left < wait ? static_cast<int>(std::max<int64_t>(left, 0)) : wait;
    }

    std::string NewTag() { return "a" + std::to_string(nextTag_++); }

    void Connect() {
        deadline_ = Clock::now() + std::chrono::milliseconds(account_.SessionDeadlineMs);
        socket_.SetCancelToken(token_);
        socket_.SetPort(account_.Port);
        if (IsIPAddress(account_.Host)) {
            socket_.SetAddress(account_.Host);
        } else {
            socket_.SetHost(account_.Host);
        }
        socket_.SetStreamTimeout(account_.TimeoutMs);
        int wait = MsLeft(account_.TimeoutMs);
        if (wait <= 0) throw ESocketError(kImapSessionTooSlow);
        socket_.Open(wait);
        if (account_.KeepOpen) {
            const TImapIdleTimes& t = account_.IdleTimes;
            socket_.SetKeepAlive(static_cast<int>(t.KeepAliveIdle.count()),
                                 static_cast<int>(t.KeepAliveInterval.count()), t.KeepAliveCount);
        }
        source_ = std::make_unique<SocketSource>(socket_, tls_);
        reader_ = std::make_unique<ImapResponseReader>(*source_, account_.Limits);
        reader_->TimeoutMs = account_.TimeoutMs;
        reader_->Deadline = deadline_;
        if (account_.Security == kImapSecurityTls) StartTls();
    }

    void StartTls() {
        tls_ = std::make_unique<TlsChannel>(socket_.Descriptor(), socket_.Cancellation());
        TlsOptions options;
        options.HostName = account_.Host;
        options.PinnedSha256 = account_.CertPin;
        options.TimeoutMs = account_.TimeoutMs;
        options.Deadline = deadline_;
        tls_->Handshake(options);
        caps_.clear();
        capsFresh_ = false;
    }

    void Write(std::string_view bytes) {
        if (tls_) {
            tls_->Write(bytes.data(), bytes.size(), account_.TimeoutMs);
        } else {
            socket_.Write(bytes.data(), bytes.size());
        }
    }

    // Sends one command line (tag and CR LF added); `shown` is what the
    // record of sent commands keeps instead of a secret.
    std::string Send(const std::string& command, const std::string& shown = {}) {
        std::string tag = NewTag();
        sent_.push_back(tag + " " + (shown.empty() ? command : shown));
        Write(tag + " " + command + "\r\n");
        return tag;
    }

    void TakeCapabilities(const std::vector<ImapValue>& values) {
        caps_.clear();
        for (const ImapValue& v : values)
            if (v.kind == ImapValue::Kind::Atom) caps_.insert(UpperCase(v.text));
        capsFresh_ = true;
    }

    bool Offers(std::string_view cap) const { return caps_.count(std::string(cap)) > 0; }

    // The next response; what concerns the whole session is taken here:
    // BYE (before LOGOUT), capabilities and their response code.
    ImapResponse Next() {
        ImapResponse r = reader_->Read();
        if (r.kind == ImapResponse::Kind::Untagged) {
            if (r.status == "BYE" && !loggingOut_)
                throw ESessionFailed{"Server closed the session: " + ReasonOf(r, "BYE")};
            if (r.name == "CAPABILITY") TakeCapabilities(r.data);
        }
        if (r.code == "CAPABILITY") TakeCapabilities(r.codeArgs);
        return r;
    }

    // The next continuation or tagged reply; untagged data before it is
    // taken as Next takes it.
    ImapResponse NextAnswer() {
        while (true) {
            ImapResponse r = Next();
            if (r.kind != ImapResponse::Kind::Untagged) return r;
        }
    }

    // Reads up to the tagged reply of `tag`; every untagged response before
    // it goes to `untagged`. A tagged reply to another command, or a
    // continuation nobody asked for, puts the session out of step.
    template <typename Untagged>
    ImapResponse Await(const std::string& tag, Untagged untagged) {
        while (true) {
            ImapResponse r = Next();
            if (r.kind == ImapResponse::Kind::Tagged) {
                if (r.tag != tag) throw ESessionFailed{kUnaskedReply};
                return r;
            }
            if (r.kind == ImapResponse::Kind::Continuation) throw ESessionFailed{kUnaskedReply};
            untagged(r);
        }
    }
    ImapResponse Await(const std::string& tag) {
        return Await(tag, [](const ImapResponse&) {});
    }

    // Reads the tagged replies of several commands sent at once, in order.
    template <typename Handler>
    void AwaitAll(const std::vector<std::string>& tags, Handler handle) {
        size_t done = 0;
        while (done < tags.size()) {
            ImapResponse r = Next();
            if (r.kind == ImapResponse::Kind::Continuation) throw ESessionFailed{kUnaskedReply};
            if (r.kind == ImapResponse::Kind::Tagged) {
                auto it = std::find(tags.begin() + static_cast<std::ptrdiff_t>(done), tags.end(), r.tag);
                if (it == tags.end()) throw ESessionFailed{kUnaskedReply};
                done = static_cast<size_t>(it - tags.begin()) + 1;
            }
            handle(r, done);
        }
    }

    void Greeting(bool& preauth) {
        ImapResponse r = Next();
        if (r.kind != ImapResponse::Kind::Untagged || (r.status != "OK" && r.status != "PREAUTH"))
            throw ESessionFailed{kImapConnectionError};
        preauth = r.status == "PREAUTH";
    }

    void AskCapabilities() {
        caps_.clear();
        std::string tag = Send("CAPABILITY");
        ImapResponse r = Await(tag);
        if (r.status != "OK")
            throw ESessionFailed{"Server refused CAPABILITY: " + ReasonOf(r, r.status.c_str())};
    }

    // STARTTLS strictly (RFC 3501, 6.2.1; RFC 8314): offered and accepted,
    // nothing read that was sent before the handshake, nothing kept that
    // was learnt before it.
    void NegotiateStartTls() {
        if (!capsFresh_) AskCapabilities();
        if (!Offers("STARTTLS")) throw ESessionFailed{"Server does not offer STARTTLS", true};
        std::string tag = Send("STARTTLS");
        ImapResponse r = Await(tag);
        if (r.status != "OK") {
            std::string why = ImapSafeText(Trim(r.text));
            throw ESessionFailed{"Server refused STARTTLS" + (why.empty() ? "" : ": " + why), true};
        }
        // Bytes after the OK were sent before the handshake, so no one can
        // tell who sent them: taken as a later reply they would be a forgery.
        if (reader_->HasUnasked()) throw ESessionFailed{"Unexpected data before TLS", true};
        StartTls();
        AskCapabilities();
    }

    // LOGIN's arguments, each an astring; a literal is synchronizing unless
    // the server offers LITERAL+.
    void Login() {
        if (account_.UseOAuth2) return LoginOAuth2();
        if (!IsCommandSafe(account_.User) || !IsCommandSafe(account_.Password))
            throw ESessionFailed{kUnsafeLogin};
        std::string tag;
        ImapResponse r;
        const bool plain = Offers("AUTH=PLAIN");
        if (plain && (Offers("SASL-IR") || Offers("LOGINDISABLED"))) {
            std::optional<std::string> message = PlainMessage(account_.User, account_.Password);
            if (!message) throw ESessionFailed{kImapLoginError};
            std::string encoded = Base64Encode(*message);
            if (Offers("SASL-IR")) {
                tag = Send("AUTHENTICATE PLAIN " + encoded, "AUTHENTICATE PLAIN ***");
            } else {
                tag = Send("AUTHENTICATE PLAIN");
                ImapResponse go = NextAnswer();
                if (go.kind == ImapResponse::Kind::Continuation) {
                    Write(encoded + "\r\n");
                    r = Await(tag);
                } else if (go.kind == ImapResponse::Kind::Tagged && go.tag == tag) {
                    r = go;
                } else {
                    throw ESessionFailed{kUnaskedReply};
                }
                LoginResult(r);
                return;
            }
            // A server that asks for more after the initial response is
            // told no more (RFC 4959): the exchange ends refused.
            while (true) {
                ImapResponse next = Next();
                if (next.kind == ImapResponse::Kind::Continuation) {
                    Write("*\r\n");
                    continue;
                }
                if (next.kind == ImapResponse::Kind::Tagged) {
                    if (next.tag != tag) throw ESessionFailed{kUnaskedReply};
                    r = next;
                    break;
                }
            }
        } else {
            if (Offers("LOGINDISABLED")) throw ESessionFailed{kLoginDisabled};
            tag = NewTag();
            sent_.push_back(tag + " LOGIN " + ImapAstring(account_.User) + " ***");
            std::string line = tag + " LOGIN ";
            const bool literalPlus = Offers("LITERAL+");
            bool refused = false;
            for (const std::string* value : {&account_.User, &account_.Password}) {
                if (value == &account_.Password) line += ' ';
                if (!NeedsLiteral(*value)) {
                    line += ImapAstring(*value);
                    continue;
                }
                line += "{" + std::to_string(value->size()) + (literalPlus ? "+}\r\n" : "}\r\n");
                if (!literalPlus) {
                    Write(line);
                    line.clear();
                    ImapResponse go = NextAnswer();
                    if (go.kind == ImapResponse::Kind::Tagged && go.tag == tag) {
                        r = go;
                        refused = true;
                        break;
                    }
                    if (go.kind != ImapResponse::Kind::Continuation) throw ESessionFailed{kUnaskedReply};
                }
                line += *value;
            }
            if (!refused) {
                Write(line + "\r\n");
                r = Await(tag);
            }
        }
        LoginResult(r);
    }

    void LoginResult(const ImapResponse& r) {
        if (r.status != "OK") throw ESessionFailed{kImapLoginError};
    }

    // The SASL mechanisms the server lists (AUTH=<name>), upper case.
    std::vector<std::string> AuthMechanisms() const {
        std::vector<std::string> names;
        for (const std::string& cap : caps_)
            if (cap.starts_with("AUTH=")) names.push_back(cap.substr(5));
        return names;
    }

    // AUTHENTICATE with the access token (RFC 3501 6.2.2, RFC 4959 SASL-IR,
    // RFC 7628). The token goes only into the wire's bytes, each copy wiped
    // after the write; the record of sent commands shows "***".
    void LoginOAuth2() {
        const bool xoauth2 = Offers("AUTH=XOAUTH2");
        const bool bearer = Offers("AUTH=OAUTHBEARER");
        if (!xoauth2 && !bearer) {
            Forget(accessToken_);
            throw ESessionFailed{kImapNoOAuthLogin};
        }
        const SaslMechanism mechanism = ChooseOAuthMechanism(AuthMechanisms());
        std::optional<std::string> message =
            mechanism == SaslMechanism::OAuthBearer
                ? OAuthBearerMessage(account_.User, account_.Host, account_.Port, accessToken_)
                : XOAuth2Message(account_.User, accessToken_);
        Forget(accessToken_);
        if (!message || !IsCommandSafe(account_.User)) {
            if (message) Forget(*message);
            throw ESessionFailed{kUnsafeOAuthLogin};
        }
        std::string response = Base64Encode(*message);
        Forget(*message);
        const std::string command = std::string("AUTHENTICATE ") + SaslMechanismName(mechanism);
        const std::string tag = NewTag();
        ImapResponse r;
        bool answered = false;  // the tagged reply came already
        try {
            if (Offers("SASL-IR")) {
                sent_.push_back(tag + " " + command + " ***");
                // Built in place, so that no copy of the token is left behind.
                std::string line;
                line.reserve(tag.size() + command.size() + response.size() + 4);
                line.append(tag).append(" ").append(command).append(" ").append(response).append("\r\n");
                Forget(response);
                try {
                    Write(line);
                } catch (...) {
                    Forget(line);
                    throw;
                }
                Forget(line);
            } else {
                sent_.push_back(tag + " " + command);
                Write(tag + " " + command + "\r\n");
                ImapResponse go = NextAnswer();
                if (go.kind == ImapResponse::Kind::Tagged) {
                    // Refused before the token went out (no such mechanism).
                    if (go.tag != tag) throw ESessionFailed{kUnaskedReply};
                    r = std::move(go);
                    answered = true;
                } else {
                    sent_.push_back("***");
                    std::string line;
                    line.reserve(response.size() + 2);
                    line.append(response).append("\r\n");
                    try {
                        Write(line);
                    } catch (...) {
                        Forget(line);
                        throw;
                    }
                    Forget(line);
                }
                Forget(response);
            }
        } catch (...) {
            Forget(response);
            throw;
        }
        // The server's error challenge is answered once as the mechanism
        // requires; a second challenge cancels the exchange ("*").
        int challenges = 0;
        while (!answered) {
            ImapResponse next = NextAnswer();
            if (next.kind == ImapResponse::Kind::Tagged) {
                if (next.tag != tag) throw ESessionFailed{kUnaskedReply};
                r = std::move(next);
                break;
            }
            // What the challenge says is not needed to know the token was
            // refused, and none of it is kept.
            tokenRefused_ = true;
            if (++challenges > 2) throw ESessionFailed{kUnaskedReply};
            std::string answer = challenges == 1 ? Base64Encode(SaslErrorAnswer(mechanism)) : "*";
            sent_.push_back(answer);
            Write(answer + "\r\n");
        }
        if (r.status == "OK") {
            tokenRefused_ = false;
            return;
        }
        if (r.code == "AUTHENTICATIONFAILED") tokenRefused_ = true;
        throw ESessionFailed{kImapLoginError};
    }

    // ENABLE UTF8=ACCEPT and the hierarchy delimiter, sent together.
    void Prepare() {
        std::vector<std::string> tags;
        std::string batch;
        auto queue = [&](const std::string& command) {
            std::string tag = NewTag();
            sent_.push_back(tag + " " + command);
            batch += tag + " " + command + "\r\n";
            tags.push_back(tag);
        };
        if (Offers("UTF8=ACCEPT")) queue("ENABLE UTF8=ACCEPT");
        const bool nested =
            std::any_of(account_.Folders.begin(), account_.Folders.end(),
                        [](const std::string& f) { return f.find('/') != std::string::npos; });
        if (nested) queue("LIST \"\" \"\"");
        if (tags.empty()) return;
        Write(batch);
        AwaitAll(tags, [&](const ImapResponse& r, size_t) {
            if (r.kind != ImapResponse::Kind::Untagged) return;
            if (r.name == "ENABLED") {
                for (const ImapValue& v : r.data)
                    if (v.IsAtom("UTF8=ACCEPT")) utf8_ = true;
            } else if (r.name == "LIST" && r.data.size() >= 2) {
                const ImapValue& d = r.data[1];
                if (d.kind == ImapValue::Kind::String && d.text.size() == 1) delimiter_ = d.text[0];
            }
        });
    }

    struct Folder {
        TImapFolderResult* result;
        std::string wire;  // the name as sent, before quoting
        std::string quoted;
        bool statusRead = false;
    };

    static bool SameWireName(const std::string& a, const std::string& b) {
        return a == b || (SameText(a, "INBOX") && SameText(b, "INBOX"));
    }

    void Status(std::vector<Folder>& folders) {
        std::vector<std::string> tags;
        std::vector<Folder*> asked;
        std::string batch;
        for (Folder& f : folders) {
            if (!f.result->Error.empty()) continue;
            std::string command = "STATUS " + f.quoted + " (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)";
            std::string tag = NewTag();
            sent_.push_back(tag + " " + command);
            batch += tag + " " + command + "\r\n";
            tags.push_back(tag);
            asked.push_back(&f);
        }
        if (tags.empty()) return;
        Write(batch);
        size_t done = 0;
        AwaitAll(tags, [&](const ImapResponse& r, size_t answered) {
            if (r.kind == ImapResponse::Kind::Tagged) {
                Folder& f = *asked[answered - 1];
                if (r.status != "OK") {
                    f.result->Error = ReasonOf(r, "Folder refused");
                } else if (!f.statusRead) {
                    f.result->Error = "No status for the folder";
                }
                done = answered;
                return;
            }
            if (r.name != "STATUS" || r.data.size() < 2 || r.data[1].kind != ImapValue::Kind::List) return;
            // The reply names its folder; a name written otherwise than it
            // was asked (another case, say) counts for the command being
            // answered, since a server sends STATUS only for STATUS.
            Folder* target = nullptr;
            std::string name = r.data[0].Text();
            for (size_t i = done; i < asked.size() && !target; ++i)
                if (SameWireName(asked[i]->wire, name)) target = asked[i];
            if (!target && done < asked.size()) target = asked[done];
            if (!target) return;
            const auto& items = r.data[1].items;
            for (size_t i = 0; i + 1 < items.size(); i += 2) {
                std::optional<uint32_t> n = items[i + 1].Number();
                if (!n) continue;
                if (items[i].IsAtom("MESSAGES")) target->result->Total = ClampCount(*n);
                if (items[i].IsAtom("UNSEEN")) target->result->Unseen = ClampCount(*n);
                if (items[i].IsAtom("UIDNEXT")) target->result->UidNext = *n;
                if (items[i].IsAtom("UIDVALIDITY")) target->result->UidValidity = *n;
            }
            target->statusRead = true;
        });
    }

    // How many messages one SEARCH looks at, so that its answer stays well
    // inside a response line (at most 11 bytes a UID), and how many such
    // searches go out at once.
    static constexpr uint32_t kSearchWindow = 1000;
    static constexpr size_t kSearchBatch = 8;
    // With a remembered UIDNEXT at most this many new UIDs are searched at once.
    static constexpr uint32_t kSearchNewAtOnce = 4000;

    static std::string Range(uint32_t lo, uint32_t hi) {
        return std::to_string(lo) + ":" + (hi == 0 ? std::string("*") : std::to_string(hi));
    }

    // The sender and subject of the folder's listed messages that are new
    // since `since` (0: all of them), at most the newest MaxFetchPerFolder.
    void ReadMessages(Folder& f, uint32_t since, std::vector<TImapMessage>& into) {
        const std::string base = account_.CountAll ? "UID SEARCH" : "UID SEARCH UNSEEN";
        const std::string newOnly = since > 1 ? " UID " + Range(since, 0) : "";
        const int32_t listed = account_.CountAll ? f.result->Total : f.result->Unseen;
        const size_t wanted = std::min<size_t>(account_.MaxFetchPerFolder, static_cast<size_t>(listed));
        // The newest messages are searched first, a window of sequence numbers
        // at a time, until enough are found: a folder of a hundred thousand
        // unseen messages never makes one huge answer. Few enough new UIDs
        // since a remembered UIDNEXT are searched in one go.
        const bool oneSearch =
            since > 1 && f.result->UidNext > since && f.result->UidNext - since <= kSearchNewAtOnce;
        uint32_t exists = static_cast<uint32_t>(std::max(f.result->Total, 1));
        uint32_t lo = exists > kSearchWindow ? exists - kSearchWindow + 1 : 1;
        std::string search = oneSearch ? base + newOnly : base + " " + Range(lo, 0) + newOnly;
        std::string examineTag = NewTag();
        std::string searchTag = NewTag();
        sent_.push_back(examineTag + " EXAMINE " + f.quoted);
        sent_.push_back(searchTag + " " + search);
        Write(examineTag + " EXAMINE " + f.quoted + "\r\n" + searchTag + " " + search + "\r\n");
        std::vector<uint32_t> uids;
        bool examined = false;
        std::string refusal;
        auto take = [&](const ImapResponse& r) {
            for (const ImapValue& v : r.data)
                if (auto uid = v.Number(); uid && *uid >= since) uids.push_back(*uid);
        };
        AwaitAll({examineTag, searchTag}, [&](const ImapResponse& r, size_t answered) {
            if (r.kind == ImapResponse::Kind::Tagged) {
                if (answered == 1) {
                    examined = r.status == "OK";
                    // A refused EXAMINE leaves no folder selected.
                    selected_ = examined ? f.quoted : std::string();
                    if (!examined) refusal = ReasonOf(r, "Folder refused");
                } else if (examined && r.status != "OK") {
                    refusal = ReasonOf(r, "Search refused");
                }
                return;
            }
            // The folder as it is now bounds the later windows.
            if (r.name == "EXISTS" && r.number && answered == 0) exists = *r.number;
            if (r.name == "SEARCH" && answered == 1) take(r);
        });
        while (refusal.empty() && !oneSearch && uids.size() < wanted && lo > 1) {
            std::vector<std::string> tags;
            std::string batch;
            while (tags.size() < kSearchBatch && lo > 1) {
                const uint32_t hi = std::min(lo - 1, exists);
                if (hi == 0) break;
                lo = hi > kSearchWindow ? hi - kSearchWindow + 1 : 1;
                std::string command = base + " " + Range(lo, hi) + newOnly;
                std::string tag = NewTag();
                sent_.push_back(tag + " " + command);
                batch += tag + " " + command + "\r\n";
                tags.push_back(tag);
            }
            if (tags.empty()) break;
            Write(batch);
            AwaitAll(tags, [&](const ImapResponse& r, size_t) {
                if (r.kind == ImapResponse::Kind::Tagged && r.status != "OK" && refusal.empty())
                    refusal = ReasonOf(r, "Search refused");
                if (r.name == "SEARCH") take(r);
            });
        }
        if (!refusal.empty()) {
            f.result->Error = refusal;
            return;
        }
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        if (uids.size() > account_.MaxFetchPerFolder)
            uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(account_.MaxFetchPerFolder));
        if (uids.empty()) return;
        std::map<uint32_t, TImapMessage> found;
        std::string tag =
            Send("UID FETCH " + UidSet(uids) + " (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])");
        ImapResponse r = Await(tag, [&](const ImapResponse& u) {
            if (u.name != "FETCH" || u.data.empty() || u.data[0].kind != ImapValue::Kind::List) return;
            const auto& items = u.data[0].items;
            std::optional<uint32_t> uid;
            const ImapValue* header = nullptr;
            for (size_t i = 0; i + 1 < items.size(); i += 2) {
                if (items[i].IsAtom("UID")) uid = items[i + 1].Number();
                if (items[i].kind == ImapValue::Kind::Atom && UpperCase(items[i].text).rfind("BODY[", 0) == 0)
                    header = &items[i + 1];
            }
            // A fetch that is only news of flags, or of a message not asked for, goes.
            if (!uid || !header || !std::binary_search(uids.begin(), uids.end(), *uid)) return;
            std::vector<std::string> lines = HeaderLines(header->Text());
            TImapMessage m;
            m.Folder = f.result->Name;
            m.Uid = *uid;
            std::string from = UnfoldedHeaderValue("FROM:", lines);
            if (!from.empty() || std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                    return SameText(std::string_view(l).substr(0, 5), "FROM:");
                }))
                m.From = DisplayHeaderText(from);
            m.Subject = DisplayHeader("SUBJECT:", lines);
            found[*uid] = std::move(m);
        });
        if (r.status != "OK") {
            f.result->Error = ReasonOf(r, "Fetch refused");
            return;
        }
        for (auto& [uid, m] : found) into.push_back(std::move(m));
    }

    void Logout() {
        loggingOut_ = true;
        try {
            std::string tag = Send("LOGOUT");
            Await(tag);
        } catch (const std::exception&) {
            // Everything was read already; a server that leaves without a
            // word at LOGOUT loses nothing.
        } catch (const ESessionFailed&) {
        }
    }

    void Close() {
        reader_.reset();
        tls_.reset();
        socket_.Close();
    }

    void Run(const std::map<std::string, TImapFolderState>& remembered, TImapCheckResult& result) {
        bool greeted = false;
        bool preauth = false;
        try {
            Connect();
            Greeting(preauth);
            greeted = true;
        } catch (const ETlsError& e) {
            result.Certificate = e.Certificate;
            result.Pinnable = e.Pinnable;
            throw ESessionFailed{e.what(), true};
        } catch (const ESocketCancelled&) {
            throw;
        } catch (const ESessionFailed&) {
            // BYE as the greeting, or no greeting at all.
            throw ESessionFailed{kImapConnectionError};
        } catch (const std::exception&) {
            if (Cancelled()) throw ESocketCancelled();
            throw ESessionFailed{kImapConnectionError};
        }
        (void)greeted;
        if (account_.Security == kImapSecurityStartTls) {
            try {
                NegotiateStartTls();
            } catch (const ETlsError& e) {
                result.Certificate = e.Certificate;
                result.Pinnable = e.Pinnable;
                throw ESessionFailed{e.what(), true};
            }
        }
        if (!preauth) {
            if (!capsFresh_) AskCapabilities();
            Login();
        }
        Prepare();
        CheckFolders(remembered, result);
    }

    // The name of a folder as it goes on the wire, quoted; none when it
    // cannot be sent.
    std::optional<std::string> WireName(const std::string& name, std::string* wire = nullptr) const {
        std::optional<std::string> encoded = MailboxWireName(name, delimiter_, utf8_);
        if (!encoded || NeedsLiteral(*encoded, utf8_)) return std::nullopt;
        if (wire) *wire = *encoded;
        return ImapAstring(*encoded, utf8_);
    }

    // A check's bounds from now on, over a connection new or kept.
    void BeginCheck() {
        deadline_ = Clock::now() + std::chrono::milliseconds(account_.SessionDeadlineMs);
        socket_.SetStreamTimeout(account_.TimeoutMs);
        reader_->TimeoutMs = account_.TimeoutMs;
        reader_->Deadline = deadline_;
        reader_->StartSession();
    }

    // True when a kept connection can carry a check: what the server sent
    // meanwhile is taken (nothing waited for), and neither the end of the
    // stream nor BYE came.
    bool Alive() {
        try {
            while (reader_->HasUnasked()) Next();
            return !source_->PeerClosed();
        } catch (const ESessionFailed&) {
            return false;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The counts of the folders and the listed messages, over a logged-in
    // connection.
    void CheckFolders(const std::map<std::string, TImapFolderState>& remembered, TImapCheckResult& result) {
        std::vector<Folder> folders;
        result.Folders.resize(account_.Folders.size());
        for (size_t i = 0; i < account_.Folders.size(); ++i) {
            Folder f;
            f.result = &result.Folders[i];
            f.result->Name = account_.Folders[i];
            std::optional<std::string> quoted = WireName(account_.Folders[i], &f.wire);
            if (!quoted) {
                f.result->Error = kInvalidFolderName;
            } else {
                f.quoted = *quoted;
            }
            folders.push_back(std::move(f));
        }
        Status(folders);
        result.Answered = true;
        result.Capabilities = caps_;
        watched_.known = !folders.empty() && folders.front().result->Error.empty();
        if (watched_.known) {
            const TImapFolderResult& first = *folders.front().result;
            watched_.total = static_cast<uint32_t>(first.Total);
            watched_.uidNext = first.UidNext;
            watched_.uidValidity = first.UidValidity;
        }

        for (Folder& f : folders) {
            if (!f.result->Error.empty()) continue;
            const int32_t listed = account_.CountAll ? f.result->Total : f.result->Unseen;
            if (listed <= 0) continue;
            uint32_t since = 0;
            auto known = remembered.find(f.result->Name);
            if (known != remembered.end() && known->second.UidNext != 0 &&
                known->second.UidValidity == f.result->UidValidity && f.result->UidValidity != 0) {
                // Nothing arrived since: the folder is not even opened.
                if (f.result->UidNext != 0 && f.result->UidNext <= known->second.UidNext) continue;
                since = known->second.UidNext;
            }
            ReadMessages(f, since, result.Messages);
        }
    }

    // Untagged news of the selected folder that changes what it lists.
    static bool IsChange(const ImapResponse& r) {
        return r.kind == ImapResponse::Kind::Untagged && r.number &&
               (r.name == "EXISTS" || r.name == "EXPUNGE" || r.name == "FETCH" || r.name == "RECENT");
    }

    // Ends an IDLE command: DONE, and its tagged reply within the reply wait.
    void Done(const std::string& tag, bool& changed) {
        sent_.push_back("DONE");
        Write("DONE\r\n");
        ImapResponse r = Await(tag, [&](const ImapResponse& u) { changed = changed || IsChange(u); });
        if (r.status != "OK") throw ESessionFailed{"Server refused IDLE: " + ReasonOf(r, r.status.c_str())};
    }

    // One IDLE wait (see TImapSession::Idle); throws as a check does.
    TImapIdleEnd IdleWait(int wakeFd, bool& confirmed, const std::atomic<bool>& abandon) {
        const TImapIdleTimes& times = account_.IdleTimes;
        const auto replyMs = static_cast<int>(std::max<int64_t>(times.ReplyTimeout.count(), 1));
        reader_->Deadline = Clock::time_point::max();
        reader_->TimeoutMs = replyMs;
        reader_->StartSession();
        socket_.SetStreamTimeout(replyMs);
        if (!Offers("IDLE")) return TImapIdleEnd::NotOffered;
        if (wakeFd >= 0) {
            pollfd p{wakeFd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) return TImapIdleEnd::Woken;
        }
        if (account_.Folders.empty()) throw ESessionFailed{"No folder to watch"};
        const std::string& name = account_.Folders.front();
        std::optional<std::string> quoted = WireName(name);
        if (!quoted) throw ESessionFailed{name + ": " + kInvalidFolderName};
        bool changed = false;
        if (selected_ != *quoted) {
            std::optional<uint32_t> exists, uidNext, uidValidity;
            const std::string tag = Send("EXAMINE " + *quoted);
            ImapResponse r = Await(tag, [&](const ImapResponse& u) {
                if (u.name == "EXISTS" && u.number) exists = u.number;
                if (u.code == "UIDNEXT" && !u.codeArgs.empty()) uidNext = u.codeArgs.front().Number();
                if (u.code == "UIDVALIDITY" && !u.codeArgs.empty()) uidValidity = u.codeArgs.front().Number();
            });
            if (r.status != "OK") {
                selected_.clear();
                throw ESessionFailed{name + ": " + ReasonOf(r, "Folder refused")};
            }
            selected_ = *quoted;
            confirmed = true;
            // Mail that came (or went) since the last check read the folder.
            if (watched_.known &&
                ((exists && *exists != watched_.total) || (uidNext && *uidNext != watched_.uidNext) ||
                 (uidValidity && *uidValidity != watched_.uidValidity)))
                return TImapIdleEnd::Changed;
        }
        using std::chrono::milliseconds;
        while (true) {
            // A wait of days keeps only the record of its last rounds.
            if (sent_.size() > 32) sent_.erase(sent_.begin(), sent_.end() - 8);
            const std::string tag = Send("IDLE");
            while (true) {
                ImapResponse r = Next();
                if (r.kind == ImapResponse::Kind::Continuation) break;
                if (r.kind == ImapResponse::Kind::Tagged) {
                    if (r.tag != tag) throw ESessionFailed{kUnaskedReply};
                    throw ESessionFailed{"Server refused IDLE: " + ReasonOf(r, r.status.c_str())};
                }
                changed = changed || IsChange(r);
            }
            const Clock::time_point roundStart = Clock::now();
            Clock::time_point lastWord = roundStart;
            if (changed) {
                Done(tag, changed);
                return TImapIdleEnd::Changed;
            }
            bool again = false;
            while (!again) {
                while (reader_->HasUnasked()) {
                    ImapResponse r = Next();
                    lastWord = Clock::now();
                    if (r.kind == ImapResponse::Kind::Continuation) throw ESessionFailed{kUnaskedReply};
                    if (r.kind == ImapResponse::Kind::Tagged) {
                        if (r.tag != tag) throw ESessionFailed{kUnaskedReply};
                        // The server ended IDLE by itself: begin it again.
                        if (r.status != "OK")
                            throw ESessionFailed{"Server refused IDLE: " + ReasonOf(r, r.status.c_str())};
                        again = true;
                        break;
                    }
                    changed = changed || IsChange(r);
                }
                if (again) break;
                if (source_->PeerClosed()) throw EImapResponseError(kImapConnectionClosed);
                if (changed) {
                    Done(tag, changed);
                    confirmed = true;
                    return TImapIdleEnd::Changed;
                }
                const Clock::time_point now = Clock::now();
                if (now - roundStart >= times.Reissue) {
                    Done(tag, changed);
                    confirmed = true;
                    if (changed) return TImapIdleEnd::Changed;
                    again = true;
                    break;
                }
                if (now - lastWord >= times.Silence) {
                    // Quiet too long: is anyone still there? DONE and NOOP
                    // go together, and both answers must come within one
                    // reply wait, so that a dead connection is known at most
                    // Silence + ReplyTimeout after the server's last word.
                    const std::string noop = NewTag();
                    sent_.push_back("DONE");
                    sent_.push_back(noop + " NOOP");
                    reader_->Deadline = Clock::now() + times.ReplyTimeout;
                    Write("DONE\r\n" + noop + " NOOP\r\n");
                    try {
                        AwaitAll({tag, noop}, [&](const ImapResponse& r, size_t answered) {
                            if (r.kind != ImapResponse::Kind::Tagged) {
                                changed = changed || IsChange(r);
                            } else if (r.status != "OK") {
                                throw ESessionFailed{std::string(answered == 1 ? "Server refused IDLE: "
                                                                               : "Server refused NOOP: ") +
                                                     ReasonOf(r, r.status.c_str())};
                            }
                        });
                    } catch (const EImapResponseError& e) {
                        // The bound of the exchange is a reply wait, not the session's.
                        if (std::string_view(e.what()) == kImapSessionTooSlow)
                            throw EImapResponseError(kImapTimedOut);
                        throw;
                    }
                    reader_->Deadline = Clock::time_point::max();
                    confirmed = true;
                    if (changed) return TImapIdleEnd::Changed;
                    again = true;
                    break;
                }
                const Clock::time_point next = std::min(roundStart + times.Reissue, lastWord + times.Silence);
                const int64_t waitMs = std::clamp<int64_t>(
                    std::chrono::duration_cast<milliseconds>(next - now).count() + 1, 1, 1000);
                pollfd p[2] = {{socket_.Descriptor(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
                const int ready = ::poll(p, wakeFd >= 0 ? 2 : 1, static_cast<int>(waitMs));
                if (Cancelled()) throw ESocketCancelled();
                if (ready > 0 && wakeFd >= 0 && (p[1].revents & POLLIN) != 0) {
                    // A connection given up is left as it is (the caller
                    // drops it): a dead one would keep DONE unanswered.
                    if (!abandon.load(std::memory_order_acquire)) Done(tag, changed);
                    return TImapIdleEnd::Woken;
                }
            }
        }
    }
};

TImapSession::TImapSession(TImapAccount account) : account_(std::move(account)) {}

// A kept connection is dropped without LOGOUT: the destructor may run on a
// thread that must not wait on a server.
TImapSession::~TImapSession() {
    if (open_) open_->Close();
    Forget(account_.AccessToken);
}

bool TImapSession::TakeAccessToken(std::string& token, std::string& error) {
    if (tokenSource_) return tokenSource_(token, error);
    token = std::move(account_.AccessToken);
    Forget(account_.AccessToken);
    return true;
}

namespace {

// The account's totals over the folders read, and what a failed or
// cancelled check must not show.
void Conclude(TImapCheckResult& result, bool countAll, bool cancelled) {
    // The folders that failed count nothing.
    if (result.Answered) {
        bool anyRead = false;
        for (TImapFolderResult& f : result.Folders) {
            if (!f.Error.empty()) {
                f.Unseen = f.Total = 0;
                f.UidValidity = f.UidNext = 0;
                continue;
            }
            anyRead = true;
            const int64_t sum = int64_t{result.Count} + (countAll ? f.Total : f.Unseen);
            result.Count = static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
        }
        // The account fails only when every folder did.
        if (!anyRead && !result.Folders.empty() && result.Outcome == TImapOutcome::Answered) {
            result.Outcome = TImapOutcome::Failed;
            result.Error = result.Folders.front().Name + ": " + result.Folders.front().Error;
        }
    }
    if (cancelled) {
        result.Outcome = TImapOutcome::Cancelled;
        result.Error = kCancelledText;
        result.SecurityFailed = false;
    }
    if (result.Outcome != TImapOutcome::Answered) {
        result.Messages.clear();
        if (!result.SecurityFailed) {
            result.Certificate = {};
            result.Pinnable = false;
        }
    }
}

}  // namespace

TImapCheckResult TImapSession::Check(const std::map<std::string, TImapFolderState>& remembered,
                                     const std::shared_ptr<CancelToken>& token) {
    sent_.clear();
    TakeAbandon();
    // A kept connection answers to the token it was opened with.
    if (open_ && open_->token_ != token) Close();
    if (open_) {
        TImapCheckResult result;
        std::unique_ptr<Impl> impl = std::move(open_);
        bool reused = false;
        if (!impl->Cancelled() && impl->Alive()) {
            try {
                impl->BeginCheck();
                impl->CheckFolders(remembered, result);
                result.Outcome = TImapOutcome::Answered;
                result.Error.clear();
                reused = true;
            } catch (const ESessionFailed&) {
            } catch (const std::exception&) {
            }
        }
        if (reused || impl->Cancelled()) {
            Conclude(result, account_.CountAll, impl->Cancelled());
            if (result.Outcome == TImapOutcome::Answered && account_.KeepOpen) {
                offersIdle_ = impl->Offers("IDLE");
                open_ = std::move(impl);
            } else {
                if (result.Outcome != TImapOutcome::Cancelled) impl->Logout();
                impl->Close();
            }
            return result;
        }
        // The kept connection died meanwhile: the check goes over a new one.
        impl->Close();
        sent_.clear();
    }
    TImapCheckResult result;
    auto impl = std::make_unique<Impl>(account_, sent_, token);
    if (account_.UseOAuth2) {
        // No token, no connection: the account fails without a word to its server.
        std::string error;
        if (!TakeAccessToken(impl->accessToken_, error) || impl->accessToken_.empty()) {
            Forget(impl->accessToken_);
            result.Error = error.empty() ? std::string(kImapLoginError) : error;
            Conclude(result, account_.CountAll, impl->Cancelled());
            return result;
        }
    }
    ++connects_;
    bool loggedIn = false;
    try {
        impl->Run(remembered, result);
        loggedIn = true;
        result.Outcome = TImapOutcome::Answered;
        result.Error.clear();
    } catch (const ESessionFailed& e) {
        result.Error = e.text;
        result.SecurityFailed = e.security;
    } catch (const std::exception& e) {
        result.Error = e.what();
    }
    Forget(impl->accessToken_);
    Conclude(result, account_.CountAll, impl->Cancelled());
    result.TokenRefused = !loggedIn && impl->tokenRefused_ && result.Outcome == TImapOutcome::Failed;
    if (loggedIn) offersIdle_ = impl->Offers("IDLE");
    if (loggedIn && result.Outcome == TImapOutcome::Answered && account_.KeepOpen) {
        open_ = std::move(impl);
    } else {
        if (loggedIn && result.Outcome != TImapOutcome::Cancelled) impl->Logout();
        impl->Close();
    }
    return result;
}

TImapIdleResult TImapSession::Idle(int wakeFd, const std::shared_ptr<CancelToken>& token) {
    sent_.clear();
    TImapIdleResult result;
    TakeAbandon();
    if (open_ && open_->token_ != token) Close();
    if (!open_) {
        result.Error = kImapConnectionClosed;
        return result;
    }
    Impl& impl = *open_;
    try {
        result.End = impl.IdleWait(wakeFd, result.Confirmed, abandon_);
    } catch (const ESessionFailed& e) {
        result.End = TImapIdleEnd::Failed;
        result.Error = e.text;
    } catch (const std::exception& e) {
        result.End = TImapIdleEnd::Failed;
        result.Error = e.what();
    }
    if (impl.Cancelled()) {
        result.End = TImapIdleEnd::Cancelled;
        result.Error = kCancelledText;
    }
    if (result.End == TImapIdleEnd::Failed || result.End == TImapIdleEnd::Cancelled) {
        open_->Close();
        open_.reset();
    }
    TakeAbandon();
    return result;
}

bool TImapSession::TakeAbandon() {
    if (!abandon_.exchange(false, std::memory_order_acq_rel)) return false;
    if (open_) {
        open_->Close();
        open_.reset();
    }
    return true;
}

void TImapSession::Close() {
    if (!open_) return;
    if (!open_->Cancelled()) {
        open_->reader_->TimeoutMs = account_.TimeoutMs;
        open_->reader_->Deadline = Clock::now() + std::chrono::milliseconds(account_.TimeoutMs);
        open_->Logout();
    }
    open_->Close();
    open_.reset();
}

}  // namespace moltbell
