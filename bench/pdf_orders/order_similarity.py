#!/usr/bin/python3
"""Reading-order similarity of pdfk's text beside pdftotext and mutool, on documents with a known text.

Usage: order_similarity.py PDFK_BINARY [DOCUMENTS] [--per-file]   (DOCUMENTS: bench/pdf_orders/documents)

Each NAME.pdf has NAME.truth.json (tools/pdf-fixtures/make_order_set.py) with its pages' text in reading
order. A tool's text of the whole document is compared with the known text as public markdown benchmarks
do: the normalised indel similarity 1 - distance / (length a + length b) over characters, where the
distance counts the characters to insert and delete (so it is 2 * LCS / (length a + length b)). Text read
in the wrong order, line numbers or running heads read into the text, and lost or doubled text all lower
it; a bag of words cannot see the first. Scores are averaged per class (the name up to its first "_").

Before comparing, every text is NFKC-folded, markdown markers, table pipes and <sup>/<sub> markup are
removed, runs of leader dots are dropped (a leader is no content), format characters (directional marks)
are dropped and white space becomes one blank.
pdftotext runs in its reading-order mode (no -layout), mutool as `draw -F txt`. A refusal scores 0.
"""
import json
import pathlib
import re
import sys
import unicodedata

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "pdf_words"))
from word_recall import MARKERS, TOOLS, page_count, tool_pages  # noqa: E402

LEADERS = re.compile(r"(?:\.\s?){3,}")


def normalise(text):
    text = unicodedata.normalize("NFKC", MARKERS.sub(" ", text))
    text = LEADERS.sub(" ", text)
    # Directional marks and other format characters are invisible: no reader sees them.
    text = "".join(ch for ch in text if unicodedata.category(ch) != "Cf")
    return " ".join(text.split())


def lcs_length(a, b):
    """Bit-parallel LCS length (Hyyro): one big-integer step per character of the longer text."""
    if len(a) < len(b):
        a, b = b, a
    if not b:
        return 0
    masks = {}
    for i, ch in enumerate(b):
        masks[ch] = masks.get(ch, 0) | (1 << i)
    full = (1 << len(b)) - 1
    v = full
    for ch in a:
        u = v & masks.get(ch, 0)
        v = ((v + u) | (v - u)) & full
    return len(b) - bin(v).count("1")


def similarity(ours, truth):
    if not ours and not truth:
        return 1.0
    return 2 * lcs_length(ours, truth) / (len(ours) + len(truth))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    per_file = "--per-file" in sys.argv
    if not args:
        print(__doc__)
        return 2
    pdfk = args[0]
    folder = pathlib.Path(args[1]) if len(args) > 1 else ROOT / "bench" / "pdf_orders" / "documents"
    classes = {}
    for pdf in sorted(folder.glob("*.pdf")):
        truth_path = pdf.with_suffix(".truth.json")
        if not truth_path.exists():
            continue
        truth = json.loads(truth_path.read_text(encoding="utf-8"))["pages"]
        known = normalise("\n".join(p["text"] for p in truth))
        n = page_count(pdf) or len(truth)
        pages = tool_pages(pdfk, pdf, n)
        scores = {}
        for tool in TOOLS:
            got = pages[tool]
            scores[tool] = similarity(normalise("\n".join(got)), known) if got is not None else 0.0
        cls = pdf.stem.split("_")[0]
        classes.setdefault(cls, []).append(scores)
        if per_file:
            print(f"{pdf.stem:28} " + "  ".join(f"{t} {scores[t]:.3f}" for t in TOOLS))
    print(f"{'class':10} {'files':>5} " + " ".join(f"{t:>10}" for t in TOOLS))
    for cls, rows in sorted(classes.items()):
        means = [sum(r[t] for r in rows) / len(rows) for t in TOOLS]
        print(f"{cls:10} {len(rows):5} " + " ".join(f"{m:10.3f}" for m in means))
    return 0


if __name__ == "__main__":
    sys.exit(main())
