#!/usr/bin/env python3
"""Review pages for one layout stage (not run in CI).

usage: layout_review.py STAGE OUTDIR [PDF_DIR]   (STAGE: lines, columns, layout or furniture)

For every PDF in PDF_DIR (default ../shared/data/pdfs/pdfplumber-tests beside the
repository): `pdfk dump` writes a fixture, `pdfk probe STAGE` runs the stage, and
OUTDIR/<name>.html shows each page as a pdftoppm image with the result drawn over
it, our text beside `pdftotext -layout`'s.

The margin bands of page numbers (y < 100, y > 720) are fixed for every sheet size; every
stage also lists the pages that are not US Letter upright (A4, landscape) on which a
number above y 720 reads as a margin page number, for review.
"""
import html
import json
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[3]
PDFK = ROOT / "build" / "libs" / "pdf_kestrel" / "pdfk"


def run(args):
    return subprocess.run(args, capture_output=True, text=True, errors="replace")


def page_sizes(pdf):
    info = run(["pdfinfo", "-f", "1", "-l", "100000", str(pdf)]).stdout
    return {int(m[1]): (float(m[2]), float(m[3])) for m in re.finditer(r"Page\s+(\d+) size: ([\d.]+) x ([\d.]+)", info)}


def overlay(stage, page, height):
    shapes = []
    if stage == "columns":
        for c in page.get("columns", []):
            left, right = c["left"], c["right"]
            if not all(isinstance(v, (int, float)) for v in (left, right)):
                continue
            colour = "rgba(0,160,0,0.15)" if c["prose"] else "rgba(200,0,0,0.15)"
            shapes.append(f'<div style="position:absolute;left:{left}px;top:0;width:{right - left}px;'
                          f'height:{height}px;background:{colour};border:1px solid #06c"></div>')
    else:
        for line in page.get("lines", []):
            y = line["y"]
            if isinstance(y, (int, float)):
                shapes.append(f'<div style="position:absolute;left:0;right:0;top:{height - y}px;'
                              f'border-top:1px solid rgba(0,0,200,0.5)"></div>')
    return "".join(shapes)


def text_of(stage, page):
    if stage == "furniture":
        return "\n".join(f'{i["text"]!r} y={i["y"]} reading={i["reading"]} embedded={i["embedded"]} '
                         f'confirmed={i["confirmed"]} furniture={i["furniture"]}' for i in page.get("items", []))
    if stage == "columns":
        return "\n".join(f'[{c["left"]} .. {c["right"]}] prose={c["prose"]}' for c in page.get("columns", []))
    return "\n".join(line["text"] for line in page.get("lines", []))


def review(stage, pdf, out):
    fixture = out / f"{pdf.stem}.fixture.json"
    dump = run([str(PDFK), "dump", str(pdf)])
    if dump.returncode != 0:
        return f"{pdf.name}: dump failed: {dump.stderr.strip()}"
    fixture.write_text(dump.stdout)
    probe = run([str(PDFK), "probe", stage, str(fixture)])
    if probe.returncode != 0:
        return f"{pdf.name}: probe failed"
    result = json.loads(probe.stdout)
    sizes = page_sizes(pdf)
    high_numbers = high_margin_numbers(out, pdf, fixture, sizes)
    if stage == "furniture":
        by_page = {}
        for entry in result["items"]:
            by_page.setdefault(entry["page"], []).append(entry)
        result["pages"] = [{"page": n, "items": by_page[n]} for n in sorted(by_page)]
    subprocess.run(["pdftoppm", "-r", "72", "-png", str(pdf), str(out / pdf.stem)], check=False)
    parts = [f"<h1>{html.escape(pdf.name)}: {stage}</h1>"]
    for page in result["pages"]:
        n = page["page"]
        width, height = sizes.get(n, (612, 792))
        images = sorted(out.glob(f"{pdf.stem}-*{n}.png"), key=lambda p: len(p.name))
        image = next((p for p in images if re.search(rf"-0*{n}\.png$", p.name)), None)
        theirs = run(["pdftotext", "-layout", "-f", str(n), "-l", str(n), str(pdf), "-"]).stdout
        parts.append(f"<h2>page {n}</h2><div style='display:flex;gap:16px'>"
                     f"<div style='position:relative;width:{width}px;height:{height}px;flex:none'>"
                     + (f"<img src='{image.name}' style='position:absolute;left:0;top:0'>" if image else "")
                     + overlay(stage, page, height) + "</div>"
                     f"<pre style='flex:1'>{html.escape(text_of(stage, page))}</pre>"
                     f"<pre style='flex:1;color:#555'>{html.escape(theirs)}</pre></div>")
    (out / f"{pdf.stem}.html").write_text("<meta charset='utf-8'>" + "".join(parts))
    note = f"; numbers above y 720 read as page numbers on A4 or landscape pages {high_numbers}" if high_numbers else ""
    return f"{pdf.name}: {len(result['pages'])} page(s){note}"


def high_margin_numbers(out, pdf, fixture, sizes):
    """Pages other than upright US Letter with a number above y 720 read as a margin page number."""
    probe = run([str(PDFK), "probe", "furniture", str(fixture)])
    if probe.returncode != 0:
        return []
    pages = set()
    for entry in json.loads(probe.stdout)["items"]:
        width, height = sizes.get(entry["page"], (612, 792))
        letter = abs(width - 612) < 1 and abs(height - 792) < 1
        y = entry["y"]
        if not letter and entry["reading"] is not None and isinstance(y, (int, float)) and y > 720:
            pages.add(entry["page"])
    return sorted(pages)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("lines", "columns", "layout", "furniture"):
        print(__doc__)
        return 2
    stage, out = sys.argv[1], pathlib.Path(sys.argv[2])
    pdfs = pathlib.Path(sys.argv[3]) if len(sys.argv) > 3 else ROOT.parent / "shared" / "data" / "pdfs" / "pdfplumber-tests"
    out.mkdir(parents=True, exist_ok=True)
    for pdf in sorted(pdfs.glob("*.pdf")):
        print(review(stage, pdf, out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
