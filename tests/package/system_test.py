#!/usr/bin/env python3
"""The Debian package on this machine, as a user meets it: installed with apt,
`moltbell --version`, the installed program started under Xvfb by a new user
with an empty home (the widget shows, the settings land in ~/.config/moltbell/
with private modes, a skin dropped into ~/.local/share/moltbell/ is offered
and taken, "Start with the desktop" writes and removes the autostart entry),
then the package removed. The throw-away user, the package and the X server
go again whatever fails.

Changes the machine's packages, so it runs only with MOLTBELL_SYSTEM_TESTS=1
(as .ci/run sets it), as root; otherwise it says so and exits 77 (skipped).

    system_test.py <source dir> <build dir> <folder for screenshots>
"""
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

from deb_package import build_package
from screen import Screen, Picture

SKIP = 77
USER = "moltbell-systest"
HOME_PREFIX = "moltbell-system-"
WAIT = 60  # seconds; generous, the machine may be busy
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def run(args, **kw):
    kw.setdefault("timeout", 120)
    return subprocess.run(args, capture_output=True, text=True, **kw)


def wait_for(predicate, seconds=WAIT):
    end = time.time() + seconds
    while True:
        value = predicate()
        if value or time.time() > end:
            return value
        time.sleep(0.2)


def package_state():
    """dpkg's state of the package: "installed", "not-installed", "config-files"..."""
    r = run(["dpkg-query", "-W", "-f=${Status}", "moltbell"])
    return r.stdout.split()[-1] if r.returncode == 0 and r.stdout.split() else "not-installed"


def package_present():
    return package_state() not in ("not-installed", "config-files")


def dialog_position(source, name):
    """Where the dialog's sources place the control `name`: (x, y) in its page."""
    with open(os.path.join(source, "config", "form2_layout.cpp")) as f:
        code = f.read()
    # Make<...>(page, "Name", x, y, w, h) or MakeCheck(page, "Name", caption, x, y).
    m = re.search(r'"%s",\s*(?:QStringLiteral\("[^"]*"\),\s*)?(\d+),\s*(\d+)' % name, code)
    if not m:
        sys.exit("no place for %s in config/form2_layout.cpp" % name)
    return int(m.group(1)), int(m.group(2))


class User:
    """A throw-away login user with an empty home in `work`."""

    def __init__(self, work):
        leftover = self._existing()
        if leftover is not None:
            # Only a home in a temporary folder marks the leftover of a killed run.
            if HOME_PREFIX not in leftover.pw_dir:
                sys.exit("a user %s exists already; not touching it" % USER)
            run(["userdel", USER])
        self.home = os.path.join(work, "home")
        r = run(["useradd", "--no-create-home", "--home-dir", self.home, "--shell", "/bin/sh",
                 "--user-group", USER])
        if r.returncode != 0:
            sys.exit("useradd: " + r.stderr)
        entry = pwd.getpwnam(USER)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.runtime = os.path.join(work, "runtime")
        for folder in (self.home, self.runtime):
            os.mkdir(folder, 0o700)
            os.chown(folder, self.uid, self.gid)

    @staticmethod
    def _existing():
        try:
            return pwd.getpwnam(USER)
        except KeyError:
            return None

    def env(self, display):
        return {"PATH": "/usr/bin:/bin", "HOME": self.home, "USER": USER, "LOGNAME": USER,
                "XDG_RUNTIME_DIR": self.runtime, "DISPLAY": display, "LANG": "C.UTF-8"}

    def popen(self, args, display, log):
        return subprocess.Popen(args, env=self.env(display), cwd=self.home, user=self.uid, group=self.gid,
                                extra_groups=[], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

    def run(self, args, display):
        return subprocess.run(args, env=self.env(display), cwd=self.home, user=self.uid, group=self.gid,
                              extra_groups=[], capture_output=True, text=True, timeout=60)

    def end_processes(self):
        """Ends what still runs as the user (what the program started), by process id."""
        def remaining():
            pids = []
            for entry in os.listdir("/proc"):
                try:
                    if entry.isdigit() and os.stat("/proc/" + entry).st_uid == self.uid:
                        pids.append(int(entry))
                except OSError:
                    pass
            return pids

        for pid in remaining():
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        if wait_for(lambda: not remaining(), 10):
            return
        for pid in remaining():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        wait_for(lambda: not remaining(), 10)

    def remove(self):
        self.end_processes()
        r = run(["userdel", USER])
        check(r.returncode == 0 and self._existing() is None, "the test user is removed: " + r.stderr)


def install(deb):
    r = run(["apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=300", "./" + os.path.basename(deb)],
            cwd=os.path.dirname(deb), env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), timeout=600)
    return check(r.returncode == 0 and package_state() == "installed",
                 "apt-get install: %d\n%s%s" % (r.returncode, r.stdout[-2000:], r.stderr))


def remove_package():
    r = run(["apt-get", "remove", "-y", "-o", "DPkg::Lock::Timeout=300", "moltbell"],
            env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), timeout=600)
    check(r.returncode == 0, "apt-get remove: %d %s" % (r.returncode, r.stderr))
    check(not package_present(), "the package is gone: " + package_state())
    for path in ["/usr/bin/moltbell", "/usr/share/moltbell", "/usr/share/applications/org.moltbell.Moltbell.desktop"]:
        check(not os.path.exists(path), "%s is removed with the package" % path)
    # Nothing of it left in dpkg's records either (its scripts kept it as "config-files").
    r = run(["dpkg", "--purge", "moltbell"], timeout=300)
    check(r.returncode == 0 and package_state() == "not-installed", "dpkg --purge: " + r.stderr)


def make_user_skin(user, name):
    """The Default skin with a plain blue Empty picture, dropped in as the user."""
    skins = os.path.join(user.home, ".local", "share", "moltbell")
    skin = os.path.join(skins, name)
    shutil.copytree("/usr/share/moltbell/Default", skin)
    empty = os.path.join(skin, "Empty.bmp")
    size = Picture.load(empty).size
    # The corners that say the see-through colour (the widget's top-left,
    # the dialog's preview's bottom-left) keep it; everything else is blue.
    r = run(["convert", "-size", "%dx%d" % size, "xc:#0000FF", "-fill", "#FF00FF", "-draw", "point 0,0",
             "-draw", "point 0,%d" % (size[1] - 1), "-type", "TrueColor", "BMP3:" + empty])
    check(r.returncode == 0, "drawing the user's skin: " + r.stderr)
    ini = os.path.join(skin, "Skin.ini")
    with open(ini, "rb") as f:
        text = f.read()
    with open(ini, "wb") as f:
        f.write(re.sub(rb"(?m)^skinname=.*$", b"skinname=System test skin", text))
    for folder, dirs, files in os.walk(os.path.join(user.home, ".local")):
        for entry in [folder] + [os.path.join(folder, n) for n in files]:
            os.chown(entry, user.uid, user.gid)
            os.chmod(entry, 0o700 if os.path.isdir(entry) else 0o600)
    return skin


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def read_ini(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def use_the_program(source, user, screen, shots, log):
    config = os.path.join(user.home, ".config")
    settings = os.path.join(config, "moltbell")
    autostart = os.path.join(config, "autostart", "moltbell.desktop")

    widget = user.popen(["/usr/bin/moltbell"], screen.display, log)
    try:
        window = wait_for(lambda: screen.find_window("^Moltbell$"))
        if not check(window, "the widget's window appears"):
            return
        # A first start: Config opens by itself, on its Accounts page, with
        # the hint; cancelled, it writes nothing and leaves the widget.
        first = wait_for(lambda: screen.find_window("^Config$"), 20)
        if check(first, "the first start opens Config by itself"):
            screen.wait_still(first)
            screen.shot(os.path.join(shots, "system_first_run.png"))
            # Cancel, at the dialog's bottom right.
            geometry = screen.geometry(first)
            if geometry:
                screen.xdotool("mousemove", "--window", first, geometry[2] - 57, geometry[3] - 23, "click", "1")
            check(wait_for(lambda: not screen.find_window("^Config$"), 20), "Cancel closes the first-run dialog")
        default_empty = Picture.load("/usr/share/moltbell/Default/Empty.bmp")
        place = wait_for(lambda: screen.shows(window, default_empty))
        screen.shot(os.path.join(shots, "system_widget.png"))
        check(place, "the widget shows the Default skin's Empty picture (system_widget.png)")
        check(os.path.isdir(settings) and mode(settings) == 0o700,
              "~/.config/moltbell is made, mode 0700: %s" % (oct(mode(settings)) if os.path.isdir(settings) else "none"))
        r = user.run(["moltbell", "--status"], screen.display)
        check(r.returncode == 0 and r.stdout == "No check yet.\n", "--status: %d %r %r" % (r.returncode, r.stdout, r.stderr))

        # The user's own skin, offered beside the shipped one.
        make_user_skin(user, "Tester")
        page_x, page_y = screen.page_origin
        box_x, box_y = dialog_position(source, "CheckAutostart")

        def open_config(page):
            x, y = screen.opaque_point(window, default_empty)
            screen.xdotool("mousemove", "--window", window, x, y, "click", "3")
            time.sleep(1)
            screen.shot(os.path.join(shots, "system_menu.png"))
            # The menu: Check Email, Run MailClient..., App Folda..., Config.
            screen.keys("Down", "Down", "Down", "Down", "Return")
            dialog = wait_for(lambda: screen.find_window("^Config$"), 20)
            if dialog:
                screen.wait_still(dialog)
                screen.keys(*["ctrl+Tab"] * page)
                time.sleep(0.5)
            return dialog

        dialog = open_config(3)
        if not check(dialog, "Config opens from the widget's menu (system_menu.png)"):
            return
        list_x, list_y = dialog_position(source, "ListSkin")
        # Into the list, then the skin's name typed: the list selects it.
        screen.xdotool("mousemove", "--window", dialog, page_x + list_x + 30, page_y + list_y + 40, "click", "1")
        time.sleep(0.3)
        screen.xdotool("type", "--delay", "100", "Tester")
        time.sleep(0.5)
        screen.shot(os.path.join(shots, "system_skins.png"))
        screen.keys("ctrl+shift+Tab")
        time.sleep(0.5)
        screen.xdotool("mousemove", "--window", dialog, page_x + box_x + 8, page_y + box_y + 9, "click", "1")
        time.sleep(0.5)
        screen.shot(os.path.join(shots, "system_option2.png"))
        screen.keys("Return")
        check(wait_for(lambda: not screen.find_window("^Config$"), 20), "OK closes the dialog")

        ini = os.path.join(settings, "Moltbell.ini")
        check(wait_for(lambda: os.path.isfile(ini) and "Folda=Tester" in read_ini(ini), 20),
              "the user's skin is offered and chosen (system_skins.png): Folda=Tester in Moltbell.ini")
        tester = Picture.load(os.path.join(user.home, ".local/share/moltbell/Tester/Empty.bmp"))
        shown = wait_for(lambda: screen.shows(window, tester), 20)
        screen.shot(os.path.join(shots, "system_user_skin.png"))
        check(shown, "the widget shows the user's skin (system_user_skin.png)")
        check(wait_for(lambda: os.path.isfile(autostart), 10),
              "ticking \"Start with the desktop\" writes ~/.config/autostart/moltbell.desktop (system_option2.png)")
        if os.path.isfile(autostart):
            check("Exec=/usr/bin/moltbell" in read_ini(autostart), "the autostart entry starts /usr/bin/moltbell")
            check(os.stat(autostart).st_uid == user.uid, "the autostart entry is the user's")
        check("Autostart=1" in read_ini(ini), "Autostart=1 is stored")

        for name, want in [("Moltbell.ini", None), ("Account.ini", 0o600)]:
            path = os.path.join(settings, name)
            if check(os.path.isfile(path), "%s is in ~/.config/moltbell" % name):
                got = mode(path)
                check(got == want if want else got & 0o022 == 0, "%s mode %o" % (name, got))
                check(os.stat(path).st_uid == user.uid, "%s belongs to the user" % name)
        check(mode(settings) == 0o700, "~/.config/moltbell stays 0700")

        # Switched off again: the entry goes.
        dialog = open_config(2)
        if check(dialog, "Config opens a second time"):
            screen.xdotool("mousemove", "--window", dialog, page_x + box_x + 8, page_y + box_y + 9, "click", "1")
            screen.keys("Return")
            check(wait_for(lambda: not os.path.exists(autostart), 20),
                  "unticking \"Start with the desktop\" removes the autostart entry")
            check(wait_for(lambda: "Autostart=0" in read_ini(ini), 10), "Autostart=0 is stored")
    finally:
        screen.shot(os.path.join(shots, "system_last.png"))
        if os.path.isfile(os.path.join(settings, "Moltbell.ini")):
            shutil.copy(os.path.join(settings, "Moltbell.ini"), os.path.join(shots, "system_Moltbell.ini"))
        widget.terminate()
        try:
            check(widget.wait(timeout=30) == 0, "the program ends cleanly on SIGTERM")
        except subprocess.TimeoutExpired:
            widget.kill()
            widget.wait()
            check(False, "the program ends on SIGTERM")


def main():
    source, build, shots = sys.argv[1:4]
    if os.environ.get("MOLTBELL_SYSTEM_TESTS") != "1":
        print("skipped: installs the package on this machine; set MOLTBELL_SYSTEM_TESTS=1 (as .ci/run does)")
        return SKIP
    if os.geteuid() != 0:
        sys.exit("the system test installs a package and adds a user: run it as root")
    if package_present():
        sys.exit("moltbell is installed on this machine already; the system test would replace it")
    for tool in ["Xvfb", "icewm", "xdotool", "import", "convert", "xwininfo", "useradd"]:
        if shutil.which(tool) is None:
            sys.exit("%s is missing (scripts/setup.sh installs it)" % tool)
    os.makedirs(shots, exist_ok=True)

    started = time.time()
    work = tempfile.mkdtemp(prefix=HOME_PREFIX)
    os.chmod(work, 0o755)  # the user reaches its home inside
    user = screen = None
    attempted = False
    try:
        deb = build_package(build, os.path.join(work, "out"))
        print("package built in %.0f s" % (time.time() - started))
        attempted = True
        if not install(deb):
            return 1
        r = run(["moltbell", "--version"], env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
        version = run(["dpkg-deb", "-f", deb, "Version"]).stdout.strip()
        check(r.returncode == 0 and r.stdout == "moltbell %s\n" % version.split("-")[0],
              "moltbell --version: %d %r (package %s)" % (r.returncode, r.stdout, version))
        print("installed in %.0f s" % (time.time() - started))

        user = User(work)
        screen = Screen(os.path.join(work, "x"))
        with open(os.path.join(shots, "system_moltbell.log"), "w") as log:
            use_the_program(source, user, screen, shots, log)
        print("used in %.0f s" % (time.time() - started))
    finally:
        if screen is not None:
            screen.close()
        if user is not None:
            user.remove()
        if attempted and package_present():
            remove_package()
        shutil.rmtree(work, ignore_errors=True)
    print("%.0f s in all" % (time.time() - started))
    if failures:
        print("%d check(s) failed; screenshots in %s" % (len(failures), shots))
        return 1
    print("all checks passed; screenshots in %s" % shots)
    return 0


if __name__ == "__main__":
    sys.exit(main())
