#!/usr/bin/env python3
"""Compares the words of each page as pdfk extracts them with pdftotext's, for review.

Usage: compare_words.py PDFK_BINARY [FOLDER]   (FOLDER: ../shared/data/pdfs/pdfplumber-tests)

Markdown markers are removed from pdfk's page text; words are compared as multisets, so
only missing, extra, split or glued words show, not differences of order. Not run in CI.
"""
import collections
import json
import pathlib
import re
import subprocess
import sys

MARKERS = re.compile(r"</?(?:sup|sub|u|s)>|\*\*|\*|^#+\s|^\s*[-|]+\s*$|\|", re.MULTILINE)


def words(text):
    return collections.Counter(w for w in MARKERS.sub(" ", text).split() if w)


def pdftotext_pages(path, count):
    out = []
    for page in range(1, count + 1):
        r = subprocess.run(["pdftotext", "-q", "-f", str(page), "-l", str(page), "-layout", str(path), "-"],
                           capture_output=True, text=True, errors="replace")
        out.append(r.stdout)
    return out


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    pdfk = sys.argv[1]
    folder = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else
                          pathlib.Path(__file__).resolve().parents[3] / ".." / "shared/data/pdfs/pdfplumber-tests")
    if not folder.is_dir():
        print(f"skipped: no PDF folder at {folder}")
        return 0
    total_missing = total_extra = total_words = 0
    for path in sorted(folder.glob("*.pdf")):
        r = subprocess.run([pdfk, "convert", str(path)], capture_output=True, text=True, errors="replace")
        if r.returncode != 0:
            print(f"{path.name}: pdfk failed: {r.stderr.strip().splitlines()[-1:]}")
            continue
        pages = json.loads(r.stdout)["pages"]
        theirs = pdftotext_pages(path, len(pages))
        for page, (ours_page, their_text) in enumerate(zip(pages, theirs), start=1):
            if ours_page["needsOcr"]:
                continue
            ours, them = words(ours_page["markdown"]), words(their_text)
            missing, extra = them - ours, ours - them
            total_words += sum(them.values())
            total_missing += sum(missing.values())
            total_extra += sum(extra.values())
            if missing or extra:
                print(f"{path.name} p{page}: {sum(missing.values())} missing, {sum(extra.values())} extra")
                print("   missing:", " ".join(sorted(missing.elements())[:15]))
                print("   extra:  ", " ".join(sorted(extra.elements())[:15]))
    print(f"total: {total_words} pdftotext words, {total_missing} missing, {total_extra} extra")
    return 0


if __name__ == "__main__":
    sys.exit(main())
