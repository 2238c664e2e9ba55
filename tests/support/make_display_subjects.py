#!/usr/bin/env python3
"""Writes a mailbox of messages whose subjects come in many charsets and
forms, and the line the "Messages" menu must show for each.

    make_display_subjects.py OUTDIR

OUTDIR/NNN.eml are the messages (CR LF line ends); OUTDIR/expected.txt has
one line per message: a name, a tab, the expected menu text (UTF-8) in hex,
a tab, and where it comes from: "python" when Python's email package decoded
the subject (policy default, str(msg["Subject"]), a Shift_JIS label read as
cp932), "table" when the row carries its text because Python's codecs and
iconv differ there or because the subject is raw 8-bit text that only the
Japanese detection reads.
"""

import base64
import re
import sys
from email import message_from_bytes, policy
from pathlib import Path

MENU_WIDTH = 100


def width(ch):
    return 1 if ord(ch) < 0x80 or 0xFF61 <= ord(ch) <= 0xFF9F else 2


def menu_text(text):
    """The menu's shortening: at most 100 of CP932 width, then "..."."""
    if sum(width(c) for c in text) <= MENU_WIDTH:
        return text
    used = 0
    for i, ch in enumerate(text):
        if used + width(ch) > MENU_WIDTH:
            return text[:i] + "..."
        used += width(ch)
    return text


def ew(text, label, codec=None, enc="B"):
    """One encoded word of `text` in `codec` (default: the label)."""
    data = text.encode(codec or label)
    if enc == "B":
        payload = base64.b64encode(data).decode("ascii")
    else:
        payload = "".join(
            chr(b) if (0x30 <= b <= 0x39 or 0x41 <= b <= 0x5A or 0x61 <= b <= 0x7A) else
            "_" if b == 0x20 else "=%02X" % b for b in data)
    return "=?%s?%s?%s?=" % (label, enc, payload)


def folded_words(text, label, codec=None, chunk=10):
    """A long text as encoded words of `chunk` characters, one per line."""
    pieces = [text[i:i + chunk] for i in range(0, len(text), chunk)]
    return "\r\n ".join(ew(p, label, codec) for p in pieces)


JAPANESE = "日本語の件名"
LONG_JAPANESE = "会議の議事録と来週の予定について確認をお願いします" * 3
EMOJI = "お知らせ🎉新着メール😀"

# (name, Subject value as bytes or str, expected text or None for Python)
CASES = [
    ("folded ascii keeps the blank", "lazy\r\n if", None),
    ("semicolon is no cut", "Meeting; agenda attached", None),
    ("euc-jp word", ew("請求書を送付します", "EUC-JP"), None),
    ("iso-2022-jp word", ew(JAPANESE, "ISO-2022-JP"), None),
    ("shift_jis word read as cp932", ew("①会議の件～ソフト一覧表", "Shift_JIS", "cp932"), None),
    ("utf-8 emoji word with iso-2022-jp words",
     ew("🎉新着", "UTF-8") + " " + ew("会議のお知らせ", "ISO-2022-JP"), None),
    ("blank between a word and text stays",
     ew("メンテナンスのため", "ISO-2022-JP") + " 5 " + ew("時から停止", "ISO-2022-JP"), None),
    ("blanks inside decoded words stay", ew("会議 のため ", "UTF-8") + " " + ew("5 時", "UTF-8"), None),
    ("blanks between two words go", ew("Hello", "UTF-8", enc="Q") + "   " + ew("World", "UTF-8"), None),
    ("german iso-8859-1 q", ew("Grüße aus München", "ISO-8859-1", enc="Q"), None),
    ("french iso-8859-1 b", "Re: " + ew("Réunion à l'hôtel, café compris", "iso-8859-1"), None),
    ("windows-1252", ew("Preis: 5 € – „gut“", "windows-1252"), None),
    ("iso-8859-15", ew("Coût: 10 €", "ISO-8859-15", enc="Q"), None),
    ("iso-8859-2", ew("Zażółć gęślą jaźń", "ISO-8859-2"), None),
    ("koi8-r", ew("Привет, мир", "KOI8-R"), None),
    ("koi8-u", ew("Доброго ранку, Україно", "KOI8-U"), None),
    ("windows-1251", ew("Счёт на оплату", "windows-1251"), None),
    ("iso-8859-7", ew("Καλημέρα κόσμε", "ISO-8859-7"), None),
    ("gb2312", ew("会议通知", "GB2312"), None),
    ("gbk", ew("下载文件：报告", "GBK"), None),
    ("gb18030 with emoji", ew("中文邮件🎉", "GB18030"), None),
    ("big5", ew("會議通知", "Big5"), None),
    ("euc-kr", ew("안녕하세요 회의", "EUC-KR"), None),
    ("tis-620", ew("สวัสดี", "TIS-620"), None),
    ("lower-case q with underscores", "=?utf-8?q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=", None),
    ("rfc 2231 language tag", ew(JAPANESE, "UTF-8*ja", "utf-8"), None),
    ("long iso-2022-jp, folded, shortened", folded_words(LONG_JAPANESE, "ISO-2022-JP"), None),
    ("long utf-8 emoji, folded, shortened", folded_words(EMOJI * 5, "UTF-8"), None),
    ("long ascii, folded, shortened",
     "Minutes of the weekly planning meeting and the action items\r\n agreed for next week, "
     "with the figures of the last quarter attached", None),
    ("plain", "Agenda", None),
    # Rows that carry their text.
    ("unknown charset by detection",
     ew("未知の文字コード", "x-unknown", "iso-2022-jp"), "未知の文字コード"),
    ("invalid utf-8 by detection", ew("請求書を送付します", "UTF-8", "euc-jp"), "請求書を送付します"),
    ("iso-8859-1 read as windows-1252", "=?ISO-8859-1?Q?=93Quote=94?=", "\u201cQuote\u201d"),
    ("raw iso-2022-jp", JAPANESE.encode("iso-2022-jp"), JAPANESE),
    ("raw shift_jis", "ソフト一覧表.xls".encode("cp932"), "ソフト一覧表.xls"),
    ("raw euc-jp", "請求書を送付します".encode("euc-jp"), "請求書を送付します"),
    ("raw euc-jp, kana only", "ありがとうございます".encode("euc-jp"), "ありがとうございます"),
    ("raw shift_jis half-width katakana", "ｻﾝﾌﾟﾙ ﾒｰﾙ".encode("cp932"), "ｻﾝﾌﾟﾙ ﾒｰﾙ"),
    ("raw utf-8", "Grüße 🎉 日本".encode("utf-8"), "Grüße 🎉 日本"),
    ("raw utf-8 and raw iso-2022-jp", "🎉 ".encode("utf-8") + "新着メール".encode("iso-2022-jp"),
     "🎉 新着メール"),
]


def message(number, subject):
    if isinstance(subject, str):
        subject = subject.encode("ascii")
    head = [b"From: Sender <sender@example.org>", b"To: alice@example.org",
            b"Date: Sun, 13 Dec 2026 01:00:00 +0000",
            b"Message-ID: <display%d@example.org>" % number, b"Subject: " + subject,
            b"MIME-Version: 1.0", b"Content-Type: text/plain; charset=us-ascii"]
    return b"\r\n".join(head) + b"\r\n\r\nBody of message %d.\r\n" % number


def python_subject(raw):
    """What Python's email package shows, a Shift_JIS label read as cp932."""
    raw = re.sub(rb"=\?(shift_jis|shift-jis|sjis)([*?])", rb"=?cp932\2", raw, flags=re.I)
    return str(message_from_bytes(raw, policy=policy.default)["Subject"])


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    lines = []
    for number, (name, subject, want) in enumerate(CASES, start=1):
        raw = message(number, subject)
        (out / ("%03d.eml" % number)).write_bytes(raw)
        origin = "table" if want is not None else "python"
        text = want if want is not None else python_subject(raw)
        lines.append("%s\t%s\t%s\n" % (name, menu_text(text).encode("utf-8").hex(), origin))
    (out / "expected.txt").write_text("".join(lines))


if __name__ == "__main__":
    main()
