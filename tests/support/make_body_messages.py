#!/usr/bin/env python3
"""Writes the whole messages the body-parsing tests read, one .eml file each.

    make_body_messages.py OUTDIR

Well-formed messages are built with the standard email package, so that the
MIME structure is what a real mailer would send; the broken ones (no closing
delimiter, a uuencoded block without "end", ...) are spelled out by hand.
Every file uses CR LF line ends, as on the wire. The payloads are fixed and
small: the C++ tests know the bytes to expect (see payload() below).
"""

import binascii
import sys
from email import policy
from email.message import EmailMessage, Message
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from pathlib import Path

CRLF = "\r\n"


def payload(n):
    """n bytes cycling through every byte value, NUL and CR LF included."""
    return bytes((i * 7 + 3) % 256 for i in range(n))


def uu_lines(name, data):
    """A uuencoded block as a list of lines: begin, data lines, "`", end."""
    lines = [f"begin 644 {name}"]
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i + 45], backtick=True).decode().rstrip("\n"))
    lines += ["`", "end"]
    return lines


def wire(msg):
    return msg.as_bytes(policy=policy.SMTP)


def raw(lines):
    return (CRLF.join(lines) + CRLF).encode("latin-1")


def headers(subject, content_type=None, encoding=None):
    h = ["From: Alice <alice@example.org>", "To: bob@example.org", f"Subject: {subject}",
         "MIME-Version: 1.0"]
    if content_type:
        h.append(f"Content-Type: {content_type}")
    if encoding:
        h.append(f"Content-Transfer-Encoding: {encoding}")
    return h


def stamp(msg, subject):
    msg["From"] = "Alice <alice@example.org>"
    msg["To"] = "bob@example.org"
    msg["Subject"] = subject
    return msg


def qp_plain():
    text = ("caf\u00e9 au lait\n"
            "A line long enough to be folded by the quoted-printable encoder, "
            "which breaks lines at 76 characters with a soft line break.\n"
            "last line\n")
    return wire(stamp(MIMEText(text, "plain", "iso-8859-1"), "qp"))


def html_single():
    return wire(stamp(MIMEText("<html><body><p>Hi</p></body></html>\n", "html", "us-ascii"),
                      "html"))


def alternative():
    msg = MIMEMultipart("alternative")
    msg.attach(MIMEText("plain words\n", "plain", "us-ascii"))
    msg.attach(MIMEText("<p>html words</p>\n", "html", "us-ascii"))
    return wire(stamp(msg, "Re: news"))


def mixed_pdf():
    msg = MIMEMultipart("mixed")
    msg.attach(MIMEText("see the file\n", "plain", "us-ascii"))
    msg.attach(MIMEApplication(payload(1000), "pdf", Name="a:b.pdf"))
    return wire(stamp(msg, "pdf"))


def nested():
    alt = MIMEMultipart("alternative")
    alt.attach(MIMEText("one\n", "plain", "us-ascii"))
    alt.attach(MIMEText("<p>two</p>\n", "html", "us-ascii"))
    att = MIMEApplication(payload(300), "octet-stream")
    att.add_header("Content-Disposition", "attachment", filename="c.bin")
    msg = MIMEMultipart("mixed")
    msg.attach(alt)
    msg.attach(MIMEText("three\n", "plain", "us-ascii"))
    msg.attach(att)
    return wire(stamp(msg, "nested.txt"))


def embedded():
    inner = MIMEMultipart("mixed")
    inner.attach(MIMEText("inner text\n", "plain", "us-ascii"))
    inner.attach(MIMEApplication(payload(200), "octet-stream", Name="inner.bin"))
    stamp(inner, "inner")
    msg = MIMEMultipart("mixed")
    msg.attach(MIMEText("outer text\n", "plain", "us-ascii"))
    msg.attach(MIMEMessage(inner))
    return wire(stamp(msg, "outer"))


def embedded_single():
    inner = stamp(MIMEText("forwarded body\n", "plain", "us-ascii"), "inner")
    return raw(headers("fwd", "message/rfc822")) + b"\r\n" + wire(inner)


def uu_plain():
    return raw(headers("uu", "text/plain") + ["", "Hello,"] + uu_lines("x.bin", payload(100))
               + ["Bye"])


def uu_two():
    return raw(headers("uu2") + ["", "a"] + uu_lines("one.bin", payload(5)) + ["b"]
               + uu_lines("two.bin", payload(60)) + ["c"])


def uu_qp():
    body = ["caf=E9 au lait"] + uu_lines("y.bin", payload(10)) + ["d=C3=A9j=C3=A0"]
    return raw(headers("uuqp", "text/plain; charset=iso-8859-1", "quoted-printable") + [""]
               + body)


def uu_noend():
    lines = uu_lines("z.bin", payload(90))[:-2]  # no "`" and no "end"
    return raw(headers("noend", "text/plain") + ["", "before"] + lines)


def uu_bad():
    lines = uu_lines("bad.bin", payload(45))
    lines[1] = lines[1][:10] + "~" + lines[1][11:]
    return raw(headers("bad") + ["", "text"] + lines)


def uu_part():
    return raw(headers("uupart", 'multipart/mixed; boundary="b1"') + [
        "", "--b1", "Content-Type: text/plain", "", "see below",
        "--b1", 'Content-Type: application/octet-stream; name="u.bin"',
        "Content-Transfer-Encoding: x-uuencode", ""] + uu_lines("u.bin", payload(50)) + [
        "--b1--", "epilogue"])


def pdf_single():
    msg = MIMEApplication(payload(500), "pdf", Name="doc.pdf")
    return wire(stamp(msg, "pdf only"))


def gif_7bit():
    msg = Message()
    msg["Content-Type"] = "image/gif"
    msg["Content-Transfer-Encoding"] = "7bit"
    msg.set_payload("GIF89a line one\nline two\n")
    return wire(stamp(msg, "gif"))


def no_type_after_named():
    msg = MIMEMultipart("mixed")
    msg.attach(MIMEText("first\n", "plain", "us-ascii"))
    named = MIMEText("attached text\n", "plain", "us-ascii")
    named.add_header("Content-Disposition", "attachment", filename="named.txt")
    msg.attach(named)
    bare = Message()  # no header at all: plain text by default (RFC 2045, 5.2)
    bare.set_payload("bare part\n")
    msg.attach(bare)
    return wire(stamp(msg, "bare"))


def delimiter_last():
    return raw(headers("cut", 'multipart/mixed; boundary="b2"') + [
        "", "preamble", "--b2", "Content-Type: text/plain", "", "kept text", "--b2"])


def padded_delimiters():
    # RFC 2046, 5.1.1: blanks after a delimiter line are transport padding.
    return raw(headers("padded", 'multipart/mixed; boundary="b5"') + [
        "", "--b5  ", "Content-Type: text/plain", "", "first", "--b5\t",
        'Content-Type: application/octet-stream; name="p.bin"', "Content-Transfer-Encoding: base64",
        "", binascii.b2a_base64(payload(20), newline=False).decode(), "--b5-- ", "epilogue"])


def no_delimiter():
    return raw(headers("nodelim", 'multipart/mixed; boundary="b3"') + [
        "", "just some text", "--b3x not a delimiter"])


def japanese_name():
    name = "=?ISO-2022-JP?B?" + binascii.b2a_base64(
        "資料.txt".encode("iso-2022-jp"), newline=False).decode() + "?="
    return raw(headers("jp", 'multipart/mixed; boundary="b4"') + [
        "", "--b4", "Content-Type: text/plain", "", "body",
        "--b4", f'Content-Type: text/plain; name="{name}"', "Content-Transfer-Encoding: base64",
        ""] + [binascii.b2a_base64(b"data\r\n", newline=False).decode()] + ["--b4--"])


def rfc2231_names():
    # RFC 2231 names: a single value and one split into sections, both UTF-8
    # as the email package writes them, and an ISO-2022-JP one by hand.
    msg = EmailMessage()
    msg["Subject"] = "rfc2231"
    msg.set_content("names\n")
    msg.add_attachment(b"one", maintype="application", subtype="octet-stream",
                       filename="\u8cc7\u6599.txt")
    msg.add_attachment(b"two", maintype="application", subtype="octet-stream",
                       filename="\u8cc7\u6599" * 12 + ".txt")
    data = wire(msg)
    boundary = msg.get_boundary()
    jis = "".join(f"%{b:02X}" for b in "\u8cc7\u6599".encode("iso-2022-jp"))
    third = raw([f"--{boundary}", "Content-Type: application/octet-stream",
                 "Content-Transfer-Encoding: base64",
                 f"Content-Disposition: attachment; filename*=iso-2022-jp'ja'{jis}.txt", "",
                 "dGhyZWU="])
    closing = f"--{boundary}--".encode()
    return data.replace(closing, third + closing)


def b64(data):
    return binascii.b2a_base64(data, newline=False).decode()


def percent(data):
    return "".join(chr(b) if b < 0x80 and (chr(b).isalnum() or chr(b) in "-._") else "%%%02X" % b for b in data)


def sjis_word(text):
    return "=?Shift_JIS?B?" + b64(text.encode("cp932")) + "?="


def utf8_word(text):
    return "=?UTF-8?B?" + b64(text.encode("utf-8")) + "?="


def names_qp():
    """Quoted-printable with "_" and "=00", and attachment names whose
    Shift_JIS second bytes are 5C and 7C ("\\", "|"), in UTF-8 outside
    Latin-1, and with some of the nine forbidden characters in them."""
    def part(headers, body):
        return ["--n1"] + headers + ["", body]
    octets = "Content-Type: application/octet-stream"
    base64 = "Content-Transfer-Encoding: base64"
    disposition = "Content-Disposition: attachment; "
    lines = headers("names", 'multipart/mixed; boundary="n1"') + [""]
    lines += ["--n1", "Content-Type: text/plain; charset=shift_jis",
              "Content-Transfer-Encoding: quoted-printable", "", "=93_=93_ a_b", "=8E=9E_1=00x"]
    lines += part([octets + '; name="data.bin"', "Content-Transfer-Encoding: quoted-printable"],
                  "a=00b_c=00=00d=5F")
    lines += part([octets, disposition + 'filename="%s"' % sjis_word("ソフト一覧表.xls"), base64],
                  b64(b"xls"))
    lines += part([octets, disposition + "filename*=shift_jis''" +
                   percent("ポスター案.pdf".encode("cp932")), base64], b64(b"pdf"))
    lines += part([octets, disposition + 'filename="%s"' % sjis_word("①表:案?<x>.txt"), base64],
                  b64(b"sjis"))
    lines += part([octets, disposition + "filename*=utf-8''" +
                   percent("Отчёт ソ表|final.txt".encode("utf-8")), base64], b64(b"utf8 2231"))
    lines += part(['Content-Type: text/plain; name="%s"' % utf8_word("Ωmega «日本» ①\\x.txt"), base64],
                  b64(b"utf8 word"))
    return raw(lines + ["--n1--"])


FORBIDDEN = '\\/:*?"<>|'


def names_qp_expected(data):
    """What Python's email package extracts from names_qp (a Shift_JIS label
    read as cp932), the nine characters taken out of each name: "text" and
    the body text, then "file", the name in the bytes of its label's
    family (cp932 or UTF-8) and the decoded bytes, all in hex, and the
    transfer encoding."""
    import re
    from email import message_from_bytes
    msg = message_from_bytes(re.sub(rb"(?i)shift_jis", b"cp932", data), policy=policy.default)
    out = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True)
        name = part.get_filename()
        if name is None:
            out.append("text\t%s\n" % payload.hex())
            continue
        raw_headers = " ".join(str(value) for key, value in part.raw_items()).lower()
        codec = "utf-8" if "utf-8" in raw_headers else "cp932"
        clean = "".join(c for c in name if c not in FORBIDDEN)
        out.append("file\t%s\t%s\t%s\n" % (clean.encode(codec).hex(), payload.hex(),
                                           part.get("Content-Transfer-Encoding", "7bit").lower()))
    return "".join(out)


def deep_embedded(depth):
    lines = headers("deep", "message/rfc822") + [""]
    for _ in range(depth):
        lines += ["Content-Type: message/rfc822", ""]
    return raw(lines + ["Content-Type: text/plain", "", "deepest"])


def deep_multipart(depth):
    lines = headers("deepmp", 'multipart/mixed; boundary="d0"') + [""]
    for i in range(1, depth):
        lines += [f"--d{i - 1}", f'Content-Type: multipart/mixed; boundary="d{i}"', ""]
    lines += [f"--d{depth - 1}", "", "deepest"]
    return raw(lines)


MESSAGES = {
    "qp_plain": qp_plain, "html_single": html_single, "alternative": alternative,
    "mixed_pdf": mixed_pdf, "nested": nested, "embedded": embedded,
    "embedded_single": embedded_single, "uu_plain": uu_plain, "uu_two": uu_two, "uu_qp": uu_qp,
    "uu_noend": uu_noend, "uu_bad": uu_bad, "uu_part": uu_part, "pdf_single": pdf_single,
    "gif_7bit": gif_7bit, "no_type_after_named": no_type_after_named,
    "delimiter_last": delimiter_last, "padded_delimiters": padded_delimiters, "no_delimiter": no_delimiter,
    "japanese_name": japanese_name, "rfc2231_names": rfc2231_names, "names_qp": names_qp,
    "deep_embedded": lambda: deep_embedded(20000),
    "deep_multipart": lambda: deep_multipart(5000),
}


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, make in MESSAGES.items():
        (out / f"{name}.eml").write_bytes(make())
    (out / "names_qp.expected").write_text(names_qp_expected(names_qp()))


if __name__ == "__main__":
    main()
