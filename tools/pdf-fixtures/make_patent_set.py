#!/usr/bin/python3
"""Writes patent-like PDFs and, beside each, the words a reader should get out of it.

Run by hand (not in CI) after changing a document; the output is committed:

    /usr/bin/python3 tools/pdf-fixtures/make_patent_set.py [out-dir]

out-dir defaults to libs/pdf_kestrel/fixtures/patent. Each NAME.pdf gets NAME.truth.json:
one entry per page with the page's body text in reading order (running headers, sheet
lines and gutter line numbers left out, words broken at line ends joined) and, for table
pages, the cells of each table. Debian package: python3-reportlab.

The documents are set the way granted patents and their journals are: two columns with
line numbers in the gutter, a running header with the patent number and date, claims,
ruled and whitespace tables, a drawing sheet, footnote markers, and a contents page.
"""

import json
import os
import random
import sys

from reportlab.lib.pagesizes import letter
from reportlab.pdfbase.pdfmetrics import stringWidth
from reportlab.pdfgen import canvas

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../libs/pdf_kestrel/fixtures/patent")
W, H = letter
BODY = "Times-Roman"
BOLD = "Times-Bold"
SIZE = 10
LEAD = 12.5

# Words with the place where a line end may break them.
BREAKS = {
    "company": 3, "invention": 5, "comprising": 7, "substantially": 7, "embodiment": 6,
    "configured": 6, "processor": 5, "communication": 7, "semiconductor": 4, "temperature": 5,
    "apparatus": 4, "controller": 7, "measurement": 7, "transmission": 5, "particular": 4,
    "application": 5, "corresponding": 6, "electrode": 4, "receiving": 2, "determining": 5,
}
VOCAB = (
    "the a of and to in is that for with on as by from this be are at or not it which each "
    "method system device layer signal surface portion member first second plurality wherein "
    "said least one unit data value circuit module housing sensor control output input frame "
    "shown described above below example further may include includes provided between within "
    "during when based upon using coupled adjacent opposite upper lower inner outer region "
).split() + list(BREAKS)


def sentence(rng, n):
    words = [rng.choice(VOCAB) for _ in range(n)]
    words[0] = words[0].capitalize()
    return " ".join(words) + "."


def paragraph(rng, sentences):
    return " ".join(sentence(rng, rng.randint(8, 16)) for _ in range(sentences))


def wrap(text, width, font=BODY, size=SIZE, hyphenate=True):
    """Greedy lines; a word in BREAKS that does not fit is broken with a hyphen."""
    lines, line = [], ""
    for word in text.split():
        trial = (line + " " + word).strip()
        if stringWidth(trial, font, size) <= width:
            line = trial
            continue
        bare = word.rstrip(".,;:")
        cut = BREAKS.get(bare.lower()) if hyphenate else None
        if cut and line:
            head = line + " " + word[:cut] + "-"
            if stringWidth(head, font, size) <= width:
                lines.append(head)
                line = word[cut:]
                continue
        lines.append(line)
        line = word
    if line:
        lines.append(line)
    return lines


class Doc:
    def __init__(self, name, out=None):
        self.name = name
        self.out = out or OUT
        self.c = canvas.Canvas(os.path.join(self.out, name + ".pdf"), pagesize=letter, invariant=1)
        self.c.setTitle(name)
        self.pages = []
        self.page = None
        self.new_page()

    def new_page(self):
        self.page = {"text": [], "tables": []}

    def end_page(self):
        self.c.showPage()
        self.pages.append(self.page)
        self.new_page()

    def save(self):
        if self.page["text"] or self.page["tables"]:
            self.end_page()
        self.c.save()
        with open(os.path.join(self.out, self.name + ".truth.json"), "w", encoding="utf-8") as f:
            json.dump({"pages": [{"text": "\n".join(p["text"]), "tables": p["tables"]} for p in self.pages]}, f,
                      indent=1, ensure_ascii=False)
            f.write("\n")

    def text(self, x, y, s, font=BODY, size=SIZE):
        self.c.setFont(font, size)
        self.c.drawString(x, y, s)

    def truth(self, s):
        self.page["text"].append(s)


def patent_header(doc, number, date, page_no):
    # A granted patent's running head: its number in the middle, the date on the right,
    # the column numbers over the columns.
    doc.text(W / 2 - stringWidth(number, BOLD, 11) / 2, 748, number, BOLD, 11)
    doc.text(W - 54 - stringWidth(date, BODY, 10), 748, date)
    doc.text(54 + 118, 732, str(2 * page_no - 1), BOLD, 10)
    doc.text(322 + 118, 732, str(2 * page_no), BOLD, 10)


class Columns:
    """Two columns with line numbers every fifth line in the gutter, filled line by line."""

    def __init__(self, doc, top=712, bottom=60, gutter_numbers=True, header=None):
        self.doc, self.top, self.bottom = doc, top, bottom
        self.lefts = [54, 322]
        self.width = 236
        self.col, self.y = 0, top
        self.gutter_numbers = gutter_numbers
        self.header = header
        self.line_in_page = 0
        self.page_no = 1
        if header:
            header(doc, self.page_no)

    def next_column(self):
        if self.col == 0:
            self.col, self.y = 1, self.top
            return
        self.doc.end_page()
        self.page_no += 1
        if self.header:
            self.header(self.doc, self.page_no)
        self.col, self.y = 0, self.top

    def need(self, height):
        if self.y - height < self.bottom:
            self.next_column()

    def line(self, s, font=BODY, size=SIZE, x_off=0):
        self.need(LEAD)
        self.doc.text(self.lefts[self.col] + x_off, self.y, s, font, size)
        if self.gutter_numbers and self.col == 0:
            n = round((self.top - self.y) / LEAD) + 1
            if n % 5 == 0:
                label = str(n)
                self.doc.text(306 - stringWidth(label, BODY, 8) / 2, self.y, label, BODY, 8)
        self.y -= LEAD

    def gap(self, h=LEAD * 0.8):
        self.y -= h

    def paragraph(self, text, indent=12):
        lines = wrap(text, self.width - indent)
        # Indented first line, like a patent's description.
        first = True
        for ln in lines:
            self.line(ln, x_off=indent if first else 0)
            first = False
        self.doc.truth(text)

    def heading(self, text):
        self.gap()
        self.need(2 * LEAD)
        w = stringWidth(text, BOLD, SIZE)
        self.line(text, BOLD, SIZE, x_off=(self.width - w) / 2)
        self.doc.truth(text)


def make_description(rng):
    doc = Doc("patent_description")
    cols = Columns(doc, header=lambda d, n: patent_header(d, "US 11,234,567 B2", "Jan. 4, 2022", n))
    cols.heading("BACKGROUND OF THE INVENTION")
    for _ in range(3):
        cols.paragraph(paragraph(rng, 4))
    cols.heading("SUMMARY")
    for _ in range(4):
        cols.paragraph(paragraph(rng, 5))
    cols.heading("DETAILED DESCRIPTION")
    for _ in range(6):
        cols.paragraph(paragraph(rng, 5))
    doc.save()


def make_claims(rng):
    doc = Doc("patent_claims")
    cols = Columns(doc, header=lambda d, n: patent_header(d, "US 10,987,654 B1", "Mar. 15, 2021", n))
    for _ in range(2):
        cols.paragraph(paragraph(rng, 4))
    cols.gap()
    cols.line("What is claimed is:")
    doc.truth("What is claimed is:")
    for n in range(1, 13):
        body = ("A method comprising: " if n == 1 else f"The method of claim {rng.randint(1, n - 1)}, wherein ")
        body += " ".join(sentence(rng, rng.randint(10, 18)).rstrip(".") + ";" for _ in range(rng.randint(1, 3)))
        body = body.rstrip(";") + "."
        cols.gap(LEAD * 0.5)
        cols.paragraph(f"{n}. {body}")
    doc.save()


def ruled_table(doc, x, y, widths, rows, font=BODY, size=9, row_h=14, bold_rows=1):
    """Draws every rule of a grid; the text sits 4 points above a row's bottom rule."""
    c = doc.c
    c.setLineWidth(0.6)
    total = sum(widths)
    for r in range(len(rows) + 1):
        c.line(x, y - r * row_h, x + total, y - r * row_h)
    xs = [x]
    for w in widths:
        xs.append(xs[-1] + w)
    for cx in xs:
        c.line(cx, y, cx, y - len(rows) * row_h)
    for r, row in enumerate(rows):
        for k, cell in enumerate(row):
            doc.text(xs[k] + 3, y - (r + 1) * row_h + 4, cell, BOLD if r < bold_rows else font, size)
    doc.page["tables"].append(rows)
    return y - len(rows) * row_h


def space_table(doc, x, y, widths, rows, size=9, row_h=12, rules=True, bold_rows=1):
    """Columns set apart by white space alone (numbers right-aligned), with optional rules
    over the header and under the last row, as journals set them."""
    c = doc.c
    total = sum(widths)
    xs = [x]
    for w in widths:
        xs.append(xs[-1] + w)
    if rules:
        c.setLineWidth(0.8)
        c.line(x, y + row_h - 2, x + total, y + row_h - 2)
    for r, row in enumerate(rows):
        yy = y - r * row_h
        for k, cell in enumerate(row):
            font = BOLD if r < bold_rows else BODY
            if k == 0 or r < bold_rows:
                doc.text(xs[k], yy, cell, font, size)
            else:
                doc.text(xs[k + 1] - 8 - stringWidth(cell, font, size), yy, cell, font, size)
        if rules and r == 0:
            c.setLineWidth(0.4)
            c.line(x, yy - 4, x + total, yy - 4)
    if rules:
        c.setLineWidth(0.8)
        c.line(x, y - len(rows) * row_h + row_h - 4, x + total, y - len(rows) * row_h + row_h - 4)
    doc.page["tables"].append(rows)
    return y - len(rows) * row_h


def make_tables(rng):
    doc = Doc("patent_tables")
    patent_header(doc, "US 11,555,010 B2", "Feb. 7, 2023", 1)
    y = 712
    doc.text(54, y, "The samples of the examples were measured as listed below.")
    doc.truth("The samples of the examples were measured as listed below.")
    y -= 28
    doc.text(W / 2 - stringWidth("TABLE 1", BOLD, 10) / 2, y, "TABLE 1", BOLD, 10)
    doc.truth("TABLE 1")
    rows = [["Sample", "Temperature (C)", "Pressure (kPa)", "Yield (%)", "Purity (%)"]]
    for k in range(1, 9):
        rows.append([f"Example {k}", f"{rng.randint(150, 400)}", f"{rng.randint(90, 350)}.{rng.randint(0, 9)}",
                     f"{rng.randint(40, 99)}.{rng.randint(0, 9)}", f"{rng.randint(90, 99)}.{rng.randint(10, 99)}"])
    y = ruled_table(doc, 66, y - 10, [110, 100, 100, 90, 80], rows) - 30
    doc.text(W / 2 - stringWidth("TABLE 2", BOLD, 10) / 2, y, "TABLE 2", BOLD, 10)
    doc.truth("TABLE 2")
    rows = [["Layer", "Material", "Thickness", "Width", "Length", "Mass", "Count"]]
    for k in range(1, 8):
        rows.append([f"L{k}", rng.choice(["copper", "silicon", "glass", "nickel", "oxide"]),
                     f"{rng.randint(1, 90)}.{rng.randint(0, 9)}", f"{rng.randint(100, 999)}",
                     f"{rng.randint(1, 9)},{rng.randint(100, 999)}", f"{rng.randint(10, 99)}.{rng.randint(10, 99)}",
                     f"{rng.randint(1, 60)}"])
    y = space_table(doc, 66, y - 24, [50, 80, 70, 60, 70, 60, 50], rows) - 30
    for _ in range(2):
        lines = wrap(paragraph(rng, 3), W - 108, hyphenate=False)
        text = []
        for ln in lines:
            doc.text(54, y, ln)
            text.append(ln)
            y -= LEAD
        doc.truth(" ".join(text))
        y -= 6
    doc.save()


def make_figure(rng):
    doc = Doc("patent_figure")
    c = doc.c
    # A drawing sheet's own head: the office, the date, the sheet and the number.
    head = [("U.S. Patent", 54), ("Jan. 4, 2022", 200), ("Sheet 1 of 3", 330), ("US 11,234,567 B2", 460)]
    for s, x in head:
        doc.text(x, 748, s)
    c.setLineWidth(1)
    boxes = [(120, 520, "102"), (320, 520, "104"), (120, 340, "106"), (320, 340, "108")]
    for x, y, label in boxes:
        c.rect(x, y, 150, 90)
        doc.text(x + 60, y + 40, label, BODY, 11)
    c.line(270, 565, 320, 565)
    c.line(195, 520, 195, 430)
    c.line(395, 520, 395, 430)
    doc.text(W / 2 - 20, 260, "FIG. 1", BOLD, 14)
    doc.truth("102 104 106 108")
    doc.truth("FIG. 1")
    doc.save()


def make_journal(rng):
    """A journal's pages: a running header, footnote markers set as raised digits, and a contents page."""
    doc = Doc("journal_footnotes")
    for page in range(1, 4):
        doc.text(54, 756, "Journal of Applied Examination", "Times-Italic", 9)
        doc.text(W - 54 - stringWidth(f"Vol. 12 ({page})", BODY, 9), 756, f"Vol. 12 ({page})", BODY, 9)
        y = 720
        for _ in range(3):
            text = paragraph(rng, 4)
            words = text.split()
            k = rng.randint(3, len(words) - 3)
            marker = str(page)
            lines = wrap(" ".join(words), W - 108)
            # Place the marker after the k-th word, raised and small.
            count = 0
            out_words = []
            for ln in lines:
                x = 54
                parts = ln.split(" ")
                for i, part in enumerate(parts):
                    doc.text(x, y, part)
                    x += stringWidth(part, BODY, SIZE)
                    count += 1
                    if count == k + 1:
                        doc.text(x + 0.5, y + 4, marker, BODY, 6)
                        x += stringWidth(marker, BODY, 6) + 0.5
                    x += stringWidth(" ", BODY, SIZE)
                y -= LEAD
            for i, w in enumerate(words):
                out_words.append(w + marker if i == k else w)
            doc.truth(" ".join(out_words))
            y -= 8
        doc.text(54, 80, f"{page} Reports from the examining divisions.", BODY, 7)
        doc.truth(f"{page} Reports from the examining divisions.")
        doc.end_page()
    # A contents page with spaced dot leaders.
    y = 700
    doc.text(54, y + 30, "Contents", BOLD, 14)
    doc.truth("Contents")
    for k, title in enumerate(["Introduction", "Prior art searches", "Claim construction", "Examination",
                               "Appeals", "Index"], start=1):
        leader = " ." * int((W - 160 - stringWidth(title, BODY, SIZE)) / stringWidth(" .", BODY, SIZE))
        doc.text(54, y, title + leader)
        doc.text(W - 80, y, str(k * 7))
        doc.truth(f"{title} {k * 7}")
        y -= 20
    doc.end_page()
    doc.save()


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = random.Random(20221)
    make_description(rng)
    make_claims(rng)
    make_tables(rng)
    make_figure(rng)
    make_journal(rng)


if __name__ == "__main__":
    main()
