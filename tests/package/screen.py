"""An X desktop of its own for the system test: Xvfb (the first free display)
with icewm, and the X tools that find, drive and photograph the program's
windows. Pictures are read with ImageMagick as raw RGB."""
import os
import re
import shutil
import subprocess
import tempfile
import time


class Picture:
    """An image's size and its pixels as (r, g, b) rows."""

    def __init__(self, size, rgb):
        self.size = size
        self.rgb = rgb

    @staticmethod
    def load(path, crop=None):
        args = ["convert", path]
        if crop:
            args += ["-crop", "%dx%d+%d+%d" % crop, "+repage"]
        size = subprocess.run(["identify", "-format", "%w %h\n", path], capture_output=True, text=True,
                              check=True).stdout.split("\n")[0].split()
        size = (crop[0], crop[1]) if crop else (int(size[0]), int(size[1]))
        raw = subprocess.run(args + ["-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        return Picture(size, raw)

    def pixel(self, x, y):
        i = 3 * (y * self.size[0] + x)
        return self.rgb[i:i + 3]

    def opaque(self):
        """The points that are not the see-through colour (the top-left pixel's)."""
        clear = self.pixel(0, 0)
        return [(x, y) for y in range(self.size[1]) for x in range(self.size[0]) if self.pixel(x, y) != clear]


class Screen:
    # Where a page of the Config dialog starts inside the dialog on Debian 12
    # (Qt's Fusion style, the dialog's 12-pixel font), measured on screenshots:
    # the page control sits at (5, 5), its frame and tabs take the rest.
    page_origin = (7, 34)

    def __init__(self, folder):
        os.makedirs(folder)
        self.folder = folder
        self.processes = []
        read, write = os.pipe()
        self.xvfb = self._start(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                                "xvfb.log", pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start: " + self.log("xvfb.log"))
        self.display = ":" + number
        wm_home = os.path.join(folder, "wm-home")
        os.makedirs(wm_home)
        self._start(["icewm"], "icewm.log", env=dict(os.environ, DISPLAY=self.display, HOME=wm_home))
        end = time.time() + 60
        while time.time() < end and "window id" not in self._x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]):
            time.sleep(0.2)

    def _start(self, args, log, **kw):
        with open(os.path.join(self.folder, log), "w") as out:
            process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, **kw)
        self.processes.append(process)
        return process

    def log(self, name):
        with open(os.path.join(self.folder, name)) as f:
            return f.read()

    def _x(self, args):
        r = subprocess.run(args, env=dict(os.environ, DISPLAY=self.display), capture_output=True, text=True,
                           timeout=60)
        return r.stdout

    def xdotool(self, *args):
        self._x(["xdotool"] + [str(a) for a in args])

    def keys(self, *names):
        self.xdotool("key", "--delay", "150", *names)

    def find_window(self, name):
        """The first visible window whose title matches `name`, else None."""
        ids = self._x(["xdotool", "search", "--onlyvisible", "--name", name]).split()
        return ids[0] if ids else None

    def geometry(self, window):
        """(left, top, width, height) of the window on the screen."""
        info = self._x(["xwininfo", "-id", window])
        value = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
        if len(value) != 4:
            return None
        return value["Absolute upper-left X"], value["Absolute upper-left Y"], value["Width"], value["Height"]

    def wait_still(self, window, seconds=10):
        """Waits until the window is placed: the same geometry twice, 0.3 s apart."""
        end = time.time() + seconds
        last = None
        while time.time() < end:
            now = self.geometry(window)
            if now is not None and now == last:
                return now
            last = now
            time.sleep(0.3)
        return last

    def shot(self, path):
        self._x(["import", "-window", "root", path])

    def shows(self, window, picture):
        """Whether the window has the picture's size and at least 90 % of the
        picture's opaque pixels show on the screen (the count's digits may
        cover some); the window's geometry when it does."""
        geometry = self.geometry(window)
        if geometry is None or geometry[2:] != picture.size:
            return None
        with tempfile.NamedTemporaryFile(suffix=".png", dir=self.folder) as f:
            self.shot(f.name)
            screen = Picture.load(f.name, (geometry[2], geometry[3], geometry[0], geometry[1]))
        opaque = picture.opaque()
        same = sum(1 for x, y in opaque if screen.pixel(x, y) == picture.pixel(x, y))
        return geometry if opaque and same >= 0.9 * len(opaque) else None

    def opaque_point(self, window, picture):
        """A point inside the window where the picture is not see-through:
        the opaque pixel nearest the middle."""
        w, h = picture.size
        return min(picture.opaque(), key=lambda p: (p[0] - w // 2) ** 2 + (p[1] - h // 2) ** 2)

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
