#!/usr/bin/env python3
"""Database archives of about 1 MB that decode to GiBs, for measuring what an
import holds: each is a well-formed archive (manifest, a databases row) within
the import's declared limits (a million entries, 4 GiB uncompressed).

  big-row.zip        pages.ndjson: one row of 1 GiB (a page with a text member of "a"s)
  bad-utf8.zip       two tables of 512 MiB of 0xFF bytes in lines of 64 KiB
  bad-utf8-line.zip  the same, each table one line without a line feed
  eight-tables.zip   eight tables of 500 MiB of 0xFF bytes in lines of 64 KiB

Usage: make_archives.py OUT_FOLDER
"""
import os
import sys
import zipfile

MIB = 1 << 20
CHUNK = 8 * MIB


def add_repeated(zf, name, block, total, ending=b"", opening=b""):
    """Writes `opening`, `block` over and over up to `total` bytes (streamed), then `ending`."""
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    piece = block * max(1, CHUNK // len(block))
    with zf.open(info, "w", force_zip64=False) as out:
        out.write(opening)
        left = total
        while left > 0:
            n = min(left, len(piece))
            out.write(piece[:n])
            left -= n
        out.write(ending)


def archive(path, tables):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as zf:
        zf.writestr("manifest.json", '{"format":"zentrova-db","schemaVersion":"2"}\n')
        zf.writestr("databases.ndjson", '{"_id":"hostile","name":"Hostile"}\n')
        for table in tables:
            add_repeated(zf, *table)
    print(f"{path}: {os.path.getsize(path)} bytes")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ff_lines = b"\xff" * 65_535 + b"\n"
    # The big row is valid JSON: a page whose one text member is 1 GiB of "a".
    archive(os.path.join(out, "big-row.zip"),
            [("pages.ndjson", b"a", 1024 * MIB, b'"}\n', b'{"_id":"big","text":"')])
    archive(os.path.join(out, "bad-utf8.zip"),
            [("pages.ndjson", ff_lines, 512 * MIB, b""), ("values.ndjson", ff_lines, 512 * MIB, b"")])
    archive(os.path.join(out, "bad-utf8-line.zip"),
            [("pages.ndjson", b"\xff", 512 * MIB, b""), ("values.ndjson", b"\xff", 512 * MIB, b"")])
    names = ["pages", "charts", "attributes", "products", "values", "agents", "messages", "events"]
    archive(os.path.join(out, "eight-tables.zip"), [(n + ".ndjson", ff_lines, 500 * MIB, b"") for n in names])


if __name__ == "__main__":
    main()
