#!/usr/bin/env python3
"""The command line of the real program: every form with its exit code, the
instance channel (second start, --check, --status, --status --json) against
a running instance on the offscreen platform, and the JSON of a real check
of a loopback POP3 mailbox, read with Python's json. The channel serves
while idle, slow or oversized clients hang on; without XDG_RUNTIME_DIR it
lives in the user's cache folder, whatever another user put in /tmp; a
socket path longer than the system takes is named, not silently dropped.

    test_command_line.py <moltbell executable>
"""
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

EXE = sys.argv[1]
failures = []

# One mailbox of three messages: an encoded-word subject with a display-name
# sender, a bare address with a plain subject, and a sender and a subject in
# encoded words whose text Shift_JIS cannot hold (Latin-1 accents, an emoji),
# which the status must give as a mail reader shows them.
MESSAGES = [
    b"From: =?UTF-8?B?5bGx55Sw?= <yamada@example.com>\r\n"
    b"Subject: =?UTF-8?B?5Lya6K2w44Gu5LqI5a6a?= \"today\"\r\n\r\nbody\r\n",
    b"From: ann@example.com\r\nSubject: Lunch\\tomorrow\r\n\r\nbody\r\n",
    b"From: =?ISO-8859-1?Q?Zo=EB?= <zoe@example.com>\r\n"
    b"Subject: =?ISO-8859-1?Q?Caf=E9_cr=E8me?= =?UTF-8?B?IPCfjbc=?=\r\n\r\nbody\r\n",
]


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


class Pop3Server(threading.Thread):
    """A loopback POP3 server that answers the commands of a header check."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]

    def run(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn, conn.makefile("rb") as lines:
                conn.sendall(b"+OK ready\r\n")
                for line in lines:
                    word = line.split()[0].upper() if line.split() else b""
                    arg = line.split()[1] if len(line.split()) > 1 else b""
                    if word in (b"USER", b"PASS"):
                        conn.sendall(b"+OK\r\n")
                    elif word == b"STAT":
                        conn.sendall(b"+OK %d %d\r\n" % (len(MESSAGES), sum(map(len, MESSAGES))))
                    elif word == b"LIST" and not arg:
                        listing = b"".join(b"%d %d\r\n" % (n + 1, len(m)) for n, m in enumerate(MESSAGES))
                        conn.sendall(b"+OK\r\n" + listing + b".\r\n")
                    elif word == b"LIST":
                        conn.sendall(b"+OK %s %d\r\n" % (arg, len(MESSAGES[int(arg) - 1])))
                    elif word == b"TOP":
                        conn.sendall(b"+OK\r\n" + MESSAGES[int(arg) - 1].split(b"\r\n\r\n")[0] + b"\r\n\r\n.\r\n")
                    elif word == b"QUIT":
                        conn.sendall(b"+OK bye\r\n")
                        break
                    else:
                        conn.sendall(b"-ERR unknown\r\n")


def run(args, env, timeout=30):
    return subprocess.run([EXE] + args, env=env, capture_output=True, text=True, timeout=timeout)


def wait_for(predicate, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return False


# The instance's limits on its connections (desktop/instance_server.h).
CONNECTION_SECONDS = 3
MAX_CONNECTIONS = 32


def connect(path):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # Blocking: a full backlog makes the connect wait for the instance to
    # take the connection rather than fail.
    client.connect(path)
    client.settimeout(20)
    return client


def ask_raw(path, data):
    """What the instance sends back for `data`, read until it closes (or
    resets the connection, as closing with unread bytes does)."""
    with connect(path) as client:
        reply = b""
        try:
            client.sendall(data)
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    return reply
                reply += chunk
        except ConnectionResetError:
            return reply


def closed_by_peer(client, seconds):
    """True when the instance closes `client` within `seconds`, sending nothing."""
    client.settimeout(seconds)
    try:
        return client.recv(1) == b""
    except (socket.timeout, ConnectionResetError):
        return False


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def check_channel_under_load(sock, base, pid):
    """Idle, slow and oversized clients neither stall the instance nor use up its descriptors."""
    idle = [connect(sock) for _ in range(10)]
    try:
        r = run(["--status"], base)
        check(r.returncode == 0 and r.stdout == "No check yet.\n",
              "--status with ten idle clients: exit %d %r %r" % (r.returncode, r.stdout, r.stderr))
        # A request line that comes in pieces is read as it comes.
        with connect(sock) as slow:
            slow.sendall(b"sta")
            time.sleep(0.5)
            slow.sendall(b"tus\n")
            reply = b""
            while True:
                chunk = slow.recv(4096)
                if not chunk:
                    break
                reply += chunk
            check(reply == b"No check yet.\n", "a request line in two pieces: %r" % reply)
        # A line longer than any request is not waited for.
        check(ask_raw(sock, b"s" * 4096) == b"", "an oversized request line gets no reply")
        # An idle client is dropped after a few seconds.
        check(closed_by_peer(idle[0], CONNECTION_SECONDS + 10), "an idle client is dropped")
    finally:
        for client in idle:
            client.close()

    before = open_fds(pid)
    flood = []
    try:
        for _ in range(4 * MAX_CONNECTIONS):
            flood.append(connect(sock))
        r = run(["--status", "--json"], base)
        check(r.returncode == 0 and json.loads(r.stdout or "null") is not None,
              "--status --json with %d idle clients: exit %d %r" % (len(flood), r.returncode, r.stderr))
        during = open_fds(pid)
        check(during - before <= MAX_CONNECTIONS + 2,
              "open descriptors with %d idle clients: %d, %d before" % (len(flood), during, before))
    finally:
        for client in flood:
            client.close()


def start_instance(env):
    instance = subprocess.Popen([EXE], env=dict(env, QT_QPA_PLATFORM="offscreen"), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
    return instance


def stop_instance(instance, what):
    """Ends the instance with SIGTERM; gives what it wrote on stderr."""
    instance.terminate()
    try:
        _, err = instance.communicate(timeout=20)
        check(instance.returncode == 0, "%s ends cleanly on SIGTERM: %d" % (what, instance.returncode))
        return err
    except subprocess.TimeoutExpired:
        instance.kill()
        instance.communicate()
        check(False, "%s ends on SIGTERM" % what)
        return ""


def check_runtime_fallbacks(work):
    """No XDG_RUNTIME_DIR: the private folder in the cache folder; a path too long for a socket is named."""
    home = os.path.join(work, "home-fallback")
    tmp = os.path.join(work, "tmp")
    os.mkdir(home)
    os.mkdir(tmp)
    # Another user's name in the shared temporary folder, where the private
    # folder once was: it must take nothing away.
    with open(os.path.join(tmp, "moltbell-%d" % os.getuid()), "w") as planted:
        planted.write("")
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "TMPDIR": tmp, "LANG": "C.UTF-8"}
    host = re.sub(r"[^A-Za-z0-9._-]", "_", socket.gethostname())
    folder = os.path.join(home, ".cache", "moltbell", "run-" + host)
    instance = start_instance(env)
    try:
        check(wait_for(lambda: run(["--status"], env).returncode == 0), "no XDG_RUNTIME_DIR: --status answers")
        check(all(os.path.exists(os.path.join(folder, name)) for name in ("moltbell.sock", "Moltbell")),
              "the socket and the lock are in %s: %r" % (folder, os.listdir(folder) if os.path.isdir(folder) else None))
        check(os.path.isdir(folder) and stat.S_IMODE(os.stat(folder).st_mode) == 0o700, "the private folder is 0700")
    finally:
        stop_instance(instance, "the instance without XDG_RUNTIME_DIR")

    # 107 bytes of path is all a Unix socket takes.
    deep = os.path.join(work, "r" * max(1, 120 - len(work)))
    os.mkdir(deep, 0o700)
    sock = os.path.join(deep, "moltbell.sock")
    env = dict(env, XDG_RUNTIME_DIR=deep)
    for args in (["--status"], ["--check"]):
        r = run(args, env)
        check(r.returncode == 3 and "too long" in r.stderr and sock in r.stderr,
              "%s with a socket path of %d bytes: exit %d %r" % (args, len(sock), r.returncode, r.stderr))
    instance = start_instance(env)
    try:
        check(wait_for(lambda: os.path.exists(os.path.join(deep, "Moltbell"))), "the long-path instance starts")
        r = run([], dict(env, QT_QPA_PLATFORM="offscreen"))
        check(r.returncode == 0 and "already running" in r.stderr, "the lock holds without the socket: %r" % r.stderr)
        check(instance.poll() is None, "the long-path instance still runs")
    finally:
        err = stop_instance(instance, "the long-path instance")
    check(err.count("too long") == 1 and sock in err and not os.path.exists(sock),
          "the instance says once that it runs without the socket: %r" % err)


class SilentServer(threading.Thread):
    """Accepts connections and never answers; counts them."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.accepted = []

    def run(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.accepted.append(client)


def check_exit_during_a_check(work):
    """--check during a check starts nothing more; SIGTERM during a check ends the program at once."""
    program = os.path.join(work, "program-silent")
    os.mkdir(program)
    shutil.copy(EXE, program)
    shutil.copytree(os.path.join(os.path.dirname(EXE), "Default"), os.path.join(program, "Default"))
    runtime = os.path.join(work, "runtime-silent")
    os.mkdir(runtime, 0o700)
    silent = SilentServer()
    silent.start()
    with open(os.path.join(program, "Account.ini"), "w", encoding="utf-8") as f:
        f.write("[Account0]\nCheck=1\nHost=127.0.0.1\nUser=ann\nPass=\nPort=%d\n" % silent.port)
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8"}
    exe = os.path.join(program, "moltbell")
    instance = subprocess.Popen([exe], env=dict(env, QT_QPA_PLATFORM="offscreen"), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    try:
        check(wait_for(lambda: subprocess.run([exe, "--status"], env=env, capture_output=True).returncode == 0),
              "the instance on a silent server answers --status")
        r = subprocess.run([exe, "--check"], env=env, capture_output=True, text=True, timeout=30)
        check(r.returncode == 0, "--check: exit %d %r" % (r.returncode, r.stderr))
        check(wait_for(lambda: len(silent.accepted) == 1), "the check connects to the silent server")
        r = subprocess.run([exe, "--check"], env=env, capture_output=True, text=True, timeout=30)
        check(r.returncode == 0, "--check during a check: exit %d %r" % (r.returncode, r.stderr))
        time.sleep(0.5)
        check(len(silent.accepted) == 1, "--check during a check starts nothing more: %d connections"
              % len(silent.accepted))
        started = time.monotonic()
        instance.terminate()
        try:
            code = instance.wait(timeout=20)
            took = time.monotonic() - started
            check(code == 0, "SIGTERM during a check: exit %d" % code)
            # The goal is a second; the bound here is generous for a loaded machine.
            check(took < 5, "SIGTERM during a check ends the program promptly: %.2f s" % took)
        except subprocess.TimeoutExpired:
            instance.kill()
            instance.wait()
            check(False, "SIGTERM during a check ends the program")
    finally:
        if instance.poll() is None:
            instance.kill()
            instance.wait()
        silent.listener.close()
        for client in silent.accepted:
            client.close()


def main():
    global EXE
    work = tempfile.mkdtemp(prefix="moltbell-cli-")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    program = os.path.join(work, "program")
    os.mkdir(program)
    shutil.copy(EXE, program)
    shutil.copytree(os.path.join(os.path.dirname(EXE), "Default"), os.path.join(program, "Default"))
    exe = os.path.join(program, "moltbell")
    EXE = exe
    server = Pop3Server()
    server.start()
    with open(os.path.join(program, "Account.ini"), "w", encoding="utf-8") as f:
        f.write("[Account0]\nCheck=1\nHost=127.0.0.1\nUser=ann\nPass=\nPort=%d\n" % server.port)
        # A user name that would command the terminal.
        f.write("[Account1]\nCheck=1\nHost=127.0.0.1\nUser=bob\x1b[2J\u202e\x9b\nPass=\nPort=1\n")
    base = {"PATH": "/usr/bin:/bin", "HOME": work, "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8"}
    offscreen = dict(base, QT_QPA_PLATFORM="offscreen")
    instance = None
    try:
        # Forms that need no instance and no display.
        for args, code, stream, pattern in [
            (["--help"], 0, "stdout", r"Usage: moltbell"),
            (["-h"], 0, "stdout", r"--status --json"),
            (["--version"], 0, "stdout", r"^moltbell \d+\.\d+\.\d+\n$"),
            (["--bogus"], 1, "stderr", r"unknown option '--bogus'"),
            (["--json"], 1, "stderr", r"--json' goes with '--status"),
            (["--check", "--status"], 1, "stderr", r"cannot be combined"),
            (["extra"], 1, "stderr", r"unexpected argument"),
            (["--check"], 3, "stderr", r"not running"),
            (["--status"], 3, "stderr", r"not running"),
            (["--status", "--json"], 3, "stderr", r"not running"),
            # A reader of the JSON gets JSON without a widget too; the text
            # form writes nothing on stdout.
            (["--status", "--json"], 3, "stdout", r'^\{"running": false\}\n$'),
            (["--status"], 3, "stdout", r"^$"),
            # Qt's own options are Qt's, and the commands need no display.
            (["-platform", "offscreen", "--status"], 3, "stderr", r"not running"),
            (["--check", "-style=fusion", "-display", ":5", "-reverse"], 3, "stderr", r"not running"),
            (["-geometry", "80x80+0+0", "--version"], 0, "stdout", r"^moltbell \d+\.\d+\.\d+\n$"),
            (["-platform=offscreen"], 1, "stderr", r"unknown option '-platform=offscreen'"),
            (["--status", "-platform"], 1, "stderr", r"'-platform' needs a value"),
            # The X server that "-display" names is the one that must answer.
            (["-display", ":97"], 2, "stderr", r"^moltbell: no display"),
            ([], 2, "stderr", r"^moltbell: no display[^\n]*\n$"),
        ]:
            r = run(args, base)
            text = getattr(r, stream)
            check(r.returncode == code and re.search(pattern, text),
                  "%s: exit %d (want %d), %s %r" % (args, r.returncode, code, stream, text))
        r = run([], dict(base, DISPLAY=":97"))
        check(r.returncode == 2, "an X server that does not answer: exit %d" % r.returncode)

        # The platform comes from Qt's own option: the widget starts without
        # a display only if QApplication got it.
        instance = subprocess.Popen([exe, "-platform", "offscreen", "-style", "Fusion"], env=base,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sock = os.path.join(runtime, "moltbell.sock")
        check(wait_for(lambda: run(["--status"], base).returncode == 0), "the instance answers --status")
        mode = stat.S_IMODE(os.stat(sock).st_mode)
        check(mode & 0o077 == 0, "the socket is closed to group and others: %o" % mode)
        check_channel_under_load(sock, base, instance.pid)

        r = run(["--status", "--json"], base)
        before = json.loads(r.stdout)
        check(before == {"running": True, "count": None, "errors": None, "checked": None, "accounts": []},
              "before a check: %r" % before)
        check(run(["--status"], base).stdout == "No check yet.\n", "text before a check")

        r = run([], offscreen)
        check(r.returncode == 0 and "already running" in r.stderr, "second start: %d %r" % (r.returncode, r.stderr))
        check(instance.poll() is None, "the first instance still runs")

        r = run(["--check"], base)
        check(r.returncode == 0, "--check: exit %d %r" % (r.returncode, r.stderr))
        check(wait_for(lambda: json.loads(run(["--status", "--json"], base).stdout)["count"] is not None),
              "the check ends")
        status = json.loads(run(["--status", "--json"], base).stdout)
        check(status["running"] is True and status["count"] == 3 and status["errors"] == 1,
              "count and errors: %r" % status)
        check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", status["checked"] or ""), "checked: %r" % status)
        accounts = status["accounts"]
        check(len(accounts) == 2, "two polled accounts: %r" % accounts)
        if len(accounts) == 2:
            ann, bob = accounts
            check({k: ann[k] for k in ("host", "user", "port", "count", "error")} ==
                  {"host": "127.0.0.1", "user": "ann", "port": server.port, "count": 3, "error": None},
                  "the answering account: %r" % ann)
            check(ann["messages"] == [{"from": "\u5c71\u7530", "subject": "\u4f1a\u8b70\u306e\u4e88\u5b9a \"today\""},
                                      {"from": "ann@example.com", "subject": "Lunch\\tomorrow"},
                                      {"from": "Zo\u00eb", "subject": "Caf\u00e9 cr\u00e8me \U0001f377"}],
                  "messages: %r" % ann["messages"])
            check(bob["count"] is None and bob["error"] == "Connection Error" and bob["messages"] == [],
                  "the failed account: %r" % bob)
            check(bob["user"] == "bob\x1b[2J\u202e\x9b", "the user name, escaped and read back: %r" % bob["user"])
        raw = run(["--status", "--json"], base).stdout
        check("bob\\u001b[2J\\u202e\\u009b" in raw, "controls as \\u escapes in the JSON: %r" % raw)
        text = run(["--status"], base).stdout
        check(text.startswith("3 messages, checked ") and
              "\nbob [2J  @127.0.0.1:1: error: Connection Error\n" in text and
              "  Zo\u00eb: Caf\u00e9 cr\u00e8me \U0001f377\n" in text, "text status: %r" % text)
    finally:
        if instance is not None:
            instance.terminate()
            try:
                check(instance.wait(timeout=20) == 0, "the instance ends cleanly on SIGTERM")
            except subprocess.TimeoutExpired:
                instance.kill()
                check(False, "the instance ends on SIGTERM")
        check(not os.path.exists(os.path.join(runtime, "moltbell.sock")), "the socket goes with the instance")
        check_runtime_fallbacks(work)
        check_exit_during_a_check(work)
        shutil.rmtree(work, ignore_errors=True)
    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
