#!/usr/bin/env python3
"""Builds the Debian package from the build tree and checks it without
touching the machine's packages: its Depends against a committed list, its
files unpacked into a temporary root (modes, desktop entry, AppStream
metainfo, icons, manual page), the hardening of its binaries, and the
unpacked program's command line.

    check_package.py <source dir> <build dir>
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from deb_package import build_package

SOURCE, BUILD = sys.argv[1], sys.argv[2]
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def depends_names(deb, field_name="Depends"):
    """The package names of a relation field (Depends, Recommends), each
    alternative group as "a | b"."""
    field = run(["dpkg-deb", "-f", deb, field_name]).stdout.strip()
    names = set()
    if not field:
        return names
    for group in field.split(","):
        alternatives = [re.sub(r"\s*\(.*?\)", "", a).strip() for a in group.split("|")]
        names.add(" | ".join(alternatives))
    return names


def committed_depends():
    with open(os.path.join(SOURCE, "packaging", "depends.txt")) as f:
        return {line.strip() for line in f if line.strip() and not line.startswith("#")}


def owner_package(path):
    r = run(["dpkg", "-S", path])
    return r.stdout.split(":")[0] if r.returncode == 0 else None


def check_files(root):
    usr = os.path.join(root, "usr")
    exe = os.path.join(usr, "bin", "moltbell")
    check(os.path.isfile(exe) and os.access(exe, os.X_OK), "usr/bin/moltbell is an executable")
    modules = glob.glob(os.path.join(usr, "lib", "**", "moltbell", "moltbell-sound.so"), recursive=True)
    check(len(modules) == 1, "the sound module is in <libdir>/moltbell/: %s" % modules)
    data = os.path.join(usr, "share", "moltbell")
    for name in ["Skin.ini", "Led.bmp", "Empty.bmp", "Full.bmp", "Full2.bmp"]:
        check(os.path.isfile(os.path.join(data, "Default", name)), "Default/%s is shipped" % name)
    check(os.path.isfile(os.path.join(data, "[Language]", "Japanese.ini")), "[Language]/Japanese.ini is shipped")

    desktop = os.path.join(usr, "share", "applications", "org.moltbell.Moltbell.desktop")
    r = run(["desktop-file-validate", desktop])
    check(r.returncode == 0 and not r.stdout.strip(), "desktop-file-validate: " + r.stdout + r.stderr)
    metainfo = os.path.join(usr, "share", "metainfo", "org.moltbell.Moltbell.metainfo.xml")
    r = run(["appstreamcli", "validate", "--no-net", metainfo])
    check(r.returncode == 0, "appstreamcli validate --no-net: " + r.stdout + r.stderr)

    for size in ICON_SIZES:
        icon = os.path.join(usr, "share", "icons", "hicolor", "%dx%d" % (size, size), "apps", "moltbell.png")
        kind = run(["file", "-b", icon]).stdout
        check(("PNG image data, %d x %d" % (size, size)) in kind, "icon %d: %s" % (size, kind.strip()))

    man = os.path.join(usr, "share", "man", "man1", "moltbell.1.gz")
    r = run(["man", "--warnings", "-l", man], env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
    check(r.returncode == 0 and "moltbell" in r.stdout and not r.stderr.strip(), "man page: " + r.stderr)

    # Nothing in the package may be writable by group or others.
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                check(os.stat(path).st_mode & 0o022 == 0, "%s is not writable by others" % path)


def elf_facts(path):
    """What readelf tells of a binary: its ELF type, its dynamic flags, its
    segment types and the names of the functions it imports."""
    r = run(["readelf", "-W", "--file-header", "--program-headers", "--dynamic", "--dyn-syms", path],
            env=dict(os.environ, LC_ALL="C"))
    check(r.returncode == 0, "readelf %s: %s" % (path, r.stderr))
    text = r.stdout
    kind = re.search(r"^\s*Type:\s+(\S+)", text, re.M)
    flags = set()
    for m in re.finditer(r"^\s*0x[0-9a-f]+ \((FLAGS|FLAGS_1)\)\s+(?:Flags:)?(.*)$", text, re.M):
        flags.update(m.group(1) + ":" + f for f in m.group(2).split())
    segments = set(re.findall(r"^\s+([A-Z_]+)\s+0x", text, re.M))
    imported = set()
    for m in re.finditer(r"^\s*\d+: [0-9a-f]+\s+\d+ FUNC\s+\S+\s+\S+\s+UND (\S+)", text, re.M):
        imported.add(m.group(1).split("@")[0])
    return (kind.group(1) if kind else None), flags, segments, imported


def check_hardening(root):
    """The binaries are built with the distribution's hardening flags: full
    RELRO (GNU_RELRO and BIND_NOW), the stack protector, _FORTIFY_SOURCE, and
    a position-independent executable."""
    exe = os.path.join(root, "usr", "bin", "moltbell")
    modules = glob.glob(os.path.join(root, "usr", "lib", "**", "moltbell", "moltbell-sound.so"), recursive=True)
    for path in [exe] + modules:
        name = os.path.relpath(path, root)
        kind, flags, segments, imported = elf_facts(path)
        check(kind == "DYN", "%s is position-independent (ELF type DYN, not %s)" % (name, kind))
        check("GNU_RELRO" in segments, "%s has a GNU_RELRO segment: %s" % (name, sorted(segments)))
        check("FLAGS:BIND_NOW" in flags or "FLAGS_1:NOW" in flags, "%s binds now: %s" % (name, sorted(flags)))
        check("__stack_chk_fail" in imported, "%s is built with the stack protector" % name)
    kind, flags, segments, imported = elf_facts(exe)
    check("FLAGS_1:PIE" in flags, "usr/bin/moltbell is a PIE (DT_FLAGS_1 PIE): %s" % sorted(flags))
    fortified = sorted(f for f in imported if f.endswith("_chk") and f != "__stack_chk_fail")
    check(fortified, "usr/bin/moltbell calls fortified functions (_FORTIFY_SOURCE): none imported")
    print("fortified functions imported:", " ".join(fortified))


def check_command_line(root, home):
    exe = os.path.join(root, "usr", "bin", "moltbell")
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "TMPDIR": home, "LANG": "C.UTF-8"}
    r = run([exe, "--version"], env=env, timeout=30)
    check(r.returncode == 0 and re.fullmatch(r"moltbell \d+\.\d+\.\d+\n", r.stdout), "--version: %r" % (r.stdout,))
    r = run([exe], env=env, timeout=30)
    check(r.returncode == 2 and r.stderr.count("\n") == 1 and "display" in r.stderr,
          "no display: exit %d, %r" % (r.returncode, r.stderr))


def main():
    work = tempfile.mkdtemp(prefix="moltbell-package-")
    try:
        deb = build_package(BUILD, os.path.join(work, "out"))
        size = os.path.getsize(deb)
        print("package:", os.path.basename(deb), size, "bytes")
        for field, expected in [("Package", "moltbell"), ("Section", "mail")]:
            value = run(["dpkg-deb", "-f", deb, field]).stdout.strip()
            check(value == expected, "%s is %s, not %s" % (field, expected, value))

        names = depends_names(deb)
        check(names == committed_depends(),
              "Depends %s differ from packaging/depends.txt %s" % (sorted(names), sorted(committed_depends())))
        plugin = glob.glob("/usr/lib/*/qt6/plugins/platforms/libqxcb.so")
        if plugin:
            check(owner_package(plugin[0]) in names, "the xcb platform plugin's package is a dependency")
        # The keyring's client library, loaded at run time by qtkeychain:
        # recommended, not required (without it the keyring is "not available").
        recommends = depends_names(deb, "Recommends")
        check("libsecret-1-0" in recommends, "Recommends names libsecret-1-0: %s" % sorted(recommends))
        check(not recommends & names, "nothing is both required and recommended: %s" % sorted(recommends & names))
        secret = glob.glob("/usr/lib/*/libsecret-1.so.0")
        if secret:
            check(owner_package(secret[0]) in recommends,
                  "the package of %s (%s) is recommended" % (secret[0], owner_package(secret[0])))

        root = os.path.join(work, "root")
        r = run(["dpkg-deb", "-x", deb, root])
        check(r.returncode == 0, "dpkg-deb -x: " + r.stderr)
        check_files(root)
        check_hardening(root)
        home = os.path.join(work, "home")
        os.mkdir(home)
        check_command_line(root, home)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
