#!/usr/bin/env python3
"""Writes a mailbox of real messages whose subjects come in the encodings a
Japanese mail reader meets, and what each subject must look like once
decoded to display text (Shift_JIS; UTF-8 and Latin-1 stay as decoded).

    make_subject_mailbox.py OUTDIR

OUTDIR/NNN.eml are the messages (CR LF line ends), OUTDIR/expected.txt has
one line per message: a name, a tab and the expected subject bytes in hex.
"""

import sys
from email.charset import Charset, BASE64, QP
from email.header import Header
from email.message import Message
from email.policy import compat32
from pathlib import Path

JAPANESE = "日本語の件名"
LONG_JAPANESE = "会議の議事録と来週の予定について確認をお願いします" * 2
EMOJI = "お知らせ🎉新着メール😀"


def sjis(text):
    return text.encode("cp932")


def header(text, charset, encoding=BASE64):
    cs = Charset(charset)
    cs.header_encoding = encoding
    # Python would send EUC-JP and Shift_JIS as ISO-2022-JP; keep them as asked.
    cs.output_charset = cs.input_charset
    cs.output_codec = cs.input_codec
    return Header(text, cs, header_name="Subject")


def unfold_as_joined(value):
    # Continuation lines are trimmed and appended with nothing between.
    lines = value.split("\r\n")
    return lines[0].strip() + "".join(line.strip() for line in lines[1:])


def cases():
    long_ascii = "Minutes of the weekly planning meeting and the action items agreed for next week " * 2
    folded = Header(long_ascii.strip(), header_name="Subject").encode(linesep="\r\n")
    return [
        ("iso-2022-jp word", header(JAPANESE, "iso-2022-jp"), sjis(JAPANESE)),
        ("euc-jp word", header(JAPANESE, "euc-jp"), sjis(JAPANESE)),
        ("shift_jis word", header(JAPANESE, "shift_jis"), sjis(JAPANESE)),
        ("raw iso-2022-jp", JAPANESE.encode("iso2022_jp").decode("ascii"), sjis(JAPANESE)),
        ("reply to iso-2022-jp word", "Re: " + header(JAPANESE, "iso-2022-jp").encode(), b"Re: " + sjis(JAPANESE)),
        ("utf-8 word with emoji", header(EMOJI, "utf-8"), EMOJI.encode("utf-8")),
        ("utf-8 q word", header("Grüße", "utf-8", QP), "Grüße".encode("utf-8")),
        ("latin-1 q word", header("Café", "iso-8859-1", QP), "Café".encode("latin-1")),
        ("long iso-2022-jp, folded", header(LONG_JAPANESE, "iso-2022-jp"), sjis(LONG_JAPANESE)),
        ("long utf-8, folded", header(EMOJI * 4, "utf-8"), (EMOJI * 4).encode("utf-8")),
        ("long ascii, folded", folded, unfold_as_joined(folded).encode("ascii")),
        ("plain", "Agenda", b"Agenda"),
    ]


def message(number, subject):
    msg = Message()
    msg["From"] = "Sender <sender@example.org>"
    msg["To"] = "alice@example.org"
    msg["Date"] = "Sun, 13 Dec 2026 01:00:00 +0000"
    msg["Message-ID"] = "<subject%d@example.org>" % number
    msg["Subject"] = subject
    msg["MIME-Version"] = "1.0"
    msg.set_payload("Body of message %d.\n" % number, "us-ascii")
    return msg.as_bytes(policy=compat32.clone(linesep="\r\n"))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    expected = []
    for number, (name, subject, want) in enumerate(cases(), start=1):
        (out / ("%03d.eml" % number)).write_bytes(message(number, subject))
        expected.append("%s\t%s\n" % (name, want.hex()))
    (out / "expected.txt").write_text("".join(expected))


if __name__ == "__main__":
    main()
