#!/usr/bin/python3
"""Writes the table benchmark's PDFs and, beside each, the cells a reader should get.

Run by hand (not in CI) after changing a document; the output is committed:

    /usr/bin/python3 tools/pdf-fixtures/make_table_set.py [out-dir]

out-dir defaults to bench/pdf_tables/documents. No public table PDF with checked cells is
on this machine, so the documents are set here, one kind of table each, the way
statements, registers, reports and journals set them: ruled grids (one of 40 rows),
tables ruled over and under the header only, tables of 6 to 10 columns set apart by white
space alone, close right-aligned numbers ("3,462" beside "4,704"), date cells with
trailing blanks, stacked tables under their captions ("Table 2" or any wording), a second header row with a blank
first cell, cells holding " - ", currency, negatives and empty cells, numbered codes with
amounts (no contents list), a 24-column sheet ruled every four rows, boxed cells under a
title boxed across the table, group headings spanning columns over a label spanning two
header rows, a header over a single row of filled boxes, shaded row bands
with a box drawn round two of them, and a code listing that is no table. NAME.truth.json
holds each page's tables as rows of cells (the text as it is printed). Debian package:
python3-reportlab.
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_patent_set as m  # noqa: E402
from reportlab.pdfbase.pdfmetrics import stringWidth  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../bench/pdf_tables/documents")

WORDS = ["copper", "silicon", "glass", "nickel", "oxide", "valve", "sensor", "pump", "frame", "cable"]
NAMES = ["Adams", "Baker", "Chen", "Diaz", "Evans", "Fischer", "Garcia", "Hansen", "Ito", "Jones", "Khan", "Lopez"]


def num(rng, lo, hi, sep=True):
    v = rng.randint(lo, hi)
    return f"{v:,}" if sep else str(v)


def prose(doc, rng, y, lines=2):
    for _ in range(lines):
        text = m.sentence(rng, 14)
        doc.text(54, y, text)
        doc.truth(text)
        y -= m.LEAD
    return y - 10


def caption(doc, y, text):
    doc.text(54, y, text, m.BOLD, 10)
    doc.truth(text)
    return y - 18


def grid_rows(rng, cols, rows, header):
    out = [header]
    for r in range(rows):
        row = [f"{rng.choice(WORDS).capitalize()} {r + 1}"]
        for _ in range(cols - 1):
            row.append(num(rng, 10, 99999))
        out.append(row)
    return out


def widths_for(cols, total=480):
    return [total // cols] * cols


def make(name, build, rng):
    doc = m.Doc(name, OUT)
    build(doc, rng)
    doc.save()


def ruled_small(doc, rng):
    y = prose(doc, rng, 720)
    rows = grid_rows(rng, 4, 6, ["Part", "Stock", "Ordered", "Shipped"])
    m.ruled_table(doc, 66, y, widths_for(4), rows)


def ruled_wide(doc, rng):
    y = caption(doc, 720, "Table 3. Results by site")
    rows = grid_rows(rng, 6, 12, ["Site", "Jan", "Feb", "Mar", "Apr", "May"])
    m.ruled_table(doc, 66, y, widths_for(6), rows)


def ruled_long(doc, rng):
    rows = [["No.", "Name", "Filed", "Claims", "Status"]]
    for r in range(40):
        rows.append([str(r + 1), rng.choice(NAMES), f"2021-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}",
                     str(rng.randint(1, 40)), rng.choice(["granted", "pending", "refused"])])
    m.ruled_table(doc, 66, 740, [50, 120, 110, 80, 100], rows, size=8, row_h=16)


def space_columns(cols):
    def build(doc, rng):
        y = prose(doc, rng, 720)
        header = ["Item"] + [f"C{k}" for k in range(1, cols)]
        rows = [header]
        for r in range(10):
            rows.append([f"{rng.choice(WORDS)}"] + [num(rng, 1, 9999, sep=False) for _ in range(cols - 1)])
        w = 500 // cols
        m.space_table(doc, 56, y - 20, [w] * cols, rows, rules=False)
    return build


def close_numbers(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Account", "2019", "2020", "2021", "2022"]]
    for r in range(8):
        rows.append([rng.choice(NAMES)] + [num(rng, 1000, 9999) for _ in range(4)])
    # Narrow columns: right-aligned numbers end 8 points short of the next column.
    m.space_table(doc, 66, y - 20, [120, 40, 40, 40, 40], rows, rules=True)


def trailing_blank_dates(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Date", "Payee", "Amount"]]
    for r in range(8):
        rows.append([f"{rng.randint(1, 12):02d}/{rng.randint(1, 28):02d}/2015", rng.choice(NAMES),
                     f"{rng.randint(10, 999)}.{rng.randint(0, 99):02d}"])
    yy = y - 20
    xs = [66, 186, 326]
    for r, row in enumerate(rows):
        for k, cell in enumerate(row):
            # The dates come with the blanks their form field was padded with.
            shown = cell + "      " if (k == 0 and r > 0) else cell
            doc.text(xs[k], yy, shown, m.BOLD if r == 0 else m.BODY, 9)
        yy -= 12
    doc.page["tables"].append(rows)


def stacked(doc, rng):
    y = 730
    for t in range(1, 4):
        y = caption(doc, y, f"Table {t}")
        rows = grid_rows(rng, 3, 4, ["Unit", "Before", "After"])
        y = m.ruled_table(doc, 66, y, [160, 160, 160], rows) - 26


def two_header_rows(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Region", "Sales", "Sales", "Costs", "Costs"], ["", "Q1", "Q2", "Q1", "Q2"]]
    for r in range(6):
        rows.append([rng.choice(["North", "South", "East", "West", "Central", "Coast"])] +
                    [num(rng, 100, 9999) for _ in range(4)])
    m.ruled_table(doc, 66, y, widths_for(5), rows, bold_rows=2)


def dashed_cells(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Card", "Merchant", "Amount"]]
    for r in range(8):
        rows.append([f"{rng.randint(1000, 9999)}", rng.choice(["CITIBANK - TRAVEL", "AMEX - HOTEL", "VISA - FUEL",
                                                               "CITIBANK - MEALS"]),
                     f"{rng.randint(10, 999)}.{rng.randint(0, 99):02d}"])
    m.ruled_table(doc, 66, y, [100, 240, 120], rows)


def booktabs(doc, rng):
    y = caption(doc, 720, "TABLE 2")
    rows = grid_rows(rng, 5, 9, ["Layer", "Width", "Length", "Mass", "Count"])
    m.space_table(doc, 66, y - 10, [120, 90, 90, 90, 90], rows, rules=True)


def three_columns(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Name", "City", "Phone"]]
    for r in range(7):
        rows.append([rng.choice(NAMES), rng.choice(["Austin", "Boston", "Denver", "Fresno", "Tampa"]),
                     f"555-{rng.randint(1000, 9999)}"])
    m.space_table(doc, 66, y - 20, [160, 160, 160], rows, rules=False)


def multi_word(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Step", "Description", "Owner"]]
    for r in range(6):
        rows.append([str(r + 1), " ".join(rng.choice(m.VOCAB) for _ in range(5)), rng.choice(NAMES)])
    m.ruled_table(doc, 66, y, [50, 330, 100], rows)


def currency(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Item", "Price", "Tax", "Total"]]
    for r in range(8):
        rows.append([rng.choice(WORDS), f"${rng.randint(1, 9)},{rng.randint(100, 999)}.{rng.randint(0, 99):02d}",
                     f"${rng.randint(10, 99)}.{rng.randint(0, 99):02d}",
                     f"${rng.randint(1, 9)},{rng.randint(100, 999)}.{rng.randint(0, 99):02d}"])
    m.space_table(doc, 66, y - 20, [150, 110, 110, 110], rows, rules=True)


def negatives(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Line", "Budget", "Actual", "Variance"]]
    for r in range(8):
        rows.append([rng.choice(WORDS).capitalize(), num(rng, 1000, 9999), num(rng, 1000, 9999),
                     f"({rng.randint(1, 999):,})" if rng.random() < 0.5 else num(rng, 1, 999)])
    m.ruled_table(doc, 66, y, [150, 110, 110, 110], rows)


def percents(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Group", "Share", "Change", "Base"]]
    for r in range(7):
        rows.append([f"Group {r + 1}", f"{rng.randint(1, 99)}.{rng.randint(0, 9)}%",
                     f"{rng.choice(['+', '-'])}{rng.randint(0, 9)}.{rng.randint(0, 9)}%", num(rng, 100, 9999)])
    m.space_table(doc, 66, y - 20, [150, 110, 110, 110], rows, rules=False)


def totals(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Office", "Filed", "Granted"]]
    a = b = 0
    for r in range(6):
        x, z = rng.randint(100, 999), rng.randint(10, 99)
        a, b = a + x, b + z
        rows.append([rng.choice(["EPO", "USPTO", "JPO", "KIPO", "CNIPA", "DPMA"]), str(x), str(z)])
    rows.append(["Total", str(a), str(b)])
    m.ruled_table(doc, 66, y, [200, 140, 140], rows)


def long_first_column(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Measure", "A", "B", "C", "D", "E", "F"]]
    for r in range(9):
        rows.append([" ".join(rng.choice(m.VOCAB) for _ in range(3))] + [num(rng, 1, 999, sep=False) for _ in range(6)])
    m.space_table(doc, 56, y - 20, [170, 55, 55, 55, 55, 55, 55], rows, rules=False)


def empty_cells(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Claim", "Feature", "Prior art"]]
    for r in range(7):
        rows.append([str(r + 1), rng.choice(m.VOCAB), rng.choice(["D1", "D2", "", "D3", ""])])
    m.ruled_table(doc, 66, y, [80, 250, 150], rows)


def table_in_prose(doc, rng):
    y = prose(doc, rng, 720, lines=4)
    rows = grid_rows(rng, 4, 5, ["Sample", "Mass", "Volume", "Density"])
    y = m.ruled_table(doc, 66, y, widths_for(4), rows) - 20
    prose(doc, rng, y, lines=4)


def numbered_codes(doc, rng):
    y = prose(doc, rng, 720)
    rows = [["Code", "Description", "Amount"]]
    for r in range(8):
        rows.append([f"{r + 1}.{rng.randint(1, 9)}", " ".join(rng.choice(m.VOCAB) for _ in range(3)).capitalize(),
                     str(rng.randint(5, 900))])
    yy = y - 20
    for r, row in enumerate(rows):
        font = m.BOLD if r == 0 else m.BODY
        doc.text(66, yy, row[0], font, 9)
        doc.text(126, yy, row[1], font, 9)
        # Amounts flush right, under a header set flush right too.
        doc.text(480 - stringWidth(row[2], font, 9), yy, row[2], font, 9)
        yy -= 12
    doc.page["tables"].append(rows)


def grouped_rows_wide(doc, rng):
    # A statistics sheet: 24 columns ruled, a horizontal rule only every four rows.
    rows = [["State"] + [f"K{k}" for k in range(1, 24)]]
    for r in range(16):
        rows.append([f"{rng.choice(NAMES)} {r + 1}"] + [str(rng.randint(0, 999)) for _ in range(23)])
    c = doc.c
    x0, widths, top, row_h = 20, [56] + [23] * 23, 720, 11
    xs = [x0]
    for w in widths:
        xs.append(xs[-1] + w)
    bottom = top - row_h * len(rows)
    c.setLineWidth(0.5)
    for x in xs:
        c.line(x, top, x, bottom)
    for r in range(len(rows) + 1):
        if r == 0 or r == 1 or (r - 1) % 4 == 0 or r == len(rows):
            c.line(x0, top - r * row_h, xs[-1], top - r * row_h)
    for r, row in enumerate(rows):
        for k, cell in enumerate(row):
            doc.text(xs[k] + 2, top - (r + 1) * row_h + 3, cell, m.BOLD if r == 0 else m.BODY, 6)
    doc.page["tables"].append(rows)


def boxed_title(doc, rng):
    # Every cell boxed, the figures flush right, under a title boxed across the table.
    y = prose(doc, rng, 720)
    rows = grid_rows(rng, 5, 8, ["Site", "Jan", "Feb", "Mar", "Apr"])
    c = doc.c
    c.setLineWidth(0.5)
    widths, h = [120, 80, 80, 80, 80], 14
    xs = [66]
    for w in widths:
        xs.append(xs[-1] + w)
    top = y - 10
    c.rect(xs[0], top - h, xs[-1] - xs[0], h, stroke=1, fill=0)
    doc.text(xs[0] + 150, top - h + 4, "Monthly output", m.BOLD, 9)
    doc.truth("Monthly output")
    top -= h
    for r, row in enumerate(rows):
        font = m.BOLD if r == 0 else m.BODY
        for k, cell in enumerate(row):
            c.rect(xs[k], top - (r + 1) * h, widths[k], h, stroke=1, fill=0)
            x = xs[k] + 3 if k == 0 else xs[k + 1] - 3 - stringWidth(cell, font, 9)
            doc.text(x, top - (r + 1) * h + 4, cell, font, 9)
    doc.page["tables"].append(rows)


def spanning_header(doc, rng):
    # Boxed, a group heading centred over two columns each, and "Region" set low in the
    # cell it shares with the second header row (no rule under it in that column).
    y = prose(doc, rng, 720)
    rows = [["Region", "Sales", "", "Costs", ""], ["", "Q1", "Q2", "Q1", "Q2"]]
    for r in range(6):
        rows.append([rng.choice(["North", "South", "East", "West"])] + [num(rng, 100, 9999) for _ in range(4)])
    c = doc.c
    c.setLineWidth(0.5)
    xs, h, top, n = [66, 186, 276, 366, 456, 546], 14, y - 10, len(rows)
    for r in range(n + 1):
        c.line(xs[1] if r == 1 else xs[0], top - r * h, xs[-1], top - r * h)
    for i, x in enumerate(xs):
        c.line(x, top - h if i in (2, 4) else top, x, top - n * h)
    for r, row in enumerate(rows):
        font = m.BOLD if r < 2 else m.BODY
        for k, cell in enumerate(row):
            if not cell:
                continue
            if r == 0 and k in (1, 3):
                x, yy = (xs[k] + xs[k + 2]) / 2 - stringWidth(cell, font, 9) / 2, top - h + 4
            elif r == 0:
                x, yy = xs[0] + 3, top - 2 * h + 8
            else:
                x, yy = xs[k + 1] - 3 - stringWidth(cell, font, 9), top - (r + 1) * h + 4
            doc.text(x, yy, cell, font, 9)
    doc.page["tables"].append(rows)


def code_listing(doc, rng):
    # Aligned code is no table.
    y = prose(doc, rng, 720) - 10
    for line in ["int  count   = 0;", "int  limit   = 40;", "for (i = 0;  i < limit;  i++)",
                 "    total   += values[i];", "mov  eax,    [ebx+4]", "add  eax,    ecx", "cmp  eax,    100",
                 "jne  loop_2"]:
        doc.text(72, y, line, "Courier", 9)
        doc.truth(line)
        y -= 11
    prose(doc, rng, y - 10)


def one_data_row(doc, rng):
    # A header over a single row of counts, each cell a filled box framed by thin bars, the
    # label cell spanning both rows.
    y = prose(doc, rng, 720)
    head = ["Summary", "Daily", "Weekly", "Monthly", "Rarely", "Never", "Total"]
    counts = [num(rng, 10, 99) for _ in range(5)]
    counts.append(str(sum(int(v) for v in counts)))
    rows = [head, [""] + counts]
    c = doc.c
    xs, h, top = [66, 156, 226, 296, 366, 436, 496, 556], 16, y - 10
    c.setFillColorRGB(0.9, 0.9, 0.9)
    c.rect(xs[0], top - 2 * h, xs[1] - xs[0], 2 * h, stroke=0, fill=1)
    for r in range(2):
        for k in range(1, 7):
            if r == 0 and k == 3:  # one header cell filled as two boxes, the second a sliver
                c.rect(xs[k], top - h, xs[k + 1] - xs[k] - 10, h, stroke=0, fill=1)
                c.rect(xs[k + 1] - 10, top - h, 10, h, stroke=0, fill=1)
                continue
            c.rect(xs[k], top - (r + 1) * h, xs[k + 1] - xs[k], h, stroke=0, fill=1)
    c.setFillColorRGB(0, 0, 0)
    for yy in (top, top - h, top - 2 * h):
        c.rect(xs[1] if yy == top - h else xs[0], yy - 0.25, xs[-1] - (xs[1] if yy == top - h else xs[0]), 0.5,
               stroke=0, fill=1)
    for x in xs:
        c.rect(x - 0.25, top - 2 * h, 0.5, 2 * h, stroke=0, fill=1)
    doc.text(xs[0] + 3, top - h - 4, head[0], m.BOLD, 9)
    for k in range(1, 7):
        doc.text(xs[k] + 3, top - h + 5, head[k], m.BOLD, 9)
        doc.text(xs[k + 1] - 3 - stringWidth(counts[k - 1], m.BODY, 9), top - 2 * h + 5, counts[k - 1], m.BODY, 9)
    doc.page["tables"].append(rows)
    prose(doc, rng, top - 2 * h - 20)


def framed_row_bands(doc, rng):
    # Rows drawn as shaded bands across the table, no column rules, and a box drawn round the
    # first two rows (a spreadsheet's selection frame): the bands inside it are still rows.
    y = prose(doc, rng, 720)
    months = ["September", "October", "November", "December", "January", "February", "March"]
    rows = [["Month", "Notices", "Employees", "Closures", "Layoffs"]]
    for name in months:
        rows.append([name] + [num(rng, 1, 9999) for _ in range(4)])
    c = doc.c
    xs, h, top = [66, 186, 276, 366, 456, 546], 13, y - 10
    c.setFillColorRGB(1, 1, 1)
    c.rect(xs[0] - 0.4, top - 2 * h - 0.4, xs[-1] - xs[0] + 0.8, 2 * h + 0.8, stroke=0, fill=1)
    for r in range(len(rows)):
        shade = 0.85 if r == 0 else (0.94 if r % 2 else 0.99)
        c.setFillColorRGB(shade, shade, shade)
        c.rect(xs[0], top - (r + 1) * h + 0.5, xs[-1] - xs[0], h - 1, stroke=0, fill=1)
    c.setFillColorRGB(0, 0, 0)
    for r, row in enumerate(rows):
        font = m.BOLD if r == 0 else m.BODY
        for k, cell in enumerate(row):
            x = xs[0] + 3 if k == 0 else xs[k + 1] - 3 - stringWidth(cell, font, 9)
            doc.text(x, top - (r + 1) * h + 3.5, cell, font, 9)
    doc.page["tables"].append(rows)
    prose(doc, rng, top - len(rows) * h - 20)


def stacked_plain_captions(doc, rng):
    # Boxed tables stacked under one span, each under a caption of any wording with a unit
    # note at its right, a short way below the table before it.
    y = 730
    heads = [("Changes in stock", ["Unit", "Before", "After"]), ("Orders by region", ["Region", "Orders", "Returns"]),
             ("Returns by month", ["Month", "Returned", "Repaired"])]
    for title, head in heads:
        doc.text(66, y, title, m.BOLD, 9)
        doc.text(480, y, "Unit: pieces", m.BODY, 9)
        doc.truth(title)
        doc.truth("Unit: pieces")
        y = m.ruled_table(doc, 66, y - 8, [160, 160, 160], grid_rows(rng, 3, 4, head)) - 24


BUILDS = {
    "ruled_small": ruled_small, "ruled_wide": ruled_wide, "ruled_long": ruled_long,
    "space_6_columns": space_columns(6), "space_8_columns": space_columns(8), "space_10_columns": space_columns(10),
    "close_numbers": close_numbers, "trailing_blank_dates": trailing_blank_dates, "stacked_captions": stacked,
    "two_header_rows": two_header_rows, "dashed_cells": dashed_cells, "booktabs": booktabs,
    "three_columns": three_columns, "multi_word_cells": multi_word, "currency": currency, "negatives": negatives,
    "percents": percents, "totals": totals, "long_first_column": long_first_column, "empty_cells": empty_cells,
    "table_in_prose": table_in_prose,
    "numbered_codes": numbered_codes, "grouped_rows_wide": grouped_rows_wide, "code_listing": code_listing,
    "boxed_title": boxed_title, "spanning_header": spanning_header, "one_data_row": one_data_row,
    "framed_row_bands": framed_row_bands, "stacked_plain_captions": stacked_plain_captions,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for k, (name, build) in enumerate(BUILDS.items()):
        make(name, build, random.Random(1000 + k))


if __name__ == "__main__":
    main()
