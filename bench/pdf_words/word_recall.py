#!/usr/bin/python3
"""Word recall and precision of pdfk's markdown beside pdftotext and mutool.

Usage: word_recall.py PDFK_BINARY [--shared DIR] [--generated DIR] [--per-file]

Two sets are measured:

- generated (default libs/pdf_kestrel/fixtures/patent): each NAME.pdf has NAME.truth.json with
  the words a reader should get (body text, no running heads or gutter line numbers). Recall
  is the share of the truth's words a tool gives, precision the share of a tool's words that
  are in the truth (multisets per page). "order" is the same recall over pairs of
  neighbouring words: text from two columns read line by line across the gutter, or a
  header glued into a column, loses pairs but no words.
- shared (default $ZENTROVA_SHARED_DATA/pdfs, searched recursively): no truth exists, so
  each tool is measured against the words the other two agree on (their multiset
  intersection, per page): recall is the share of those a tool gives, precision the share
  of a tool's words found in either of the other two. A file a tool refuses counts as
  giving no words; the refusals are counted per tool.

Markdown markers, table pipes and <sup>/<sub> markup are removed, words are NFKC-folded
(so a superscript digit reads as a digit) and stripped of surrounding punctuation.
Pages that pdfk returns as needing recognition count with whatever text they carry.
"""
import argparse
import collections
import json
import os
import pathlib
import re
import subprocess
import sys
import unicodedata

ROOT = pathlib.Path(__file__).resolve().parents[2]
MARKERS = re.compile(r"</?(?:sup|sub|u|s|br)\s*/?>|\*\*|\*|^#+\s|^\s*[-|: ]+\s*$|\||^>\s?|^```.*$|!\[[^\]]*\]\([^)]*\)",
                     re.MULTILINE)
PUNCT = "\"'()[]{}.,;:!?`“”‘’«»"


def words(text):
    text = unicodedata.normalize("NFKC", MARKERS.sub(" ", text))
    out = []
    for w in text.split():
        w = w.strip(PUNCT)
        if w and any(ch.isalnum() for ch in w):
            out.append(w)
    return out


def pairs(ws):
    return collections.Counter(zip(ws, ws[1:]))


def run(cmd, timeout=120):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0:
        return None
    return r.stdout.decode("utf-8", errors="replace")


def page_count(path):
    out = run(["pdfinfo", str(path)])
    if out:
        m = re.search(r"^Pages:\s+(\d+)", out, re.MULTILINE)
        if m:
            return int(m.group(1))
    return 0


def pdfk_pages(pdfk, path):
    out = run([pdfk, "convert", str(path)])
    if out is None:
        return None
    try:
        return [p["markdown"] for p in json.loads(out)["pages"]]
    except (ValueError, KeyError):
        return None


def pdftotext_pages(path, n):
    out = run(["pdftotext", "-q", "-enc", "UTF-8", str(path), "-"])
    if out is None:
        return None
    pages = out.split("\f")
    return (pages + [""] * n)[:n]


def mutool_pages(path, n):
    out = run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", str(path)])
    if out is None:
        return None
    pages = out.split("\f")
    return (pages + [""] * n)[:n]


TOOLS = ("pdfk", "pdftotext", "mutool")


def tool_pages(pdfk, path, n):
    return {"pdfk": pdfk_pages(pdfk, path), "pdftotext": pdftotext_pages(path, n), "mutool": mutool_pages(path, n)}


class Score:
    def __init__(self):
        self.hit = self.want = self.kept = self.given = 0
        self.pair_hit = self.pair_want = 0
        self.refused = 0

    def add(self, ours, reference, allowed=None):
        o, r = collections.Counter(ours), collections.Counter(reference)
        self.hit += sum((o & r).values())
        self.want += sum(r.values())
        a = collections.Counter(allowed) if allowed is not None else r
        self.kept += sum((o & a).values())
        self.given += sum(o.values())

    def add_pairs(self, ours, reference):
        o, r = pairs(ours), pairs(reference)
        self.pair_hit += sum((o & r).values())
        self.pair_want += sum(r.values())

    def line(self, name, with_order):
        recall = self.hit / self.want if self.want else 1.0
        precision = self.kept / self.given if self.given else 1.0
        s = f"  {name:10} recall {recall:.3f}  precision {precision:.3f}"
        if with_order:
            s += f"  order {self.pair_hit / self.pair_want if self.pair_want else 1.0:.3f}"
        return s + f"  refused {self.refused}"


def print_scores(title, scores, truth):
    print(title)
    for tool in TOOLS:
        print(scores[tool].line(tool, truth))


def generated(pdfk, folder, per_file):
    scores = {t: Score() for t in TOOLS}
    for truth_path in sorted(folder.glob("*.truth.json")):
        pdf = truth_path.with_name(truth_path.name.replace(".truth.json", ".pdf"))
        truth = json.loads(truth_path.read_text(encoding="utf-8"))["pages"]
        got = tool_pages(pdfk, pdf, len(truth))
        file_scores = {t: Score() for t in TOOLS}
        for tool in TOOLS:
            pages = got[tool]
            if pages is None:
                scores[tool].refused += 1
                pages = [""] * len(truth)
            for page, want in zip(pages, truth):
                ref = words(want["text"])
                for cells in want["tables"]:
                    for row in cells:
                        for cell in row:
                            ref += words(cell)
                ours = words(page)
                for s in (scores[tool], file_scores[tool]):
                    s.add(ours, ref)
                    s.add_pairs(ours, words(want["text"]))
        if per_file:
            print_scores(pdf.name, file_scores, True)
    print_scores(f"generated set ({folder}):", scores, True)
    return scores


def shared(pdfk, folder, per_file):
    scores = {t: Score() for t in TOOLS}
    for pdf in sorted(folder.rglob("*.pdf")):
        n = page_count(pdf)
        got = tool_pages(pdfk, pdf, n)
        if n == 0:
            # A file no peer reads gives nobody words; count who refuses it.
            for tool in TOOLS:
                if got[tool] is None:
                    scores[tool].refused += 1
            continue
        for tool in TOOLS:
            if got[tool] is None:
                scores[tool].refused += 1
        pages = {t: (got[t] if got[t] is not None else [""] * n) for t in TOOLS}
        file_scores = {t: Score() for t in TOOLS}
        for k in range(n):
            ws = {t: words(pages[t][k]) if k < len(pages[t]) else [] for t in TOOLS}
            for tool in TOOLS:
                a, b = (collections.Counter(ws[t]) for t in TOOLS if t != tool)
                agreed = list((a & b).elements())
                either = list((a | b).elements())
                for s in (scores[tool], file_scores[tool]):
                    s.add(ws[tool], agreed, either)
        if per_file:
            print_scores(pdf.name, file_scores, False)
    print_scores(f"shared PDFs ({folder}):", scores, False)
    return scores


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pdfk")
    ap.add_argument("--shared", default=os.path.join(os.environ.get("ZENTROVA_SHARED_DATA", "/work/shared/data"), "pdfs"))
    ap.add_argument("--generated", default=str(ROOT / "libs/pdf_kestrel/fixtures/patent"))
    ap.add_argument("--per-file", action="store_true")
    args = ap.parse_args()
    if pathlib.Path(args.generated).is_dir():
        generated(args.pdfk, pathlib.Path(args.generated), args.per_file)
    if pathlib.Path(args.shared).is_dir():
        shared(args.pdfk, pathlib.Path(args.shared), args.per_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
