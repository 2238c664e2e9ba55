#!/usr/bin/env python3
"""`moltbell --sign-in N [--device]` of the real program against the
scripted token server (tests/support/token_script_server.py), the test
playing the browser: a fake `xdg-open` first on PATH records its argument,
the test reads the printed authorization URL, checks its query and requests
the redirect itself.

Cases: a sign-in stores a 2,000-character refresh token in Account.ini (and,
under a private session bus with a keyring daemon of its own, in the
keyring), the code exchange carrying the verifier of the URL's S256
challenge; denied, a state mismatch, a time-out and an answer without a
refresh token exit 4 and leave Account.ini as it was; usage errors exit 1;
the device grant honours slow_down; Google's device grant is refused without
a request; a running widget is told to take the token. Every output and file
of the tests is searched for the tokens, in clear and base64.

    test_sign_in.py <moltbell executable> <token_script_server.py>
"""
import base64
import hashlib
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

EXE = sys.argv[1]
TOKEN_SERVER = sys.argv[2]
failures = []
outputs = []  # every text the program wrote, for the token search

REFRESH_TOKEN = "1//rt-" + "".join("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."[i * 7 % 65]
                                  for i in range(1994))
ACCESS_TOKEN = "ya29.access-token-never-printed-4711"
DEVICE_REFRESH = "device-refresh-token-" + "q" * 60
SECRET = "client-secret-xyz"
SECRETS = [REFRESH_TOKEN, ACCESS_TOKEN, DEVICE_REFRESH, "device-code-0815"]


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def decode_stored(stored):
    """The password's stored form (settings/password_scramble.cpp), read."""
    alphabet = "GHIJKLMNPQRSTUVW"
    digits = "".join("0123456789ABCDEF"[alphabet.index(c)] if c in alphabet else c for c in stored)
    if len(digits) % 3:
        return None
    filled = "".join(chr(((int(digits[i + 1], 16) << 4) | int(digits[i + 2], 16)) ^ int(digits[i], 16))
                     for i in range(0, len(digits), 3))
    pad = int(filled[0])
    return filled[1:len(filled) - pad] if pad else filled[1:]


def read_ini(path):
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith("["):
                current = sections.setdefault(line.strip("[]").lower(), {})
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                current[key.strip().lower()] = value.strip()
    return sections


def file_token(path, section):
    keys = read_ini(path).get(section.lower(), {})
    stored = keys.get("token", "")
    n = 1
    while keys.get("token%d" % n):
        stored += keys["token%d" % n]
        n += 1
    return decode_stored(stored) if stored else ""


class TokenServer:
    def __init__(self, work, routes):
        self.script = os.path.join(work, "script-%d.json" % time.monotonic_ns())
        self.record = self.script + ".record"
        with open(self.script, "w", encoding="utf-8") as f:
            json.dump({"routes": routes}, f)
        self.process = subprocess.Popen([sys.executable, TOKEN_SERVER, self.script, self.record],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())
        self.url = "http://127.0.0.1:%d" % self.port

    def requests(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def stop(self):
        self.process.terminate()
        self.process.wait()


def json_answer(body, status=200):
    return {"status": status, "body": json.dumps(body)}


TOKEN_OK = json_answer({"access_token": ACCESS_TOKEN, "refresh_token": REFRESH_TOKEN, "expires_in": 3599,
                        "token_type": "Bearer", "scope": "mail offline_access"})


class Setup:
    """A portable program folder, its Account.ini pointing at `server`."""

    def __init__(self, work):
        self.work = work
        self.program = os.path.join(work, "program")
        os.mkdir(self.program)
        shutil.copy(EXE, self.program)
        shutil.copytree(os.path.join(os.path.dirname(EXE), "Default"), os.path.join(self.program, "Default"))
        self.exe = os.path.join(self.program, "moltbell")
        self.accounts = os.path.join(self.program, "Account.ini")
        self.runtime = os.path.join(work, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.bin = os.path.join(work, "bin")
        os.mkdir(self.bin)
        self.opened = os.path.join(work, "xdg-open.log")
        with open(os.path.join(self.bin, "xdg-open"), "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$#\" \"$@\" >> '%s'\n" % self.opened)
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)
        self.env = {"PATH": self.bin + ":/usr/bin:/bin", "HOME": work, "XDG_RUNTIME_DIR": self.runtime,
                    "LANG": "C.UTF-8"}
        for name in ("DBUS_SESSION_BUS_ADDRESS",):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def write_accounts(self, server_url, keyring=False, host="mail.example", port=995):
        base = server_url or "http://127.0.0.1:9"
        with open(self.accounts, "w", encoding="utf-8") as f:
            f.write("[Account0]\nCheck=1\nHost=%s\nUser=ann\nPass=\nPort=%d\nSecurity=2\nAuth=1\n"
                    "OAuthProvider=custom\nOAuthClientId=client-1\nOAuthClientSecret=%s\n"
                    "OAuthAuthUrl=%s/authorize?tenant=x\nOAuthTokenUrl=%s/token\nOAuthDeviceUrl=%s/device\n"
                    "OAuthScope=mail offline_access\n" % (host, port, SECRET, base, base, base))
            f.write("[Account1]\nCheck=1\nHost=imap.gmail.com\nUser=ann@gmail.com\nPort=993\nSecurity=2\n"
                    "Protocol=1\nAuth=1\nOAuthProvider=google\nOAuthClientId=goog.apps.googleusercontent.com\n")
            f.write("[Account2]\nCheck=1\nHost=mail.example\nUser=bob\nPass=\nPort=110\n")
            f.write("[Account3]\nCheck=1\nHost=mail.example\nUser=cy\nAuth=1\nOAuthProvider=custom\n"
                    "OAuthClientId=c\nOAuthAuthUrl=http://auth.example/a\nOAuthTokenUrl=http://auth.example/t\n"
                    "OAuthScope=mail\n")
            f.write("[Account4]\nCheck=1\nHost=mail.example\nUser=dee\nAuth=1\nOAuthProvider=yahoo\n"
                    "OAuthClientId=c\n")
            f.write("[Account5]\nCheck=1\nHost=mail.example\nUser=eve\nAuth=1\nOAuthProvider=custom\n"
                    "OAuthClientId=c\nOAuthAuthUrl=%s/authorize\nOAuthTokenUrl=%s/token\nOAuthScope=mail\n"
                    % (base, base))
        os.chmod(self.accounts, 0o600)
        with open(os.path.join(self.program, "Moltbell.ini"), "w", encoding="utf-8") as f:
            f.write("[Config]\nKeyring=%d\nAutoUpdate=0\n" % (1 if keyring else 0))
        if os.path.exists(self.opened):
            os.remove(self.opened)

    def accounts_bytes(self):
        with open(self.accounts, "rb") as f:
            return f.read()

    def start(self, args, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.Popen([self.exe] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def run(self, args, extra_env=None, timeout=60):
        process = self.start(args, extra_env)
        out, err = process.communicate(timeout=timeout)
        outputs.extend([out, err])
        return process.returncode, out, err


def read_url(process):
    """The authorization URL the command prints (the line after its
    invitation), or None."""
    for _ in range(5):
        line = process.stdout.readline()
        outputs.append(line)
        if line.startswith("http"):
            return line.strip()
    return None


def finish(process, timeout=30):
    out, err = process.communicate(timeout=timeout)
    outputs.extend([out, err])
    return process.returncode, out, err


def browse(url):
    """The browser's visit of the redirect: the status and the page."""
    try:
        with urllib.request.urlopen(url, timeout=30) as answer:
            page = answer.read().decode()
            outputs.append(page)
            return answer.status, page
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def browser_sign_in(setup, server, slot="0", extra_env=None):
    """Runs `--sign-in slot`, checks the URL and plays the browser with the
    right state. Gives (exit code, stdout, stderr, query of the URL)."""
    process = setup.start(["--sign-in", slot], extra_env)
    url = read_url(process)
    check(url is not None, "the authorization URL is printed")
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query) if url else {}
    redirect = query.get("redirect_uri", [""])[0]
    status, page = browse(redirect + "?" + urllib.parse.urlencode({"code": "auth-code-1",
                                                                   "state": query.get("state", [""])[0]}))
    code, out, err = finish(process)
    return code, out, err, query, url, status, page


def check_browser_success(setup, keyring=False):
    server = TokenServer(setup.work, {"/token": [TOKEN_OK]})
    try:
        setup.write_accounts(server.url, keyring=keyring)
        before = read_ini(setup.accounts)
        code, out, err, query, url, status, page = browser_sign_in(setup, server)
        what = "keyring" if keyring else "file"
        check(code == 0, "%s: sign-in exits 0: %d %r" % (what, code, err))
        check(status == 200 and "Sign-in done" in page, "%s: the browser is told it is done" % what)
        # The authorization URL.
        parts = urllib.parse.urlsplit(url)
        check("%s://%s%s" % (parts.scheme, parts.netloc, parts.path) == server.url + "/authorize",
              "the provider's authorization endpoint: " + url)
        single = {k: v[0] for k, v in query.items()}
        check(all(len(v) == 1 for v in query.values()), "each parameter once")
        check(single.get("tenant") == "x", "the endpoint's own query is kept")
        check(single.get("response_type") == "code", "response_type=code")
        check(single.get("client_id") == "client-1", "client_id")
        check(single.get("scope") == "mail offline_access", "the scope exactly as written")
        check(re.fullmatch(r"http://127\.0\.0\.1:\d+/", single.get("redirect_uri", "")) is not None,
              "redirect_uri on 127.0.0.1: %r" % single.get("redirect_uri"))
        check(single.get("code_challenge_method") == "S256", "S256")
        check(re.fullmatch(r"[A-Za-z0-9_-]{43}", single.get("code_challenge", "")) is not None, "a challenge")
        check(len(single.get("state", "")) >= 16, "a random state")
        check("access_type" not in single and "prompt" not in single, "nothing Google's added for custom")
        check(SECRET not in url, "the client secret is not in the URL")
        # xdg-open got the same URL as its only argument.
        with open(setup.opened, encoding="utf-8") as f:
            opened = f.read().splitlines()
        check(opened == ["1", url], "xdg-open gets the URL as its only argument: %r" % opened)
        # The code exchange: the verifier of the challenge.
        requests = server.requests()
        check(len(requests) == 1, "one token request: %d" % len(requests))
        if requests:
            form = {k: v[0] for k, v in urllib.parse.parse_qs(requests[0]["body"]).items()}
            check(requests[0]["path"] == "/token" and form.get("grant_type") == "authorization_code",
                  "an authorization_code grant")
            check(form.get("code") == "auth-code-1", "the code of the redirect")
            check(form.get("redirect_uri") == single.get("redirect_uri"), "the same redirect_uri")
            verifier = form.get("code_verifier", "")
            challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
            check(challenge == single.get("code_challenge"), "the verifier matches the S256 challenge")
        after = read_ini(setup.accounts)
        if keyring:
            stored = subprocess.run(["secret-tool", "lookup", "server", "Moltbell", "user",
                                     "oauth:ann@mail.example:995"], capture_output=True, text=True).stdout
            check(stored == REFRESH_TOKEN, "the keyring holds the refresh token")
            check(after == before, "keyring mode leaves Account.ini alone")
        else:
            check(file_token(setup.accounts, "Account0") == REFRESH_TOKEN,
                  "Account.ini holds the 2,000-character refresh token in its stored form")
            for section, keys in before.items():
                check(after.get(section) == keys or section == "account0", "other accounts untouched")
            check({k: v for k, v in after["account0"].items() if not k.startswith("token")} == before["account0"],
                  "the account's other keys untouched")
    finally:
        server.stop()


def check_browser_failures(setup):
    # (what, the browser's redirect query given the right state, the token
    # route, the exit's reason, token requests expected)
    cases = [
        ("denied", lambda state: {"error": "access_denied", "state": state}, [TOKEN_OK], "denied", 0),
        ("state mismatch", lambda state: {"code": "auth-code-1", "state": state + "x"}, [TOKEN_OK],
         "state mismatch", 0),
        ("no state", lambda state: {"code": "auth-code-1"}, [TOKEN_OK], "state mismatch", 0),
        ("no refresh token", lambda state: {"code": "auth-code-1", "state": state},
         [json_answer({"access_token": ACCESS_TOKEN, "expires_in": 3600, "token_type": "Bearer"})],
         "no refresh token", 1),
        ("code refused", lambda state: {"code": "auth-code-1", "state": state},
         [json_answer({"error": "invalid_grant"}, 400)], "", 1),
    ]
    for what, redirect, token_route, reason, token_requests in cases:
        server = TokenServer(setup.work, {"/token": token_route})
        try:
            setup.write_accounts(server.url)
            before = setup.accounts_bytes()
            process = setup.start(["--sign-in", "0"])
            url = read_url(process)
            query = {k: v[0] for k, v in urllib.parse.parse_qs(urllib.parse.urlsplit(url or "").query).items()}
            status, page = browse(query.get("redirect_uri", "") + "?" +
                                  urllib.parse.urlencode(redirect(query.get("state", ""))))
            code, out, err = finish(process)
            check(code == 4, "%s: exits 4: %d" % (what, code))
            check(reason in err, "%s: stderr gives the reason: %r" % (what, err))
            check("Sign-in failed" in page, "%s: the browser is told it failed" % what)
            check(setup.accounts_bytes() == before, "%s: Account.ini untouched" % what)
            check(len(server.requests()) == token_requests, "%s: %d token requests" % (what, token_requests))
        finally:
            server.stop()

    # Nobody comes back: the (shortened) time-out.
    setup.write_accounts(None)
    before = setup.accounts_bytes()
    start = time.monotonic()
    code, out, err = setup.run(["--sign-in", "0"], {"MOLTBELL_SIGN_IN_TIMEOUT": "2"})
    check(code == 4 and "timed out" in err, "time-out: exits 4: %d %r" % (code, err))
    check(1.5 < time.monotonic() - start < 15, "time-out: after the time set")
    check(setup.accounts_bytes() == before, "time-out: Account.ini untouched")

    # Without xdg-open the URL is still printed and the wait goes on.
    env = {"PATH": "/nonexistent", "MOLTBELL_SIGN_IN_TIMEOUT": "2"}
    code, out, err = setup.run(["--sign-in", "0"], env)
    check(code == 4 and "xdg-open" in err and "http://127.0.0.1:9/authorize" in out,
          "no xdg-open: said on stderr, the URL printed, then the wait: %d %r" % (code, err))


def check_google(setup):
    setup.write_accounts(None)
    before = setup.accounts_bytes()
    # The browser sign-in asks Google for offline access and consent; the
    # user says no.
    process = setup.start(["--sign-in", "1"])
    url = read_url(process) or ""
    parts = urllib.parse.urlsplit(url)
    query = {k: v[0] for k, v in urllib.parse.parse_qs(parts.query).items()}
    check(parts.scheme == "https" and parts.netloc == "accounts.google.com", "Google's endpoint: " + url)
    check(query.get("access_type") == "offline" and query.get("prompt") == "consent",
          "Google: access_type=offline and prompt=consent")
    check(query.get("scope") == "https://mail.google.com/", "Google's mail scope")
    browse(query.get("redirect_uri", "") + "?" + urllib.parse.urlencode({"error": "access_denied",
                                                                        "state": query.get("state", "")}))
    code, out, err = finish(process)
    check(code == 4 and "denied" in err, "Google denied: exits 4: %d %r" % (code, err))

    # The device grant is refused before any request: a proxy that would see
    # any request made over it stays unasked.
    proxy = socket.socket()
    proxy.bind(("127.0.0.1", 0))
    proxy.listen(4)
    proxy.setblocking(False)
    proxy_url = "http://127.0.0.1:%d" % proxy.getsockname()[1]
    code, out, err = setup.run(["--sign-in", "1", "--device"],
                               {"https_proxy": proxy_url, "HTTPS_PROXY": proxy_url, "http_proxy": proxy_url})
    check(code == 4 and "Google" in err, "Google device grant: exits 4 saying why: %d %r" % (code, err))
    try:
        proxy.accept()
        check(False, "Google device grant: no request made")
    except BlockingIOError:
        pass
    proxy.close()
    check(setup.accounts_bytes() == before, "Google: Account.ini untouched")


def check_usage(setup):
    setup.write_accounts(None)
    before = setup.accounts_bytes()
    for args, pattern in [
        (["--sign-in"], "account number"),
        (["--sign-in", "8"], "account number"),
        (["--sign-in", "-1"], "account number"),
        (["--sign-in", "x"], "account number"),
        (["--sign-in", "--device"], "account number"),
        (["--device"], "--device"),
        (["--device", "--status"], "--device"),
        (["--sign-in", "0", "--check"], "cannot be combined"),
        (["--sign-in", "0", "--sign-in", "1"], "cannot be combined"),
        (["--sign-in", "2"], "OAuth2"),
        (["--sign-in", "3"], "account 3"),
        (["--sign-in", "4"], "Unknown sign-in provider"),
        (["--sign-in", "5", "--device"], "OAuthDeviceUrl"),
        (["--sign-in", "6"], "OAuth2"),
    ]:
        code, out, err = setup.run(args)
        check(code == 1, "%r: exits 1: %d %r" % (args, code, err))
        check(re.search(re.escape(pattern), err) is not None, "%r: says why: %r" % (args, err))
        check(out == "", "%r: nothing on stdout: %r" % (args, out))
    check(setup.accounts_bytes() == before, "usage errors: Account.ini untouched")
    code, out, err = setup.run(["--help"])
    check(code == 0 and "--sign-in N" in out and "--device" in out and "4 sign-in failed" in out,
          "--help tells of --sign-in and exit 4")


def check_device(setup):
    server = TokenServer(setup.work, {
        "/device": [json_answer({"device_code": "device-code-0815", "user_code": "WDJB-MJHT",
                                 "verification_uri": "https://login.example/device", "expires_in": 600,
                                 "interval": 1})],
        "/token": [json_answer({"error": "slow_down"}, 400),
                   json_answer({"access_token": ACCESS_TOKEN, "refresh_token": DEVICE_REFRESH,
                                "expires_in": 3600, "token_type": "Bearer"})],
    })
    try:
        setup.write_accounts(server.url)
        start = time.monotonic()
        code, out, err = setup.run(["--sign-in", "0", "--device"], timeout=60)
        elapsed = time.monotonic() - start
        check(code == 0, "device: exits 0: %d %r" % (code, err))
        check("https://login.example/device" in out and "WDJB-MJHT" in out, "device: address and code shown")
        requests = server.requests()
        check([r["path"] for r in requests] == ["/device", "/token", "/token"], "device: one code, two polls")
        if len(requests) == 3:
            device_form = urllib.parse.parse_qs(requests[0]["body"])
            check(device_form.get("client_id") == ["client-1"] and device_form.get("scope") == ["mail offline_access"],
                  "device: client id and scope")
            poll = urllib.parse.parse_qs(requests[2]["body"])
            check(poll.get("grant_type") == ["urn:ietf:params:oauth:grant-type:device_code"] and
                  poll.get("device_code") == ["device-code-0815"], "device: the polls name the device code")
        # First poll after 1 s, the next 5 s later still after slow_down.
        check(elapsed >= 6.5, "device: slow_down makes the polls 5 s further apart (%.1f s)" % elapsed)
        check(file_token(setup.accounts, "Account0") == DEVICE_REFRESH, "device: the token is stored")
        check(not os.path.exists(setup.opened), "device: no browser opened")
    finally:
        server.stop()


def check_running_widget(setup):
    server = TokenServer(setup.work, {"/token": [TOKEN_OK]})
    # The mailbox is a closed port on this machine: a check gets its access
    # token first, then fails to connect.
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    closed_port = closed.getsockname()[1]
    closed.close()
    setup.write_accounts(server.url, host="127.0.0.1", port=closed_port)
    instance = subprocess.Popen([setup.exe], env=dict(setup.env, QT_QPA_PLATFORM="offscreen"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        end = time.time() + 30
        while time.time() < end and setup.run(["--status"])[0] != 0:
            time.sleep(0.2)
        code, out, err, *_ = browser_sign_in(setup, server)
        check(code == 0, "with a widget: exits 0: %d %r" % (code, err))
        check("The running Moltbell uses it" in out, "the running widget took the token: %r" % out)
        check(file_token(setup.accounts, "Account0") == REFRESH_TOKEN, "with a widget: stored")
        time.sleep(0.5)
        check(instance.poll() is None and setup.run(["--status"])[0] == 0, "the widget runs on")
        # Its next check renews the access token with the new refresh token.
        check(setup.run(["--check"])[0] == 0, "--check reaches the widget")

        def renewed():
            for request in server.requests():
                form = urllib.parse.parse_qs(request["body"])
                if form.get("grant_type") == ["refresh_token"]:
                    return form.get("refresh_token") == [REFRESH_TOKEN]
            return None
        end = time.time() + 30
        while renewed() is None and time.time() < end:
            time.sleep(0.2)
        check(renewed() is True, "the widget's next check renews with the new refresh token")
        # The channel takes no other slot and no token text.
        for request in (b"token 8\n", b"token " + REFRESH_TOKEN[:20].encode() + b"\n"):
            with socket.socket(socket.AF_UNIX) as client:
                client.connect(os.path.join(setup.runtime, "moltbell.sock"))
                client.sendall(request)
                client.settimeout(5)
                check(client.recv(100).startswith(b"unknown"), "%r refused" % request[:8])
    finally:
        instance.terminate()
        out, err = instance.communicate(timeout=30)
        outputs.extend([out, err])
        server.stop()


def search_for_tokens(setup):
    needles = []
    for secret in SECRETS:
        raw = secret.encode()
        needles += [raw, base64.b64encode(raw), base64.urlsafe_b64encode(raw)]
        # base64 of the token at any offset: the three alignments, inner part.
        for shift in range(3):
            needles.append(base64.b64encode(raw[shift:])[4:60])
    # The search finds what it looks for: the token server's script holds
    # the tokens it hands out.
    with open(os.path.join(setup.work, sorted(n for n in os.listdir(setup.work) if n.startswith("script-"))[0]),
              "rb") as f:
        script = f.read()
    check(REFRESH_TOKEN.encode() in script and any(n in script for n in needles[:3]), "the search works")
    texts = [("output", t.encode()) for t in outputs if t]
    for folder, _, files in os.walk(setup.work):
        for name in files:
            path = os.path.join(folder, name)
            if name == "moltbell" or "Default" in path or name.startswith("script-"):
                continue  # the program, its skin; the token server's script and record
            if not stat.S_ISREG(os.lstat(path).st_mode):
                continue  # the keyring daemon's sockets
            with open(path, "rb") as f:
                texts.append((path, f.read()))
    for where, text in texts:
        for needle in needles:
            check(needle not in text, "a token in %s" % where)


def start_keyring(work):
    """A gnome-keyring-daemon of this test on the private bus, unlocked."""
    home = os.path.join(work, "keyring-home")
    for sub in ("data", "config", "run"):
        os.makedirs(os.path.join(home, sub), mode=0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=os.path.join(home, "run"))
    env.pop("DISPLAY", None)
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"],
                              env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    daemon.stdin.write(b"test-password")
    daemon.stdin.close()
    end = time.time() + 20
    while time.time() < end:
        probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                               capture_output=True, text=True)
        if "true" in probe.stdout:
            return daemon
        time.sleep(0.1)
    daemon.terminate()
    return None


def main():
    work = tempfile.mkdtemp(prefix="moltbell-signin-")
    setup = Setup(work)
    keyring = None
    try:
        check_usage(setup)
        check_browser_success(setup)
        check_browser_failures(setup)
        check_google(setup)
        check_device(setup)
        check_running_widget(setup)
        if os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            keyring = start_keyring(work)
            check(keyring is not None, "the test's keyring daemon comes up")
            if keyring:
                check_browser_success(setup, keyring=True)
        else:
            print("note: no private session bus; the keyring case did not run", flush=True)
        search_for_tokens(setup)
    finally:
        if keyring:
            keyring.terminate()
            keyring.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all sign-in checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
