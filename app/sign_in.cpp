/*
 * Runs the sign-in for one OAuth2 account slot from the command line and stores the refresh token
 * it yields. RunSignIn loads the slot's settings through LoadAccount and then takes one of two
 * paths. The browser path uses a local redirect listener, PKCE and a state value, then exchanges
 * the authorization code for tokens. The device path shows a user code and polls until the
 * provider answers. Both paths end in Stored, which checks the token, writes it to Account.ini or
 * the keyring, and tells a running widget which slot changed. Each failure ends as an exit code
 * with a message on standard error.
 */
#include "app/sign_in.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "auth/form_encoding.h"
#include "auth/pkce.h"
#include "auth/redirect_listener.h"
#include "auth/token_client.h"
#include "desktop/keyring.h"
#include "desktop/session_bus.h"
#include "platform/ini_file.h"
#include "platform/instance_channel.h"
#include "settings/account_options.h"
#include "settings/program_folders.h"
#include "settings/settings_files.h"
#include "settings/token_store.h"

// The process environment, passed unchanged to the spawned opener by posix_spawn.
extern char** environ;

namespace moltbell {

namespace {

using Clock = std::chrono::steady_clock;

// How long the browser path waits for the redirect, unless TestTimeout sets another limit.
constexpr std::chrono::seconds kRedirectTimeout{5 * 60};

// The account as the sign-in needs it.
struct SignInAccount {
    int Slot = 0;
    // The slot's settings section, as AccountSection names it.
    std::string Section;
    std::string User;
    std::string Host;
    // Taken from the file, else from MissingPortDefault for the protocol and security.
    int32_t Port = 0;
    AccountOptions Options;
    OAuthEndpoints Endpoints;
    // The Keyring flag of the main settings file; it decides where StoreToken writes.
    bool Keyring = false;
    // The path of Account.ini in the settings folder, which is also where the token goes when the
    // keyring is off.
    std::filesystem::path AccountFile;
};

// Sign-in failures all go to standard error with the same prefix and exit with kExitSignInFailed.
int Fail(const std::string& reason) {
    std::cerr << "moltbell: sign-in failed: " << reason << "\n";
    return kExitSignInFailed;
}

// Problems in the account's settings, rather than in the sign-in itself, exit with kExitUsage.
int Usage(const std::string& reason) {
    std::cerr << "moltbell: " << reason << "\n";
    return kExitUsage;
}

// Text a provider or a peer chose, fit for a terminal: printable ASCII only,
// cut short.
std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        // After 200 kept characters the rest is dropped and "..." marks the cut, so a 500-byte
        // message prints as 200 characters plus "...".
        if (out.size() >= 200) {
            out += "...";
            break;
        }
        // Control characters, DEL and each byte of a multibyte UTF-8 sequence become '?'.
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return out;
}

// The folders of the running executable, as the widget finds them.
ProgramFolders FoldersOfThisProgram() {
    std::error_code error;
    // The folder of the /proc/self/exe link target; if the link cannot be read, the current folder
    // is used instead.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    std::filesystem::path folder = error ? std::filesystem::current_path(error) : executable.parent_path();
    // The data folder is found relative to the binary's folder through MOLTBELL_DATA_FROM_BIN,
    // normalised so that ".." parts collapse.
    return ProgramFolders::Detect(folder, (folder / MOLTBELL_DATA_FROM_BIN).lexically_normal());
}

// Reads slot `slot`; on a problem, the exit code (with its message written).
std::optional<int> LoadAccount(int slot, SignInAccount& account) {
    const ProgramFolders folders = FoldersOfThisProgram();
    account.Slot = slot;
    account.Section = AccountSection(slot);
    account.AccountFile = AccountFilePath(folders.Settings);
    FilePrivacy privacy = FilePrivacy::Private;
    const IniDocument accounts = IniFile(account.AccountFile, FileAccess::Private).LoadSecrets(privacy);
    // When LoadSecrets reports the file as Exposed, the slot is refused and none of its settings
    // are used.
    if (privacy == FilePrivacy::Exposed) return Usage(std::string(kExposedAccountFileError));
    account.Options = ReadAccountOptions(accounts, account.Section);
    if (account.Options.Auth != SignInMethod::OAuth2) {
        // A slot that is not OAuth2 reports the options' own error when there is one, ahead of the
        // general message.
        std::string problem = AccountOptionsError(account.Options);
        if (!problem.empty()) return Usage("account " + std::to_string(slot) + ": " + problem);
        return Usage("account " + std::to_string(slot) + " does not sign in with OAuth2 (its Auth is not 1)");
    }
    std::string error;
    // ResolveOAuthEndpoints fills Endpoints from the options; when it fails, its message ends the
    // sign-in as a usage error.
    if (!ResolveOAuthEndpoints(account.Options, account.Endpoints, error))
        return Usage("account " + std::to_string(slot) + ": " + error);
    account.User = accounts.ReadString(account.Section, "User", "");
    account.Host = accounts.ReadString(account.Section, "Host", "");
    account.Port = accounts.ReadInteger(
        account.Section, "Port",
        MissingPortDefault(account.Options.Protocol, ReadSecurity(accounts, account.Section)));
    // Read from the main settings file, not Account.ini. If the key is absent the value is false,
    // so the token goes to Account.ini.
    account.Keyring = IniFile(MainFilePath(folders.Settings)).ReadBool(kConfigSection, "Keyring", false);
    // nullopt tells RunSignIn the account is fully loaded and the sign-in can go on.
    return std::nullopt;
}

// Both sign-in paths talk to the token endpoint with this configuration.
OAuthClientConfig ClientOf(const SignInAccount& account) {
    OAuthClientConfig client;
    client.token_url = account.Endpoints.TokenUrl;
    client.device_url = account.Endpoints.DeviceUrl;
    client.client_id = account.Options.OAuthClientId;
    client.client_secret = account.Options.OAuthClientSecret;
    return client;
}

// The time-out a test set, or `fallback`.
std::optional<std::chrono::seconds> TestTimeout() {
    const char* text = std::getenv(std::string(kSignInTimeoutVariable).c_str());
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    long seconds = std::strtol(text, &end, 10);
    // Only a whole decimal number from 1 to 86400 counts. Values such as "30s", "0" or "-5" give
    // nullopt, and the caller's default applies.
    if (*end != '\0' || seconds <= 0 || seconds > 24 * 3600) return std::nullopt;
    return std::chrono::seconds(seconds);
}

// The first executable "xdg-open" on PATH, or empty.
std::string FindOnPath(std::string_view name) {
    // PATH entries are tried in order; an empty entry is skipped rather than taken as the current
    // folder.
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        size_t colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        if (!folder.empty()) {
            std::string candidate = folder + "/" + std::string(name);
            struct stat info {};
            // Only a regular file the user may execute matches, so a folder with that name is
            // passed over.
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        // The last entry has no colon after it, so the loop ends once it has been checked.
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

// Starts `program url` without a shell, its standard streams on /dev/null;
// the child's id, or -1.
pid_t OpenInBrowser(const std::string& program, const std::string& url) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 0 reads from /dev/null and descriptors 1 and 2 write to it, so the opener's
    // output never mixes with the printed address.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The URL is a single argument with no shell to split it, so characters such as '&' reach the
    // opener unchanged.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t child = -1;
    // posix_spawn reports failure through its return value; child is reset to -1 so the caller
    // sees the failure.
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Stores the refresh token where the account's password would be. Empty on
// success, else why not (nothing is written then).
std::string StoreToken(const SignInAccount& account, const std::string& token, const char* programName) {
    // Both checks run before anything is written, so a rejected token leaves the stored one
    // untouched.
    if (token.size() > kMaxRefreshTokenBytes) return "the refresh token is longer than Moltbell can keep";
    for (char c : token)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return "the refresh token holds characters Moltbell cannot keep";
    if (!account.Keyring) {
        try {
            IniFile file(account.AccountFile, FileAccess::Private);
            WriteFileToken(file, account.Section, token);
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }
    // The keyring waits on Qt's event loop.
    DisableAbsentSessionBus();
    int argc = 1;
    char* argv[] = {const_cast<char*>(programName), nullptr};
    QCoreApplication app(argc, argv);
    TDesktopKeyring keyring;
    // The key comes from OAuthKeyringKey, the same function the widget uses, so a running widget
    // finds this entry.
    if (!keyring.Write(OAuthKeyringKey(account.User, account.Host, account.Port), token))
        return std::string(kKeyringUnavailableText);
    return {};
}

int Stored(const SignInAccount& account, const std::string& refreshToken, const char* programName) {
    // A token exchange can succeed without a refresh token; with nothing to keep, the sign-in
    // fails.
    if (refreshToken.empty()) return Fail("the provider sent no refresh token");
    if (std::string problem = StoreToken(account, refreshToken, programName); !problem.empty())
        return Fail("the token could not be stored: " + problem);
    std::cout << "Signed in: account " << account.Slot << "'s token is stored "
              << (account.Keyring ? "in the keyring" : "in Account.ini") << ".\n";
    // A running widget reads it again; the request names only the slot.
    std::optional<std::string> reply = AskRunningInstance("token " + std::to_string(account.Slot), 3000);
    if (reply && reply->starts_with("ok"))
        std::cout << "The running Moltbell uses it from its next check on.\n";
    std::cout << std::flush;
    return kExitOk;
}

std::string OutcomeReason(const TokenResult& result) {
    // A denial gets a fixed message. Otherwise the provider's message is used, or the outcome's
    // name when no message came, always passed through Printable.
    if (result.outcome == TokenOutcome::AccessDenied) return "access was denied";
    std::string reason = result.message.empty() ? TokenOutcomeName(result.outcome) : result.message;
    return Printable(reason);
}

int BrowserSignIn(const SignInAccount& account, const char* programName) {
    // The listener is bound first, because the redirect URI it gives goes into the address and the
    // exchange.
    RedirectListener listener;
    std::string error;
    if (!listener.Listen(error)) return Fail(error);
    const std::string redirectUri = listener.RedirectUri();
    // Only the challenge goes into the address; the verifier is kept here for the code exchange.
    const Pkce pkce = MakePkce();
    // A fresh value that the redirect must bring back unchanged.
    const std::string state = MakeOAuthState();
    FormFields query{{"response_type", "code"},
                     {"client_id", account.Options.OAuthClientId},
                     {"redirect_uri", redirectUri},
                     {"scope", account.Endpoints.Scope},
                     {"state", state},
                     {"code_challenge", pkce.challenge},
                     {"code_challenge_method", "S256"}};
    // Google gives a refresh token only for offline access, and again on a
    // second sign-in only when asked for consent.
    if (account.Options.Provider == OAuthProviderId::Google) {
        query.emplace_back("access_type", "offline");
        query.emplace_back("prompt", "consent");
    }
    const std::string url = UrlWithQuery(account.Endpoints.AuthUrl, query);
    std::cout << "Open this address in a browser to sign in to account " << account.Slot << ":\n"
              << url << "\n"
              << std::flush;
    pid_t opener = -1;
    // Without an opener, the address printed above is the only way in; the wait below runs in
    // either case.
    if (std::string xdgOpen = FindOnPath("xdg-open"); xdgOpen.empty())
        std::cerr << "moltbell: xdg-open was not found on PATH; open the address above in a browser.\n";
    else if ((opener = OpenInBrowser(xdgOpen, url)) < 0)
        std::cerr << "moltbell: xdg-open could not be started; open the address above in a browser.\n";

    // Counted from after the opener was started: five minutes, or the limit a test set.
    const auto deadline = Clock::now() + TestTimeout().value_or(kRedirectTimeout);
    std::optional<RedirectArrival> arrival = listener.WaitForRedirect(deadline);
    // Reaps the opener if it has already exited; WNOHANG keeps the sign-in from blocking on it.
    if (opener > 0) ::waitpid(opener, nullptr, WNOHANG);
    if (!arrival) return Fail("timed out waiting for the browser to come back");

    // Each path below answers the browser exactly once, with done true only when the token was
    // stored.
    auto answer = [&](bool done) { listener.Answer(*arrival, done); };
    const std::string* returnedState = FindField(arrival->query, "state");
    // The state is checked before error or code, so a redirect from some other request never
    // reaches the token endpoint.
    if (returnedState == nullptr || *returnedState != state) {
        answer(false);
        return Fail("state mismatch: the redirect does not belong to this sign-in");
    }
    if (const std::string* refusal = FindField(arrival->query, "error")) {
        answer(false);
        if (*refusal == "access_denied") return Fail("access was denied");
        return Fail("the provider refused: " + Printable(*refusal));
    }
    const std::string* code = FindField(arrival->query, "code");
    if (code == nullptr || code->empty()) {
        answer(false);
        return Fail("the redirect brought no authorization code");
    }
    // The PKCE verifier and the same redirect URI go with the code.
    TokenResult result = TokenClient().ExchangeCode(ClientOf(account), *code, pkce.verifier, redirectUri);
    if (!result.ok()) {
        answer(false);
        return Fail(OutcomeReason(result));
    }
    const int exit = Stored(account, result.answer.refresh_token, programName);
    // The browser hears of success only after the token is stored, so a storage failure shows
    // there too.
    answer(exit == kExitOk);
    return exit;
}

int DeviceSignIn(const SignInAccount& account, const char* programName) {
    if (account.Options.Provider == OAuthProviderId::Google)
        return Fail("Google does not allow mail access through the device sign-in; use 'moltbell --sign-in " +
                    std::to_string(account.Slot) + "' without --device");
    // A missing device address is a fault in the settings, not in the sign-in, so the exit is a
    // usage error.
    if (account.Endpoints.DeviceUrl.empty())
        return Usage("account " + std::to_string(account.Slot) +
                     " has no device authorization address (OAuthDeviceUrl)");
    const OAuthClientConfig client = ClientOf(account);
    TokenClient tokens;
    TokenResult codes = tokens.RequestDeviceCode(client, account.Endpoints.Scope);
    if (!codes.ok()) return Fail(OutcomeReason(codes));
    const TokenResponse& device = codes.answer;
    // An empty code or address would leave the user nothing to enter or poll with, so such an
    // answer fails.
    if (device.device_code.empty() || device.user_code.empty() || device.verification_uri.empty())
        return Fail("the provider's device answer lacks its code or address");
    std::cout << "To sign in to account " << account.Slot << ", visit\n  "
              << Printable(device.verification_uri) << "\nand enter the code\n  "
              << Printable(device.user_code) << "\n";
    if (!device.verification_uri_complete.empty())
        std::cout << "(or open " << Printable(device.verification_uri_complete) << ")\n";
    std::cout << "Waiting for the sign-in...\n" << std::flush;

    const std::optional<std::chrono::seconds> limit = TestTimeout();
    // Without a test limit, the wait is bounded at 24 hours.
    const auto deadline = Clock::now() + limit.value_or(std::chrono::hours(24));
    // WaitForDeviceToken waits only through this callback. Refusing a wait that would pass the
    // deadline ends the polling, which comes back as Cancelled.
    auto sleep = [deadline](std::chrono::milliseconds wait) {
        if (Clock::now() + wait > deadline) return false;
        std::this_thread::sleep_for(wait);
        return true;
    };
    TokenResult result = tokens.WaitForDeviceToken(client, device, sleep);
    if (result.outcome == TokenOutcome::Cancelled) return Fail("timed out waiting for the sign-in");
    if (result.outcome == TokenOutcome::ExpiredToken) return Fail("the code expired before the sign-in");
    if (!result.ok()) return Fail(OutcomeReason(result));
    return Stored(account, result.answer.refresh_token, programName);
}

}  // namespace

int RunSignIn(int slot, bool device, const char* programName) {
    SignInAccount account;
    // A loading problem has already printed its message; its exit code is returned as is.
    if (std::optional<int> exit = LoadAccount(slot, account)) return *exit;
    // An exception from either path, such as from the token client, ends as a sign-in failure with
    // a printable message.
    try {
        return device ? DeviceSignIn(account, programName) : BrowserSignIn(account, programName);
    } catch (const std::exception& error) {
        return Fail(Printable(error.what()));
    }
}

}  // namespace moltbell
