#!/usr/bin/python3
"""Writes damaged and oddly encrypted PDFs that readers such as pdftotext still open.

Run by hand (not in CI) after changing a document; the output is committed:

    /usr/bin/python3 tools/pdf-fixtures/make_damaged_set.py [out-dir]

out-dir defaults to libs/pdf_kestrel/fixtures/documents. Debian package: qpdf.

- attachments_only_encrypted.pdf: a security handler that encrypts embedded files only
  (/EFF, with /StmF and /StrF /Identity), so the pages are plain; the owner password is set,
  the user password empty.
- no_header.pdf: a well-formed file whose "%PDF-1.4" line is gone.
- destroyed_trailer.pdf: the cross-reference table, trailer and startxref overwritten with
  junk; the objects are intact.
"""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../libs/pdf_kestrel/fixtures/documents")

TEXT = [
    "Attachments of this filing are sealed; the pages themselves are plain.",
    "The examiner reads the claims and the description without a password.",
]


def objects(text_lines):
    ops = "BT /F1 12 Tf 72 700 Td " + " ".join(f"({t}) Tj 0 -16 Td" for t in text_lines) + " ET"
    return [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        f"<< /Length {len(ops)} >>\nstream\n{ops}\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]


def build(objs, trailer_extra="", header="%PDF-1.6\n"):
    out = header
    offsets = []
    for i, body in enumerate(objs, start=1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n{body}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n"
    for off in offsets:
        out += f"{off:010d} 00000 n \n"
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R{trailer_extra} >>\nstartxref\n{xref}\n%%EOF\n"
    return out


def encryption_entries():
    """O, U, P and the first ID of a file qpdf encrypts with AES-128 (revision 4), user
    password empty: the password check depends on these alone."""
    with tempfile.TemporaryDirectory() as tmp:
        plain = os.path.join(tmp, "plain.pdf")
        locked = os.path.join(tmp, "locked.pdf")
        with open(plain, "w", encoding="latin-1") as f:
            f.write(build(objects(TEXT)))
        subprocess.run(["qpdf", "--static-id", "--encrypt", "", "owner-secret", "128", "--use-aes=y", "--",
                        plain, locked], check=True)
        raw = open(locked, "rb").read()
    text = raw.decode("latin-1")
    enc = re.search(r"/Encrypt\s+(\d+)\s+0\s+R", text)
    ident = re.search(r"/ID\s*\[\s*<([0-9a-fA-F]+)>", text)
    if not enc or not ident:
        sys.exit("qpdf's output has no /Encrypt reference or /ID in a readable trailer")
    body = re.search(rf"\n{enc.group(1)} 0 obj\s*(<<.*?>>)\s*endobj", text, re.S).group(1)
    o = re.search(r"/O\s*(<[0-9a-fA-F]+>|\((?:\\.|[^\\)])*\))", body, re.S).group(1)
    u = re.search(r"/U\s*(<[0-9a-fA-F]+>|\((?:\\.|[^\\)])*\))", body, re.S).group(1)
    p = re.search(r"/P\s*(-?\d+)", body).group(1)
    return o, u, p, ident.group(1)


def main():
    os.makedirs(OUT, exist_ok=True)
    o, u, p, ident = encryption_entries()
    objs = objects(TEXT)
    objs.append(f"<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /AuthEvent /EFOpen /CFM /AESV2 "
                f"/Length 16 >> >> /StmF /Identity /StrF /Identity /EFF /StdCF /O {o} /U {u} /P {p} >>")
    with open(os.path.join(OUT, "attachments_only_encrypted.pdf"), "w", encoding="latin-1") as f:
        f.write(build(objs, f" /Encrypt 6 0 R /ID [<{ident}> <{ident}>]"))

    plain = build(objects(["A file that lost its first line.", "Its objects and cross-references are sound."]))
    with open(os.path.join(OUT, "no_header.pdf"), "w", encoding="latin-1") as f:
        f.write(plain[len("%PDF-1.6\n"):])

    plain = build(objects(["The end of this file was overwritten.", "Every object before it is intact."]))
    cut = plain.index("xref\n")
    junk = "".join(chr(33 + (k * 7) % 90) for k in range(len(plain) - cut))
    with open(os.path.join(OUT, "destroyed_trailer.pdf"), "w", encoding="latin-1") as f:
        f.write(plain[:cut] + junk)


if __name__ == "__main__":
    main()
