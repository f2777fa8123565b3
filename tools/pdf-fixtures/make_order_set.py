#!/usr/bin/python3
"""Writes the reading-order documents of bench/pdf_orders and, beside each, the text a reader should get.

Run by hand (not in CI) after changing a document; the output is committed:

    /usr/bin/python3 tools/pdf-fixtures/make_order_set.py [out-dir]

out-dir defaults to bench/pdf_orders/documents. Each NAME.pdf gets NAME.truth.json: one entry per page
with the page's text in reading order (running heads, page numbers and line numbers left out, words broken
at line ends joined) and the cells of its tables. A document's class is its name up to the first "_".
Debian packages: python3-reportlab, libreoffice-writer (the right-to-left documents are written by
LibreOffice from flat ODF, the way office suites draw such text), fonts-dejavu, fonts-noto-core.

Classes:
- patent: two columns with gutter line numbers (5, 10, ... ) in several fonts, sizes and page sizes, the
  numbers on the text's lines or on a grid of their own; description, claims and a page with tables.
- paper: a two-column paper in review form, every line numbered in the outer margins.
- rtl: Hebrew and Arabic paragraphs with numbers and Latin words, written by LibreOffice.
- book: pages of a book with running heads and page numbers.
- stats: statistical tables with dot leaders and grouped column heads.
- figure: a report page whose syntax diagram stands beside its text.
- fonts: annotation text (FreeText) that a page shows.
"""

import json
import os
import random
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

from reportlab.lib.pagesizes import A4, letter
from reportlab.pdfbase.pdfmetrics import stringWidth
from reportlab.pdfgen import canvas

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../bench/pdf_orders/documents")

VOCAB = (
    "the a of and to in is that for with on as by from this be are at or not it which each "
    "method system device layer signal surface portion member first second plurality wherein "
    "said least one unit data value circuit module housing sensor control output input frame "
    "shown described above below example further may include includes provided between within "
    "during when based upon using coupled adjacent opposite upper lower inner outer region "
    "invention comprising substantially embodiment configured processor communication apparatus "
    "controller measurement transmission particular application corresponding electrode receiving"
).split()


def sentence(rng, n):
    words = [rng.choice(VOCAB) for _ in range(n)]
    words[0] = words[0].capitalize()
    return " ".join(words) + "."


def paragraph(rng, sentences):
    return " ".join(sentence(rng, rng.randint(8, 16)) for _ in range(sentences))


def wrap(text, width, font, size):
    lines, line = [], ""
    for word in text.split():
        trial = (line + " " + word).strip()
        if stringWidth(trial, font, size) <= width or not line:
            line = trial
            continue
        lines.append(line)
        line = word
    if line:
        lines.append(line)
    return lines


class Doc:
    def __init__(self, name, pagesize=letter):
        self.name = name
        self.size = pagesize
        self.c = canvas.Canvas(os.path.join(OUT, name + ".pdf"), pagesize=pagesize, invariant=1)
        self.c.setTitle(name)
        self.pages = []
        self.page = {"text": [], "tables": []}

    def end_page(self):
        self.c.showPage()
        self.pages.append(self.page)
        self.page = {"text": [], "tables": []}

    def save(self):
        if self.page["text"] or self.page["tables"]:
            self.end_page()
        self.c.save()
        write_truth(self.name, self.pages)

    def text(self, x, y, s, font, size):
        self.c.setFont(font, size)
        self.c.drawString(x, y, s)

    def truth(self, s):
        self.page["text"].append(s)


def write_truth(name, pages):
    with open(os.path.join(OUT, name + ".truth.json"), "w", encoding="utf-8") as f:
        json.dump({"pages": [{"text": "\n".join(p["text"]), "tables": p["tables"]} for p in pages]}, f,
                  indent=1, ensure_ascii=False)
        f.write("\n")


# ---------------------------------------------------------------------------------------------------------
# Patents


class PatentColumns:
    """Two columns filled line by line, with the gutter's line numbers drawn when a page ends."""

    def __init__(self, doc, lay, number):
        self.doc, self.lay = doc, lay
        w, h = doc.size
        self.w, self.h = w, h
        m, g = lay["margin"], lay["gutter"]
        self.width = (w - 2 * m - g) / 2
        self.lefts = [m, m + self.width + g]
        self.top, self.bottom = h - 80, 60
        self.col, self.y = 0, self.top
        self.number = number
        self.page_no = 1
        self.line_ys = []
        self.head()

    def head(self):
        d, lay = self.doc, self.lay
        bold, size = lay["bold"], lay["size"]
        d.text(self.w / 2 - stringWidth(self.number, bold, 11) / 2, self.h - 44, self.number, bold, 11)
        date = "Jan. 4, 2022"
        d.text(self.w - self.lay["margin"] - stringWidth(date, lay["font"], size), self.h - 44, date,
               lay["font"], size)
        for k in range(2):
            label = str(2 * self.page_no - 1 + k)
            d.text(self.lefts[k] + self.width / 2, self.h - 60, label, bold, size)

    def numbers(self):
        """Line numbers 5, 10, ... in the middle of the gutter: on every fifth line of the left column, or on
        a grid of their own half a line off the text."""
        lay, d = self.lay, self.doc
        mid = self.lefts[0] + self.width + lay["gutter"] / 2
        nsize = lay.get("number_size", 8)
        if lay["numbers"] == "lines":
            ys = [y for k, y in enumerate(self.line_ys, start=1) if k % 5 == 0]
        else:
            step = 5 * lay["lead"]
            ys = []
            y = self.top - step + lay["lead"] / 2
            while y > self.bottom:
                ys.append(y)
                y -= step
        for k, y in enumerate(ys, start=1):
            if any(lo <= y <= hi for lo, hi in self.skip):
                continue
            label = str(5 * k)
            d.text(mid - stringWidth(label, lay["font"], nsize) / 2, y, label, lay["font"], nsize)

    skip = ()

    def end_page(self):
        self.numbers()
        self.doc.end_page()
        self.page_no += 1
        self.line_ys = []
        self.skip = []
        self.head()
        self.col, self.y = 0, self.top

    def next_column(self):
        if self.col == 0:
            self.col, self.y = 1, self.top
            return
        self.end_page()

    def need(self, height):
        if self.y - height < self.bottom:
            self.next_column()

    def line(self, s, font=None, x_off=0, last=True):
        lay = self.lay
        self.need(lay["lead"])
        font = font or lay["font"]
        x = self.lefts[self.col] + x_off
        words = s.split(" ")
        spare = self.width - x_off - stringWidth(s, font, lay["size"])
        justify = lay.get("justify") and not last and len(words) > 1 and spare > 0
        if justify == "words":
            # One string a word, placed where the justified line puts it.
            extra = spare / (len(words) - 1)
            for word in words:
                self.doc.text(x, self.y, word, font, lay["size"])
                x += stringWidth(word + " ", font, lay["size"]) + extra
        elif justify:
            # One string a line, its blanks widened by the word spacing operator.
            t = self.doc.c.beginText(x, self.y)
            t.setFont(font, lay["size"])
            t.setWordSpace(spare / (len(words) - 1))
            t.textOut(s)
            self.doc.c.drawText(t)
        else:
            self.doc.text(x, self.y, s, font, lay["size"])
        if self.col == 0:
            self.line_ys.append(self.y)
        self.y -= lay["lead"]

    def paragraph(self, text, indent=12):
        lay = self.lay
        lines = wrap(text, self.width - indent, lay["font"], lay["size"])
        for k, ln in enumerate(lines):
            self.line(ln, x_off=indent if k == 0 else 0, last=k == len(lines) - 1)
        self.doc.truth(text)

    def heading(self, text):
        lay = self.lay
        self.y -= lay["lead"] * 0.8
        self.need(2 * lay["lead"])
        w = stringWidth(text, lay["bold"], lay["size"])
        self.line(text, lay["bold"], x_off=(self.width - w) / 2)
        self.doc.truth(text)

    def table(self, rows, widths):
        """A ruled table inside the current column; the gutter's numbers go on beside it."""
        lay, c = self.lay, self.doc.c
        row_h = lay["size"] + 5
        self.need((len(rows) + 2) * row_h)
        x, y = self.lefts[self.col], self.y + lay["size"]
        xs = [x]
        for w in widths:
            xs.append(xs[-1] + w)
        c.setLineWidth(0.5)
        for r in range(len(rows) + 1):
            c.line(x, y - r * row_h, xs[-1], y - r * row_h)
        for cx in xs:
            c.line(cx, y, cx, y - len(rows) * row_h)
        for r, row in enumerate(rows):
            for k, cell in enumerate(row):
                self.doc.text(xs[k] + 2, y - (r + 1) * row_h + 4, cell, lay["bold"] if r == 0 else lay["font"],
                              lay["size"] - 1)
        for r in range(len(rows)):
            if self.col == 0:
                self.line_ys.append(y - (r + 1) * row_h + 4)
        self.doc.page["tables"].append(rows)
        self.doc.truth("\n".join(" ".join(row) for row in rows))
        self.y = y - len(rows) * row_h - lay["lead"] * 1.5

    def flush(self):
        self.numbers()
        self.doc.end_page()


PATENT_LAYOUTS = [
    dict(name="patent_times", size_page=letter, font="Times-Roman", bold="Times-Bold", size=10, lead=12.5,
         margin=54, gutter=36, numbers="lines"),
    dict(name="patent_helvetica", size_page=A4, font="Helvetica", bold="Helvetica-Bold", size=9, lead=11.2,
         margin=48, gutter=26, numbers="grid"),
    dict(name="patent_courier", size_page=letter, font="Courier", bold="Courier-Bold", size=8.5, lead=10.5,
         margin=50, gutter=20, numbers="grid", number_size=7),
    dict(name="patent_tight", size_page=A4, font="Times-Roman", bold="Times-Bold", size=9.5, lead=11,
         margin=40, gutter=16, numbers="lines", number_size=7),
    # Justified columns, as granted patents are set: the gutter's numbers stand a few points from
    # both columns' flush edges.
    dict(name="patent_justified", size_page=letter, font="Times-Roman", bold="Times-Bold", size=10, lead=12,
         margin=54, gutter=22, numbers="lines", number_size=10, justify="spacing"),
    dict(name="patent_justified_words", size_page=A4, font="Helvetica", bold="Helvetica-Bold", size=9,
         lead=11, margin=44, gutter=18, numbers="grid", number_size=9, justify="words"),
    dict(name="patent_justified_narrow", size_page=letter, font="Times-Roman", bold="Times-Bold", size=10.5,
         lead=12.5, margin=50, gutter=14, numbers="lines", number_size=8, justify="words"),
]


def claim_text(rng, n):
    body = "A method comprising: " if n == 1 else f"The method of claim {rng.randint(1, n - 1)}, wherein "
    body += " ".join(sentence(rng, rng.randint(10, 18)).rstrip(".") + ";" for _ in range(rng.randint(1, 3)))
    return f"{n}. " + body.rstrip(";") + "."


def make_patent(rng, lay):
    doc = Doc(lay["name"], lay["size_page"])
    cols = PatentColumns(doc, lay, "US 11,%03d,%03d B2" % (rng.randint(100, 999), rng.randint(100, 999)))
    cols.heading("BACKGROUND OF THE INVENTION")
    for _ in range(3):
        cols.paragraph(paragraph(rng, 4))
    cols.heading("DETAILED DESCRIPTION")
    for _ in range(5):
        cols.paragraph(paragraph(rng, 5))
    # The examples' tables, each in its column.
    cols.end_page()
    cols.paragraph(paragraph(rng, 3))
    cols.heading("TABLE 1")
    rows = [["Sample", "Temp", "Yield"]] + [[f"Ex. {k}", str(rng.randint(150, 400)),
                                             f"{rng.randint(40, 99)}.{rng.randint(0, 9)}"] for k in range(1, 8)]
    cols.table(rows, [cols.width * 0.4, cols.width * 0.3, cols.width * 0.3])
    cols.paragraph(paragraph(rng, 3))
    cols.heading("TABLE 2")
    rows = [["Layer", "Material", "Width"]] + [[f"L{k}", rng.choice(["copper", "silicon", "glass", "oxide"]),
                                                str(rng.randint(100, 999))] for k in range(1, 7)]
    cols.table(rows, [cols.width * 0.3, cols.width * 0.4, cols.width * 0.3])
    start = cols.page_no
    while cols.page_no == start:
        cols.paragraph(paragraph(rng, 3))
    cols.paragraph(paragraph(rng, 2))
    cols.y -= lay["lead"]
    cols.line("What is claimed is:")
    doc.truth("What is claimed is:")
    for n in range(1, 9):
        cols.y -= lay["lead"] * 0.5
        cols.paragraph(claim_text(rng, n))
    cols.flush()
    doc.c.save()
    write_truth(doc.name, doc.pages)


# ---------------------------------------------------------------------------------------------------------
# A paper in review form: two columns, every line numbered in the outer margin.


def make_paper(rng):
    doc = Doc("paper_review_lines", letter)
    w, h = letter
    font, bold, size, lead = "Times-Roman", "Times-Bold", 10, 12
    colw, lefts = 240, [54, w - 54 - 240]
    number = [1]
    for page in range(2):
        y, col = h - 72, 0
        if page == 0:
            title = "Gutter Numbers and the Order of Reading"
            doc.text(w / 2 - stringWidth(title, bold, 14) / 2, y, title, bold, 14)
            doc.truth(title)
            y -= 36
        top = y
        while True:
            text = paragraph(rng, 4)
            lines = wrap(text, colw, font, size)
            placed = []
            for ln in lines:
                if y < 72:
                    if col == 1:
                        break
                    col, y = 1, top
                doc.text(lefts[col], y, ln, font, size)
                label = str(number[0])
                number[0] += 1
                if col == 0:
                    doc.text(lefts[0] - 12 - stringWidth(label, font, 7), y, label, font, 7)
                else:
                    doc.text(lefts[1] + colw + 12, y, label, font, 7)
                placed.append(ln)
                y -= lead
            if placed:
                doc.truth(" ".join(placed))
            if len(placed) < len(lines):
                break
            y -= lead / 2
        doc.text(w / 2 - 3, 40, str(page + 1), font, 9)
        doc.end_page()
    doc.save()


# ---------------------------------------------------------------------------------------------------------
# A book: running heads (chapter on even pages, book title on odd ones) and folios.


def make_book(rng):
    doc = Doc("book_running_heads", (432, 648))
    w, h = 432, 648
    font, size, lead = "Times-Roman", 11, 14
    for page in range(1, 7):
        folio = str(page + 40)
        if page % 2 == 0:
            doc.text(54, h - 40, folio, font, 9)
            doc.text(90, h - 40, "THE ORDER OF THINGS", "Times-Italic", 9)
        else:
            head = "Chapter Three: Columns"
            doc.text(w - 90 - stringWidth(head, "Times-Italic", 9), h - 40, head, "Times-Italic", 9)
            doc.text(w - 54 - stringWidth(folio, font, 9), h - 40, folio, font, 9)
        y = h - 72
        if page == 1:
            doc.text(54, y - 20, "Chapter Three", "Times-Bold", 18)
            doc.truth("Chapter Three")
            y -= 60
        while y > 80:
            lines = wrap(paragraph(rng, 3), w - 108, font, size)
            placed = []
            for k, ln in enumerate(lines):
                if y < 80:
                    break
                doc.text(54 + (14 if k == 0 else 0), y, ln, font, size)
                placed.append(ln)
                y -= lead
            doc.truth(" ".join(placed))
        doc.text(w / 2 - 10, 40, "— %s —" % folio, font, 9)
        doc.end_page()
    doc.save()


# ---------------------------------------------------------------------------------------------------------
# Statistical tables with dot leaders and grouped column heads.


def make_stats(rng):
    for variant in range(2):
        name = "stats_leaders" if variant == 0 else "stats_groups"
        doc = Doc(name, letter)
        w, h = letter
        font, bold, size = "Helvetica", "Helvetica-Bold", 8
        y = h - 72
        title = "Table %d. Resident population by age and sex: 2019 and 2020" % (3 + variant)
        doc.text(54, y, title, bold, 10)
        doc.truth(title)
        y -= 14
        note = "[In thousands. Estimates as of July 1]"
        doc.text(54, y, note, font, size)
        doc.truth(note)
        y -= 22
        groups = ["Total", "Male", "Female"]
        years = ["2019", "2020"]
        label_w = 200
        colw = 52
        x0 = 54 + label_w
        doc.c.setLineWidth(0.6)
        doc.c.line(54, y + 12, 54 + label_w + 6 * colw, y + 12)
        for g, name_g in enumerate(groups):
            gx = x0 + g * 2 * colw
            doc.text(gx + colw - stringWidth(name_g, bold, size) / 2, y, name_g, bold, size)
            doc.c.line(gx + 6, y - 3, gx + 2 * colw - 6, y - 3)
        y -= 12
        doc.text(54, y, "Age group", bold, size)
        for k in range(6):
            yr = years[k % 2]
            doc.text(x0 + (k + 1) * colw - 8 - stringWidth(yr, bold, size), y, yr, bold, size)
        doc.c.line(54, y - 4, 54 + label_w + 6 * colw, y - 4)
        y -= 16
        header = ["Age group"] + [f"{g} {yr}" for g in groups for yr in years]
        rows = [header]
        ages = ["All ages", "Under 5 years", "5 to 9 years", "10 to 14 years", "15 to 19 years", "20 to 24 years",
                "25 to 34 years", "35 to 44 years", "45 to 54 years", "55 to 64 years", "65 years and over"]
        truth_rows = []
        for k, age in enumerate(ages):
            values = []
            for g in range(3):
                for _ in years:
                    values.append("{:,}".format(rng.randint(900, 99999)) if k else "{:,}".format(
                        rng.randint(150000, 330000)))
            indent = 0 if k == 0 else 8
            label = age
            doc.text(54 + indent, y, label, bold if k == 0 else font, size)
            lw = stringWidth(label, font, size) + indent
            dots = int((label_w - lw - 8) / stringWidth(".", font, size))
            doc.text(54 + lw + 2, y, "." * dots, font, size)
            for j, v in enumerate(values):
                doc.text(x0 + (j + 1) * colw - 8 - stringWidth(v, font, size), y, v, font, size)
            rows.append([age] + values)
            truth_rows.append(" ".join([age] + values))
            y -= 12
            if variant == 1 and k in (0, 5):
                y -= 6
        doc.c.line(54, y + 8, 54 + label_w + 6 * colw, y + 8)
        doc.page["tables"].append(rows)
        doc.truth("Age group " + " ".join(f"{g} {yr}" for g in groups for yr in years))
        doc.truth("\n".join(truth_rows))
        y -= 20
        src = "Source: Population estimates program, vintage 2020."
        doc.text(54, y, src, font, 7)
        doc.truth(src)
        y -= 30
        for _ in range(2):
            lines = wrap(paragraph(rng, 3), w - 108, "Times-Roman", 10)
            for ln in lines:
                doc.text(54, y, ln, "Times-Roman", 10)
                y -= 12
            doc.truth(" ".join(lines))
            y -= 6
        doc.save()


# ---------------------------------------------------------------------------------------------------------
# A report page whose syntax diagram stands beside its text.


def make_figure(rng):
    doc = Doc("figure_syntax", letter)
    w, h = letter
    font, size, lead = "Times-Roman", 10, 12.5
    y = h - 72
    head = "4.2 The query statement"
    doc.text(54, y, head, "Times-Bold", 12)
    doc.truth(head)
    y -= 24
    text_w = 270
    top = y
    paras = []
    while y > 380:
        lines = wrap(paragraph(rng, 3), text_w, font, size)
        for ln in lines:
            doc.text(54, y, ln, font, size)
            y -= lead
        paras.append(" ".join(lines))
        y -= 6
    for p in paras:
        doc.truth(p)
    # The diagram: keyword boxes on a track, with a loop back over the column name.
    c = doc.c
    c.setLineWidth(0.8)
    fx, fy = 350, top - 40
    labels = []
    items = [("SELECT", 0, 0), ("column", 70, 0), ("FROM", 140, 0), ("table", 70, -60), ("WHERE", 140, -60),
             ("condition", 140, -120)]
    for label, dx, dy in items:
        bw = stringWidth(label, "Courier", 9) + 10
        c.roundRect(fx + dx, fy + dy, bw, 16, 4)
        doc.text(fx + dx + 5, fy + dy + 5, label, "Courier", 9)
        labels.append((-(fy + dy), fx + dx, label))
    c.line(fx - 20, fy + 8, fx, fy + 8)
    c.line(fx + 52, fy + 8, fx + 70, fy + 8)
    c.line(fx + 120, fy + 8, fx + 140, fy + 8)
    c.line(fx + 95, fy + 16, fx + 95, fy + 30)
    c.line(fx + 95, fy + 30, fx + 130, fy + 30)
    c.line(fx + 165, fy, fx + 165, fy - 44)
    c.line(fx + 165, fy - 60, fx + 165, fy - 104)
    c.line(fx + 105, fy - 52, fx + 140, fy - 52)
    cap = "Figure 2. Syntax of the query statement."
    doc.text(fx, fy - 150, cap, "Times-Italic", 9)
    doc.truth(" ".join(lbl for _, _, lbl in sorted(labels)))
    doc.truth(cap)
    y = min(y, fy - 180)
    y -= 10
    for _ in range(3):
        lines = wrap(paragraph(rng, 3), w - 108, font, size)
        for ln in lines:
            if y < 60:
                break
            doc.text(54, y, ln, font, size)
            y -= lead
        doc.truth(" ".join(lines))
        y -= 6
        if y < 90:
            break
    doc.save()


# ---------------------------------------------------------------------------------------------------------
# Right-to-left documents written by LibreOffice.

RTL_DOCS = {
    "rtl_hebrew_office": ("he", "IL", "Noto Sans Hebrew", [
        "בקשת פטנט מספר 12345 הוגשה היום.",
        "המצאה זו מתארת מכשיר חדש לבדיקת מעגלים, הכולל חיישן ויחידת בקרה.",
        "לפי תביעה 1, המכשיר כולל מעבד מסוג ARM ושני זיכרונות של 64 ג׳יגה.",
        "הטענות מגדירות את היקף ההגנה של ההמצאה, ובמיוחד את חלקיה החדשים.",
        "מספר הבקשה הבינלאומית הוא PCT/IL2021/050123 מיום 3 במרץ 2021.",
    ]),
    "rtl_arabic_office": ("ar", "EG", "Noto Naskh Arabic", [
        "طلب براءة الاختراع رقم 12345 قدم اليوم.",
        "يصف هذا الاختراع جهازا جديدا لفحص الدوائر الكهربائية.",
        "وفقا للمطالبة 1، يتضمن الجهاز معالجا من نوع ARM وذاكرتين.",
        "تحدد المطالبات نطاق الحماية الممنوحة للاختراع.",
    ]),
}

FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:font-face-decls>
  <style:font-face style:name="F" svg:font-family="'{font}'"/>
 </office:font-face-decls>
 <office:automatic-styles>
  <style:style style:name="P1" style:family="paragraph">
   <style:paragraph-properties fo:text-align="end" style:writing-mode="rl-tb" fo:margin-bottom="0.3cm"/>
   <style:text-properties style:font-name="F" fo:font-size="13pt" style:font-name-complex="F"
    style:font-size-complex="13pt" style:language-complex="{lang}" style:country-complex="{country}"/>
  </style:style>
 </office:automatic-styles>
 <office:body><office:text>
{paras}
 </office:text></office:body>
</office:document>
"""


def make_rtl():
    for name, (lang, country, font, paras) in RTL_DOCS.items():
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, name + ".fodt")
            body = "\n".join(f'  <text:p text:style-name="P1">{escape(p)}</text:p>' for p in paras)
            with open(src, "w", encoding="utf-8") as f:
                f.write(FODT.format(font=font, lang=lang, country=country, paras=body))
            subprocess.run(["soffice", f"-env:UserInstallation=file://{tmp}/profile", "--headless",
                            "--convert-to", "pdf", "--outdir", tmp, src], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(os.path.join(tmp, name + ".pdf"), "rb") as f:
                data = f.read()
        with open(os.path.join(OUT, name + ".pdf"), "wb") as f:
            f.write(data)
        write_truth(name, [{"text": paras, "tables": []}])


def visual_order(line):
    """The visual order of a Hebrew line: runs of Latin letters and digits keep their direction, the
    line's runs and the Hebrew letters are reversed. Enough for lines of Hebrew words, numbers and
    Latin words, as a converter that draws glyphs left to right places them."""
    runs, cur, cur_ltr = [], "", None
    for ch in line:
        ltr = ch.isascii() and (ch.isalnum() or ch in "/-")
        if ch == " " or (not ch.isalnum() and not ltr and ch.isascii()):
            ltr = None if cur_ltr is None else cur_ltr
            if ch != " " and cur_ltr:
                ltr = False
        if cur and ltr is not None and ltr != cur_ltr and cur_ltr is not None:
            runs.append((cur, cur_ltr))
            cur = ""
        cur += ch
        if ltr is not None:
            cur_ltr = ltr
    if cur:
        runs.append((cur, cur_ltr))
    out = []
    for text, ltr in reversed(runs):
        if ltr:
            lead = len(text) - len(text.lstrip(" "))
            trail = len(text) - len(text.rstrip(" "))
            out.append(" " * trail + text.strip(" ") + " " * lead)
        else:
            out.append(text[::-1])
    return "".join(out)


def make_rtl_drawn():
    """Hebrew drawn left to right in visual order, as word processors write it: one string a line, or
    one string a word placed from the left."""
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont
    pdfmetrics.registerFont(TTFont("NotoHebrew", "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf"))
    paras = RTL_DOCS["rtl_hebrew_office"][3]
    for name, per_word in (("rtl_hebrew_lines", False), ("rtl_hebrew_words", True)):
        doc = Doc(name, A4)
        w, h = A4
        y = h - 80
        for p in paras:
            vis = visual_order(p)
            right = w - 60
            x = right - stringWidth(vis, "NotoHebrew", 12)
            if not per_word:
                doc.text(x, y, vis, "NotoHebrew", 12)
            else:
                for word in vis.split(" "):
                    if word:
                        doc.text(x, y, word, "NotoHebrew", 12)
                    x += stringWidth(word + " ", "NotoHebrew", 12)
            doc.truth(p)
            y -= 24
        doc.save()


# ---------------------------------------------------------------------------------------------------------
# Annotation text: a FreeText annotation with an appearance stream, beside page text.


def pdf_file(objects):
    """A PDF from numbered object bodies (bytes), with its cross-reference table."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for k, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % k + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def stream(dict_text, data):
    return b"<< " + dict_text + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def make_annotation():
    body = "The examiner noted the following remark in the margin of this page."
    note = "Claim 3 lacks support in the description."
    content = b"BT /F1 11 Tf 72 700 Td (" + body.encode() + b") Tj ET"
    ap = b"BT /F1 10 Tf 4 20 Td (" + note.encode() + b") Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>"
        b" /Contents 4 0 R /Annots [6 0 R] >>",
        stream(b"", content),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Type /Annot /Subtype /FreeText /Rect [72 600 372 640] /Contents (" + note.encode() +
        b") /DA (/Helv 10 Tf 0 g) /F 4 /AP << /N 7 0 R >> >>",
        stream(b"/Type /XObject /Subtype /Form /BBox [0 0 300 40] /Resources << /Font << /F1 5 0 R >> >>", ap),
    ]
    with open(os.path.join(OUT, "fonts_freetext.pdf"), "wb") as f:
        f.write(pdf_file(objects))
    write_truth("fonts_freetext", [{"text": [body, note], "tables": []}])


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = random.Random(119)
    for lay in PATENT_LAYOUTS:
        make_patent(rng, lay)
    make_paper(rng)
    make_book(rng)
    make_stats(rng)
    make_figure(rng)
    make_annotation()
    make_rtl()
    make_rtl_drawn()


if __name__ == "__main__":
    main()
