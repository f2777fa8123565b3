#!/usr/bin/python3
"""Writes short documents whose columns and page furniture are easy to get wrong and, beside
each, the words a reader should get out of it (the same NAME.truth.json as the patent set).

Run by hand (not in CI) after changing a document; the output is committed:

    /usr/bin/python3 tools/pdf-fixtures/make_layout_set.py [out-dir]

out-dir defaults to libs/pdf_kestrel/fixtures/layout. Debian package: python3-reportlab.

- short_patent: two pages of a granted patent's description; its running head (number,
  date, column numbers) repeats on both pages, too few for a rule that counts pages.
- register_notice: two pages of a three-part register header over two columns, a table of
  costs set in white space inside the left column, and a typesetting slug at the foot.
- stamped_report: three pages of one column under a journal header and a stamp, with
  footnote markers raised after words, spaced as a word processor spaces them.
- hearing_transcript: a numbered transcript page whose caption sets the parties on the
  left and the case number on the right of a column of colons.
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_patent_set import (BODY, BOLD, LEAD, SIZE, W, Columns, Doc, paragraph, patent_header,  # noqa: E402
                             sentence, space_table, wrap)
from reportlab.pdfbase.pdfmetrics import stringWidth  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../libs/pdf_kestrel/fixtures/layout")


def make_short_patent(rng):
    doc = Doc("short_patent", OUT)
    cols = Columns(doc, header=lambda d, n: patent_header(d, "US 11,402,318 B2", "Aug. 2, 2022", n))
    cols.heading("FIELD OF THE INVENTION")
    cols.paragraph(paragraph(rng, 3))
    cols.heading("BACKGROUND")
    while cols.page_no == 1 or cols.col == 0:
        cols.paragraph(paragraph(rng, 4))
    doc.save()


def register_header(doc, page_no):
    # A register's running head: the page number on the outer side, the edition in the middle.
    number = str(47698 + page_no)
    edition = "Official Register / Vol. 85, No. 152 / Thursday, August 6, 2020 / Proposed Rules"
    doc.text(54, 752, edition, BODY, 8)
    doc.text(W - 54 - stringWidth(number, BOLD, 9), 752, number, BOLD, 9)
    slug = f"VerDate Sep2014 16:21 Aug 05, 2020 Jkt 250001 PO 00000 Frm 0000{page_no} Fmt 4702 Sfmt 4702"
    doc.text(W / 2 - stringWidth(slug, BODY, 6) / 2, 30, slug, BODY, 6)


def make_register_notice(rng):
    doc = Doc("register_notice", OUT)
    cols = Columns(doc, top=724, bottom=56, gutter_numbers=False, header=register_header)
    cols.heading("Costs of Compliance")
    for _ in range(3):
        cols.paragraph(paragraph(rng, 4))
    # The cost table sits in the column: it is narrower than the column and set in white space.
    cols.need(9 * 12 + 30)
    title = "TABLE 1—ESTIMATED COSTS"
    cols.doc.text(cols.lefts[cols.col] + (cols.width - stringWidth(title, BOLD, 9)) / 2, cols.y, title, BOLD, 9)
    doc.truth(title)
    cols.y -= 18
    rows = [["Action", "Labor cost", "Parts cost", "Per product"]]
    for k in range(6):
        rows.append([f"Step {k + 1}", f"{rng.randint(2, 9)} hours", f"${rng.randint(10, 99)}0",
                     f"${rng.randint(100, 999)}"])
    space_table(doc, cols.lefts[cols.col], cols.y, [62, 60, 56, 58], rows, size=8, row_h=11)
    cols.y -= len(rows) * 11 + 14
    while cols.page_no == 1 or cols.col == 0:
        cols.paragraph(paragraph(rng, 4))
    doc.save()


def stamp(doc, page_no, pages):
    doc.text(54, 756, "Quarterly Review of Examination Practice", "Times-Italic", 9)
    doc.text(W - 54 - stringWidth("CONTROLLED COPY", "Helvetica-Bold", 10), 756, "CONTROLLED COPY",
             "Helvetica-Bold", 10)
    foot = f"Page {page_no} of {pages}"
    doc.text(W / 2 - stringWidth(foot, BODY, 8) / 2, 40, foot, BODY, 8)


def make_stamped_report(rng):
    doc = Doc("stamped_report", OUT)
    marker_size = 6
    for page in range(1, 4):
        stamp(doc, page, 3)
        y = 720
        for _ in range(4):
            words = paragraph(rng, 4).split()
            k = rng.randint(2, len(words) - 3)
            marker = str(page)
            x = 54
            line_words = []
            # Set word by word so that the marker can follow its word; the space after it is
            # the marker's own size, as word processors set it.
            for i, word in enumerate(words):
                wide = stringWidth(word, BODY, SIZE) + (stringWidth(marker, BODY, marker_size) if i == k else 0)
                if x + wide > W - 54:
                    y -= LEAD
                    x = 54
                doc.text(x, y, word)
                x += stringWidth(word, BODY, SIZE)
                if i == k:
                    doc.text(x, y + 4, marker, BODY, marker_size)
                    x += stringWidth(marker, BODY, marker_size) + stringWidth(" ", BODY, marker_size)
                else:
                    x += stringWidth(" ", BODY, SIZE)
                line_words.append(word + marker if i == k else word)
            doc.truth(" ".join(line_words))
            y -= LEAD + 8
        doc.end_page()
    doc.save()


def make_hearing_transcript(rng):
    doc = Doc("hearing_transcript", OUT)
    head = "Official - Subject to Final Review"
    doc.text(W / 2 - stringWidth(head, "Courier", 10) / 2, 740, head, "Courier", 10)
    font = "Courier"
    left, colon, right = 108, 330, 380
    rows = [
        [("IN THE SUPREME COURT OF THE UNITED STATES", 150)],
        [("- - - - - - - - - - - - - - - - - x", left)],
        [("DANIEL R. HOLLOWAY,", left), (":", colon)],
        [("WARDEN,", left), (":", colon)],
        [("Petitioner", left + 60), (":", colon)],
        [("v.", left + 30), (":", colon), ("No. 12-4417", right)],
        [("MARTIN ESCOBEDO-LYNN.", left), (":", colon)],
        [("- - - - - - - - - - - - - - - - - x", left)],
        [("Washington, D.C.", 260)],
        [("Tuesday, January 13, 2009", 260)],
        [],
        [("The above-entitled matter came on for oral", 190)],
        [("argument before the Supreme Court of the United States", left)],
        [("at 1:01 p.m.", left)],
        [("APPEARANCES:", left)],
        [("ELENA V. MARCHETTI, ESQ., Deputy Attorney General, Los", left)],
        [("Angeles, Cal.; on behalf of the Petitioner.", left + 12)],
        [("HENRY T. OKAFOR, ESQ., San Diego, Cal.; on behalf", left)],
        [("of the Respondent.", left + 12)],
    ]
    y = 700
    for n in range(1, 26):
        doc.text(72, y, str(n), font, 10)
        for s, x in (rows[n - 1] if n <= len(rows) else []):
            doc.text(x, y, s, font, 11)
        y -= 26
    doc.text(W / 2 - 3, 50, "1", font, 10)
    foot = "Meridian Reporting Company"
    doc.text(W / 2 - stringWidth(foot, font, 10) / 2, 36, foot, font, 10)
    # The parties first, then the case number set beside them; the dashes and colons are rules.
    for s in ("IN THE SUPREME COURT OF THE UNITED STATES",
              "DANIEL R. HOLLOWAY, WARDEN, Petitioner v. MARTIN ESCOBEDO-LYNN.", "No. 12-4417",
              "Washington, D.C.", "Tuesday, January 13, 2009",
              "The above-entitled matter came on for oral argument before the Supreme Court of the United "
              "States at 1:01 p.m.", "APPEARANCES:",
              "ELENA V. MARCHETTI, ESQ., Deputy Attorney General, Los Angeles, Cal.; on behalf of the Petitioner.",
              "HENRY T. OKAFOR, ESQ., San Diego, Cal.; on behalf of the Respondent."):
        doc.truth(s)
    doc.save()


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = random.Random(20261217)
    make_short_patent(rng)
    make_register_notice(rng)
    make_stamped_report(rng)
    make_hearing_transcript(rng)


if __name__ == "__main__":
    main()
