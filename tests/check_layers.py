#!/usr/bin/env python3
"""Keeps the layers true: each folder includes only the folders beneath it.

Reads every #include line of the product's sources and fails on a project
include that reaches a folder not listed as usable by the including folder,
or on a Qt header in a folder that must stay free of Qt.
Usage: check_layers.py SOURCE_DIR, or check_layers.py --self-test
"""
import pathlib
import re
import sys
import tempfile

# Folder: (project folders it may include, whether it may include Qt).
# The order is the order of the layers; a folder uses only ones before it.
LAYERS = {
    "text": ((), False),
    "platform": (("text",), False),
    "mime": (("text",), False),
    "auth": (("text", "platform"), False),
    "pop3": (("text", "platform", "mime", "auth"), False),
    "imap": (("text", "platform", "mime", "auth"), False),
    "settings": (("text", "platform", "mime", "auth", "pop3", "imap"), False),
    "watch": (("text", "platform", "mime", "auth", "pop3", "imap", "settings"), False),
    "skin": (("text", "platform", "mime", "auth", "pop3", "imap", "settings", "watch"), True),
    "desktop": (("text", "platform", "mime", "auth", "pop3", "imap", "settings", "watch", "skin"), True),
    "config": (("text", "platform", "mime", "auth", "pop3", "imap", "settings", "watch", "skin", "desktop"), True),
    "app": (("text", "platform", "mime", "auth", "pop3", "imap", "settings", "watch", "skin", "desktop", "config"),
            True),
}

PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s+[<"]([^>"]+)[>"]')
QT_HEADER = re.compile(r"^(Qt[A-Za-z]*/|Q[A-Z][A-Za-z]*$|q[a-z]+\.h$)")


def check_file(path, folder, allowed, qt_allowed):
    problems = []
    text = path.read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), 1):
        match = PROJECT_INCLUDE.match(line)
        if match:
            target = match.group(1)
            if target in LAYERS and target != folder and target not in allowed:
                problems.append(f"{path}:{number}: {folder}/ may not include {target}/: {line.strip()}")
            continue
        match = ANY_INCLUDE.match(line)
        if match and not qt_allowed and QT_HEADER.match(match.group(1)):
            problems.append(f"{path}:{number}: {folder}/ must stay free of Qt: {line.strip()}")
    return problems


def self_test():
    """The checker must catch an upward include and Qt in the core."""
    with tempfile.TemporaryDirectory() as temp:
        root = pathlib.Path(temp)
        for folder in LAYERS:
            (root / folder).mkdir()
        (root / "platform" / "a.cpp").write_text('#include "mime/kep_msg.h"\n#include "text/utf8.h"\n')
        (root / "auth" / "f.cpp").write_text(
            '#include "text/utf8.h"\n#include "platform/tcp_socket.h"\n#include "mime/kep_msg.h"\n'
            "#include <QByteArray>\n#include <openssl/evp.h>\n")
        (root / "pop3" / "b.h").write_text('#include <QString>\n#include <string>\n#include "auth/sasl.h"\n')
        (root / "settings" / "c.cpp").write_text("#include <QtCore/QFile>\n")
        (root / "watch" / "g.cpp").write_text(
            '#include <QThread>\n#include "skin/skin.h"\n#include "pop3/kep_pop.h"\n#include "settings/x.h"\n')
        (root / "skin" / "d.cpp").write_text('#include <QImage>\n#include "config/form2.h"\n')
        (root / "app" / "e.cpp").write_text('#include "config/form2.h"\n#include <QWidget>\n')
        problems = []
        for folder, (allowed, qt_allowed) in LAYERS.items():
            for path in sorted((root / folder).glob("*")):
                problems += check_file(path, folder, allowed, qt_allowed)
        expected = ["platform/a.cpp:1", "auth/f.cpp:3", "auth/f.cpp:4", "pop3/b.h:1", "settings/c.cpp:1",
                    "watch/g.cpp:1", "watch/g.cpp:2", "skin/d.cpp:2"]
        found = [p.split(": ")[0].replace(temp + "/", "") for p in problems]
        if found != expected:
            print(f"self-test: expected {expected}, found {found}")
            return 1
    print("self-test: every planted violation was caught, nothing else")
    return 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--self-test":
        return self_test()
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    problems = []
    seen = 0
    for folder, (allowed, qt_allowed) in LAYERS.items():
        for path in sorted((root / folder).glob("*")):
            if path.suffix in (".h", ".cpp"):
                seen += 1
                problems += check_file(path, folder, allowed, qt_allowed)
    if seen == 0:
        print(f"no sources found below {root}")
        return 1
    for problem in problems:
        print(problem)
    print(f"{seen} files read, {len(problems)} layer violations")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
