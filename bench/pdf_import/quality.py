#!/usr/bin/env python3
"""Quality of the PDF import over the shared PDFs, beside pdftotext and mutool.

Words: per page, the words of our markdown (markup stripped, NFKC, lower-cased)
against those of `pdftotext -layout -f N -l N` and `mutool draw -F txt` for the
same page, as multisets: recall (share of the peer's words we give) and precision
(share of ours the peer gives). Pages under 90 % recall against both peers are
listed with the stage at fault: the words both peers give are followed through
what `pdfk dump` extracts, what the furniture split keeps (`pdfk probe
furniture`), the lines the layout makes of the rest (`pdfk probe layout --log
debug`, whose lines for the page are kept) and our markdown; the stage that
loses the most of them is named (fonts when the items are there but spelled
otherwise, word gaps when only the blanks between words differ; tables or
markdown by whether the page is a table page); a page withheld for OCR names
the page classification and its reason.

Headings: the outline titles (`mutool show FILE outline`) found as "#" lines on
their page and whether their levels follow the outline's nesting; the H1-H6 texts
of tagged documents (`pdfinfo -struct-text`) found as headings.

Tables: against the hand-written expectations in tables.json: found on the page,
the cell-set F1 after white-space normalisation, rows x columns.

The report is written to OUT/report.json; the one before it is kept as
OUT/previous.json and the summary figures are printed beside its.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import unicodedata

OUTLINED = ["chelsea_pdta.pdf", "issue-982-example.pdf", "issue-71-duplicate-chars.pdf", "pdffill-demo.pdf"]
TAGGED = ["word365_structure.pdf", "hello_structure.pdf"]
LOW_RECALL = 0.9


def run(argv, timeout=300):
    """Standard output of a peer as text; None when it fails or runs too long."""
    out = run_both(argv, timeout)
    return out[0] if out else None


def run_both(argv, timeout=300):
    """Standard output and standard error as text; None when the program fails or runs too long."""
    try:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if done.returncode != 0:
        return None
    return done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def norm(text):
    return unicodedata.normalize("NFKC", text).lower()


def strip_markdown(md):
    out = []
    for line in md.splitlines():
        if re.fullmatch(r"\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*", line):
            continue  # a table's rule row
        line = re.sub(r"^\s{0,3}#{1,6}\s+", "", line)
        line = re.sub(r"^\s*(?:[-*+]|\d+[.)])\s+", "", line)
        line = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", line)  # links keep their text
        line = line.replace("|", " ").replace("**", " ").replace("`", " ")
        line = re.sub(r"(?<!\w)[*_]+|[*_]+(?!\w)", " ", line)  # emphasis marks at word edges
        out.append(line)
    return "\n".join(out)


def words(text):
    return collections.Counter(re.findall(r"\w+", norm(text)))


def recall_precision(ours, peer):
    common = sum((ours & peer).values())
    n_peer, n_ours = sum(peer.values()), sum(ours.values())
    return (common / n_peer if n_peer else None, common / n_ours if n_ours else None)


def convert(pdfk, path):
    text = run([pdfk, "convert", path])
    if text is None:
        return None
    try:
        return json.loads(text)
    except ValueError:
        return None


def page_count(path):
    info = run(["pdfinfo", path]) or ""
    m = re.search(r"^Pages:\s+(\d+)", info, re.M)
    return int(m.group(1)) if m else 0


def word_report(name, path, result):
    pages = []
    markdown = {p["pageIndex"] + 1: p["markdown"] for p in result["pages"]} if result else {}
    reasons = {p["pageIndex"] + 1: p["reason"] for p in result["pages"]} if result else {}
    for n in range(1, page_count(path) + 1):
        ours = words(strip_markdown(markdown.get(n, "")))
        row, bags = {"file": name, "page": n, "ours": sum(ours.values())}, {}
        if reasons.get(n):
            row["reason"] = reasons[n]
        peers = {
            "pdftotext": run(["pdftotext", "-layout", "-f", str(n), "-l", str(n), path, "-"]),
            "mutool": run(["mutool", "draw", "-F", "txt", "-o", "-", path, str(n)]),
        }
        for peer, text in peers.items():
            if text is None:
                continue
            w = words(text)
            r, p = recall_precision(ours, w)
            row[peer] = {"words": sum(w.values()), "recall": r, "precision": p}
            bags[peer] = w
        if low_recall(row):
            # Kept only until the stage at fault is found; not written to the report.
            row["_bags"] = (ours, bags["pdftotext"] & bags["mutool"])
        pages.append(row)
    return pages


def low_recall(row):
    return all(peer in row and row[peer]["words"] and row[peer]["recall"] < LOW_RECALL
               for peer in ("pdftotext", "mutool"))


def probe_json(argv):
    out = run_both(argv)
    if out is None:
        return None, ""
    try:
        return json.loads(out[0]), out[1]
    except ValueError:
        return None, out[1]


class StageProbe:
    """What each stage before the markdown holds of one document, from the developer tool:
    the extracted items, the furniture flags over them and the layout's lines of the kept
    items. Run once per document, only for documents with a low page."""

    def __init__(self, pdfk, path, result, workdir):
        self.items, self.lines, self.layout_log = {}, {}, []  # items: page -> [(text, furniture)]
        dumped = run([pdfk, "dump", path])
        try:
            fixture = json.loads(dumped) if dumped else None
        except ValueError:
            fixture = None
        if fixture is None:
            return
        fixture["page_count"] = page_count(path)
        items = fixture["items"]
        fixture_path = os.path.join(workdir, "stage_probe.json")
        with open(fixture_path, "w", encoding="utf-8") as f:
            json.dump(fixture, f)
        flags, _ = probe_json([pdfk, "probe", "furniture", fixture_path])
        furniture = [i["furniture"] for i in flags["items"]] if flags else [False] * len(items)
        for item, is_furniture in zip(items, furniture):
            if item.get("kind") == "image":
                continue
            self.items.setdefault(item["page"], []).append((item["text"], is_furniture))
        # The layout over what the furniture split keeps, table pages marked as the entry marks them.
        table_pages = set(result.get("tablePages", [])) if result else set()
        fixture["items"] = [i for i, is_furniture in zip(items, furniture) if not is_furniture]
        for page in fixture["pages"]:
            page["has_table"] = page["page"] in table_pages
        with open(fixture_path, "w", encoding="utf-8") as f:
            json.dump(fixture, f)
        layout, log = probe_json([pdfk, "probe", "layout", fixture_path, "--log", "debug"])
        for page in (layout or {}).get("pages", []):
            self.lines[page["page"]] = [line["text"] for line in page["lines"]]
        self.layout_log = log.splitlines()
        os.remove(fixture_path)

    def log_for(self, page):
        return [line for line in self.layout_log if re.search(rf"\bpage {page}:", line)]


UNREADABLE = re.compile("[\ufffd\ue000-\uf8ff\x00-\x08\x0e-\x1f]")


def stage_at_fault(probe, page, ours, reference, result_page, table_page):
    """The stage that loses the most of the words both peers give, with each stage's recall."""
    total = sum(reference.values())

    def kept(bag):
        return sum((bag & reference).values()) / total if total else 1.0

    texts = [text for text, _ in probe.items.get(page, [])]
    items = words(" ".join(texts))
    body = words(" ".join(text for text, furniture in probe.items.get(page, []) if not furniture))
    recall = {"items": kept(items), "after_furniture": kept(body),
              "layout": kept(words("\n".join(probe.lines.get(page, [])))), "markdown": kept(ours)}
    # Recall only falls along the stages; a later stage that reads better than the one
    # before it (words the layout joins that items split) loses nothing.
    losses, before = {}, 1.0
    for stage, key in (("extraction", "items"), ("furniture", "after_furniture"), ("layout", "layout"),
                       ("tables" if table_page else "markdown", "markdown")):
        losses[stage] = max(0.0, before - recall[key])
        before = min(before, recall[key])
    stage = max(losses, key=losses.get)
    if losses[stage] == 0:
        stage = "none (every word both peers give is kept)"
    elif stage == "extraction" and texts:
        missing = reference - items
        compact = re.sub(r"\W+", "", norm("".join(texts)))
        # A missing word counts as glued when the letters hold it more often than the words do.
        glued = sum(min(m, compact.count(w) - items[w]) for w, m in missing.items())
        if missing and glued >= 0.8 * sum(missing.values()):
            stage = "extraction (word gaps)"  # the letters are there, the blanks between words are not
        elif UNREADABLE.search("".join(texts)) or sum(items.values()) >= 0.8 * total:
            stage = "fonts"  # the text is there, but it does not read as the peers read it
    if result_page and result_page.get("needsOcr"):
        stage = "page classification (" + (result_page.get("reason") or "needs OCR") + ")"
    return stage, {k: round(v, 3) for k, v in recall.items()}


def mean(values):
    values = [v for v in values if v is not None]
    return sum(values) / len(values) if values else None


def heading_lines(md):
    """(level, normalised text) of each "#" line."""
    out = []
    for line in md.splitlines():
        m = re.match(r"^(#{1,6})\s+(.*)$", line)
        if m:
            out.append((len(m.group(1)), squash(strip_markdown(m.group(2)))))
    return out


def squash(text):
    return " ".join(re.findall(r"\w+", norm(text)))


def outline(path):
    items = []
    for line in (run(["mutool", "show", path, "outline"]) or "").splitlines():
        m = re.match(r'^[-+|]?(\t+)"(.*)"\t#page=(\d+)', line)
        if m:
            items.append({"depth": len(m.group(1)) - 1, "title": m.group(2), "page": int(m.group(3))})
    return items


def heading_found(title, headings):
    t = squash(title)
    return next((lvl for lvl, h in headings if t and (t == h or t in h or (h and h in t and len(h) >= len(t) / 2))), None)


def outline_report(name, path, result):
    items = outline(path)
    by_page = {p["pageIndex"] + 1: heading_lines(p["markdown"]) for p in result["pages"]} if result else {}
    found, levels = 0, []
    rows = []
    for item in items:
        level = heading_found(item["title"], by_page.get(item["page"], []))
        rows.append({**item, "level": level})
        if level is not None:
            found += 1
            levels.append((item["depth"], level))
    # Levels follow the nesting when a deeper outline entry never gets a shallower or equal
    # "#" level than a shallower one, pair by pair over the entries found.
    pairs = [(d1 < d2) <= (l1 < l2) and (d1 == d2) <= (l1 == l2)
             for i, (d1, l1) in enumerate(levels) for d2, l2 in levels[i + 1:] + levels[:i]]
    return {"file": name, "titles": len(items), "found": found,
            "share": found / len(items) if items else None,
            "levels_follow_nesting": all(pairs) if levels else None,
            "nesting_pairs_kept": sum(pairs) / len(pairs) if pairs else None,
            "entries": rows}


def struct_headings(path):
    out, current, indent = [], None, 0
    for line in (run(["pdfinfo", "-struct-text", path]) or "").splitlines():
        depth = len(line) - len(line.lstrip(" "))
        if current is not None and depth <= indent:
            out.append(current)
            current = None
        m = re.match(r"^\s*(H[1-6])\b", line)
        if m and current is None:
            current, indent = {"tag": m.group(1), "text": ""}, depth
            continue
        if current is not None:
            s = re.match(r'^\s*"(.*)"\s*$', line)
            if s:
                current["text"] += s.group(1)
    if current is not None:
        out.append(current)
    return out


def tagged_report(name, path, result):
    heads = struct_headings(path)
    ours = [h for p in (result["pages"] if result else []) for h in heading_lines(p["markdown"])]
    rows = [{**h, "found": heading_found(h["text"], ours) is not None} for h in heads if squash(h["text"])]
    return {"file": name, "headings": len(rows), "found": sum(r["found"] for r in rows), "entries": rows}


def cell_norm(text):
    text = text.replace("**", "").replace("<br>", " ")
    return " ".join(unicodedata.normalize("NFKC", text).split())


def markdown_tables(md):
    """The pipe tables of a page, each a list of rows of cell texts."""
    tables, current = [], []
    for line in md.splitlines() + [""]:
        s = line.strip()
        if s.startswith("|"):
            if re.fullmatch(r"\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?", s):
                continue
            # One pipe opens and one closes a row: "||a|" is an empty first cell, not one cell.
            cells = s[1:-1].split("|") if len(s) > 1 and s.endswith("|") else s[1:].split("|")
            current.append([cell_norm(c) for c in cells])
        elif current:
            tables.append(current)
            current = []
    return tables


def cell_bag(rows):
    return collections.Counter(c for row in rows for c in row if c)


def f1(expected, found):
    common = sum((expected & found).values())
    if not common:
        return 0.0
    p, r = common / sum(found.values()), common / sum(expected.values())
    return 2 * p * r / (p + r)


def compare_table(expected, table):
    """F1 of one found table against an expectation; when the expectation holds only some
    rows of its table, the found rows compared are as many from the one that best matches
    the first expected row."""
    want = [[cell_norm(c) for c in row] for row in expected["rows"]]
    rows = table
    if expected.get("partial"):
        first = set(c for c in want[0] if c)
        start = max(range(len(table)), key=lambda i: len(first & set(table[i])), default=0)
        rows = table[start:start + len(want)]
    return f1(cell_bag(want), cell_bag(rows))


def table_report(fixtures, results):
    rows = []
    for t in fixtures:
        result = results.get(t["file"])
        md = next((p["markdown"] for p in result["pages"] if p["pageIndex"] + 1 == t["page"]), "") if result else ""
        found = markdown_tables(md)
        scored = sorted(((compare_table(t, tab), tab) for tab in found), key=lambda x: -x[0])
        best_f1, best = scored[0] if scored else (0.0, [])
        shape = t.get("shape", [len(t["rows"]), max(len(r) for r in t["rows"])])
        got = [len(best), max((len(r) for r in best), default=0)]
        rows.append({"file": t["file"], "page": t["page"], "kind": t["kind"], "name": t.get("name", ""),
                     "found": best_f1 >= 0.5, "f1": round(best_f1, 3), "expected_shape": shape, "shape": got,
                     "shape_match": all(want is None or want == have for want, have in zip(shape, got)),
                     "tables_on_page": len(found)})
    return rows


def summary(report):
    pages = [p for p in report["words"] if "pdftotext" in p or "mutool" in p]
    s = {}
    for peer in ("pdftotext", "mutool"):
        with_words = [p[peer] for p in pages if peer in p and p[peer]["words"]]
        s[peer + "_recall"] = mean(x["recall"] for x in with_words)
        s[peer + "_precision"] = mean(x["precision"] for x in with_words)
    titles = sum(o["titles"] for o in report["outlines"])
    s["outline_share"] = sum(o["found"] for o in report["outlines"]) / titles if titles else None
    tagged = sum(t["headings"] for t in report["tagged"])
    s["tagged_share"] = sum(t["found"] for t in report["tagged"]) / tagged if tagged else None
    tables = report["tables"]
    s["tables"] = len(tables)
    s["tables_found"] = sum(t["found"] for t in tables)
    s["table_f1"] = mean(t["f1"] for t in tables)
    s["table_shapes_matching"] = sum(t["shape_match"] for t in tables)
    for kind in sorted({t["kind"] for t in tables}):
        of = [t for t in tables if t["kind"] == kind]
        s["table_f1_" + kind] = mean(t["f1"] for t in of)
    s["low_recall_pages"] = len(report["low_recall_pages"])
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pdfk", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--tables", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    files = sorted(f for f in os.listdir(args.data) if f.endswith(".pdf"))
    results = {}
    report = {"words": [], "low_recall_pages": [], "outlines": [], "tagged": [], "tables": [], "failed": []}
    os.makedirs(args.out, exist_ok=True)
    for name in files:
        path = os.path.join(args.data, name)
        results[name] = convert(args.pdfk, path)
        if results[name] is None:
            report["failed"].append(name)
        pages = word_report(name, path, results[name])
        report["words"] += pages
        probe = None
        for p in pages:
            if "_bags" not in p:
                continue
            ours, reference = p.pop("_bags")
            probe = probe or StageProbe(args.pdfk, path, results[name], args.out)
            result = results[name] or {}
            result_page = next((q for q in result.get("pages", []) if q["pageIndex"] + 1 == p["page"]), None)
            stage, recall = stage_at_fault(probe, p["page"], ours, reference, result_page,
                                           p["page"] in result.get("tablePages", []))
            report["low_recall_pages"].append(
                {"file": name, "page": p["page"], **({"reason": p["reason"]} if "reason" in p else {}),
                 "pdftotext": p["pdftotext"]["recall"], "mutool": p["mutool"]["recall"],
                 "stage": stage, "recall_of_peer_words": recall, "layout_log": probe.log_for(p["page"])})
    for name in OUTLINED:
        if name in results:
            report["outlines"].append(outline_report(name, os.path.join(args.data, name), results[name]))
    for name in TAGGED:
        if name in results:
            report["tagged"].append(tagged_report(name, os.path.join(args.data, name), results[name]))
    with open(args.tables, encoding="utf-8") as f:
        report["tables"] = table_report(json.load(f)["tables"], results)
    report["summary"] = summary(report)

    current, previous = os.path.join(args.out, "report.json"), os.path.join(args.out, "previous.json")
    before = None
    if os.path.exists(current):
        os.replace(current, previous)
    if os.path.exists(previous):
        with open(previous, encoding="utf-8") as f:
            before = json.load(f).get("summary")
    with open(current, "w", encoding="utf-8") as f:
        json.dump(report, f, ensure_ascii=False, indent=1)

    fmt = lambda v: "-" if v is None else (f"{v:.3f}" if isinstance(v, float) else str(v))
    print(f"{'figure':32} {'this run':>10} {'previous':>10}")
    for key, value in report["summary"].items():
        print(f"{key:32} {fmt(value):>10} {fmt(before.get(key)) if before else '-':>10}")
    print(f"\nnot converted: {', '.join(report['failed']) or 'none'}")
    print(f"pages under {LOW_RECALL:.0%} recall against both peers:")
    for p in report["low_recall_pages"]:
        r = p["recall_of_peer_words"]
        print(f"  {p['file']} p{p['page']}: pdftotext {p['pdftotext']:.2f}, mutool {p['mutool']:.2f}"
              + (f" ({p['reason']})" if "reason" in p else "")
              + f"; at fault: {p['stage']} (items {r['items']:.2f}, after furniture {r['after_furniture']:.2f},"
                f" layout {r['layout']:.2f}, markdown {r['markdown']:.2f})")
    print("headings (outline):")
    for o in report["outlines"]:
        print(f"  {o['file']}: {o['found']}/{o['titles']} titles as '#' lines, levels follow nesting: "
              f"{o['levels_follow_nesting']} ({fmt(o['nesting_pairs_kept'])} of ordered pairs)")
    print("headings (structure tree):")
    for t in report["tagged"]:
        print(f"  {t['file']}: {t['found']}/{t['headings']} H1-H6 texts as headings")
    print("tables:")
    for t in report["tables"]:
        print(f"  {t['kind']:8} {t['file']} p{t['page']} {t['name']}: found {t['found']}, F1 {t['f1']:.2f}, "
              f"{t['shape'][0]}x{t['shape'][1]} (expected {t['expected_shape'][0] or '?'}x{t['expected_shape'][1]})")
    print(f"\nreport: {current}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
