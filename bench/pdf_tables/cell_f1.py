#!/usr/bin/python3
"""Cell F1 of the tables in pdfk's markdown over the table benchmark's documents.

Usage: cell_f1.py PDFK_BINARY [DOCUMENTS]   (DOCUMENTS: bench/pdf_tables/documents)

Each NAME.pdf has NAME.truth.json with its pages' tables as rows of cells: in documents/
written with the generated PDFs (tools/pdf-fixtures/make_table_set.py), in public/ written
by hand for pages of public PDFs (public/README.md). Score the two folders apart.

A cell counts by its text together with the first cell of its row and the header cell of
its column, so a merged or split column, a glued pair of numbers or a row read into the
wrong table each lose cells; empty cells are not counted. Precision is the share of the
cells of pdfk's tables that the truth holds, recall the share of the truth's cells that
pdfk's tables hold, per document, then averaged (mean F1); a document without tables
scores 1 when none is read and 0 otherwise. Tables are read from the markdown's pipe
tables; text outside them counts for nothing. No peer table extractor is on this machine (pdfplumber, camelot and tabula are
not Debian packages, and mutool 1.21 finds no tables), so the figure stands alone.
"""
import collections
import json
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
SEPARATOR = re.compile(r"^\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$")
MARKUP = re.compile(r"</?(?:sup|sub|u|s|br)\s*/?>|\*\*|\*")


def norm(cell):
    return " ".join(MARKUP.sub("", cell).split())


def markdown_tables(text):
    tables, current = [], []
    for line in text.splitlines():
        s = line.strip()
        if s.startswith("|") and s.endswith("|") and len(s) > 1:
            if SEPARATOR.match(s):
                continue
            current.append([norm(c) for c in s[1:-1].split("|")])
        elif current:
            tables.append(current)
            current = []
    if current:
        tables.append(current)
    return tables


def keyed_cells(table):
    if not table:
        return collections.Counter()
    header = table[0]
    out = collections.Counter()
    for r, row in enumerate(table):
        for c, cell in enumerate(row):
            if not cell:
                continue
            first = row[0] if c > 0 else ""
            head = header[c] if r > 0 and c < len(header) else ""
            out[(cell, first, head)] += 1
    return out


def score(truth_tables, ours_tables):
    want = collections.Counter()
    for t in truth_tables:
        want += keyed_cells([[norm(c) for c in row] for row in t])
    got = collections.Counter()
    for t in ours_tables:
        got += keyed_cells(t)
    if not want and not got:
        return 1.0, 1.0, 1.0  # a page of no tables read as none
    hit = sum((want & got).values())
    p = hit / sum(got.values()) if got else 0.0
    r = hit / sum(want.values()) if want else 1.0
    f = 2 * p * r / (p + r) if p + r else 0.0
    return p, r, f


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    pdfk = sys.argv[1]
    folder = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "bench/pdf_tables/documents"
    f1s = []
    for truth_path in sorted(folder.glob("*.truth.json")):
        pdf = truth_path.with_name(truth_path.name.replace(".truth.json", ".pdf"))
        truth = json.loads(truth_path.read_text(encoding="utf-8"))["pages"]
        r = subprocess.run([pdfk, "convert", str(pdf)], capture_output=True, text=True, errors="replace")
        pages = json.loads(r.stdout)["pages"] if r.returncode == 0 else []
        want = [t for page in truth for t in page["tables"]]
        ours = [t for page in pages for t in markdown_tables(page["markdown"])]
        p, rc, f = score(want, ours)
        f1s.append(f)
        print(f"{pdf.stem:24} precision {p:.3f}  recall {rc:.3f}  F1 {f:.3f}  tables {len(ours)}/{len(want)}")
    if f1s:
        print(f"mean cell F1 over {len(f1s)} documents: {sum(f1s) / len(f1s):.3f} (target 0.85)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
