#!/usr/bin/python3
"""Writes the small bilevel TIFF sheets the drawing recogniser's tests read.

Run by hand (not in CI) after changing a sheet; the output is committed beside the tests:

    /usr/bin/python3 tools/recogniser-fixtures/make.py [out-dir]

Debian packages: python3-pil (Pillow built with libtiff, which writes CCITT Group 4), libtiff-tools
(tiffcp checks every file, tiffset sets the photometric tag), fonts-dejavu-core.
"""

import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
# DejaVu Sans digits stand 0.729 em tall.
DIGIT_EM = 0.729
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../frontend/src/recogniser/fixtures")


def mm(value, dpi):
    return round(value * dpi / 25.4)


class Sheet:
    """A white sheet of width × height millimetres drawn in black, 8-bit until it is thresholded."""

    def __init__(self, width_mm, height_mm, dpi=300):
        self.dpi = dpi
        self.image = Image.new("L", (mm(width_mm, dpi), mm(height_mm, dpi)), 255)
        self.draw = ImageDraw.Draw(self.image)

    def px(self, value):
        return mm(value, self.dpi)

    def text(self, x_mm, baseline_mm, text, height_mm=3.0, spacing_mm=None):
        """Digits `height_mm` tall with their left edge at x and their baseline at `baseline_mm`; returns the right edge."""
        font = ImageFont.truetype(FONT, round(self.px(height_mm) / DIGIT_EM))
        x = self.px(x_mm)
        y = self.px(baseline_mm)
        if spacing_mm is None:
            self.draw.text((x, y), text, font=font, fill=0, anchor="ls")
            return x + self.draw.textlength(text, font=font)
        for ch in text:
            self.draw.text((x, y), ch, font=font, fill=0, anchor="ls")
            x += self.draw.textlength(ch, font=font) + self.px(spacing_mm)
        return x

    def line(self, points_mm, width_mm=0.35):
        self.draw.line([(self.px(x), self.px(y)) for x, y in points_mm], fill=0, width=max(1, self.px(width_mm)))

    def rect(self, box_mm, width_mm=0.35):
        x1, y1, x2, y2 = box_mm
        self.draw.rectangle((self.px(x1), self.px(y1), self.px(x2), self.px(y2)), outline=0, width=max(1, self.px(width_mm)))

    def ellipse(self, box_mm, width_mm=0.35):
        x1, y1, x2, y2 = box_mm
        self.draw.ellipse((self.px(x1), self.px(y1), self.px(x2), self.px(y2)), outline=0, width=max(1, self.px(width_mm)))

    def bilevel(self):
        return self.image.point(lambda v: 0 if v < 128 else 255, mode="1")


def write(name, image, dpi, photometric=0):
    """Saves as Group 4; with photometric 0 the bits are flipped and the tag set, so ink is 1 as on a fax."""
    path = os.path.join(OUT, name)
    if photometric == 0:
        image = image.point(lambda v: 255 - v, mode="1")
    image.save(path, compression="group4", dpi=(dpi, dpi))
    if photometric != 1:
        subprocess.run(["tiffset", "-s", "262", str(photometric), path], check=True)
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["tiffcp", "-c", "g4", path, os.path.join(tmp, "check.tif")], check=True)
    print(f"{name}: {image.size[0]}x{image.size[1]} at {dpi} dpi, {os.path.getsize(path)} bytes")


def drawing(sheet):
    """A part drawing: a housing, a wheel and labels with leaders, as on a patent sheet."""
    sheet.rect((20, 12, 62, 40))
    sheet.ellipse((30, 18, 46, 34))
    sheet.line([(66, 26), (95, 26)], 0.5)
    labels = [
        (70, 12, "12", (62, 16)),
        (8, 30, "14", (20, 28)),
        (48, 50, "16a", (40, 33)),
        (82, 40, "105", (86, 27)),
        (8, 52, "18", (20, 40)),
        (96, 14, "20", (94, 26)),
        (62, 54, "22", (56, 40)),
        (30, 8, "24", (36, 18)),
    ]
    for x, baseline, text, target in labels:
        right = sheet.text(x, baseline, text) / sheet.px(1)
        # The leader starts a millimetre off the numeral, on the side facing what it names.
        cx, cy = (x + right) / 2, baseline - 1.5
        dx, dy = target[0] - cx, target[1] - cy
        reach = ((right - x) / 2 + 1) / abs(dx) if dx else float("inf"), 2.5 / abs(dy) if dy else float("inf")
        t = min(reach)
        sheet.line([(cx + dx * t, cy + dy * t), target], 0.25)


def main():
    os.makedirs(OUT, exist_ok=True)

    upright = Sheet(110, 60)
    drawing(upright)
    write("upright.tif", upright.bilevel(), 300)
    # The same sheet turned a quarter to the left, so its numerals read from the bottom up.
    write("sideways.tif", upright.bilevel().rotate(90, expand=True), 300)
    # Photometric 1 (black is zero), as Pillow writes it, for the other polarity.
    write("upright-blackiszero.tif", upright.bilevel(), 300, photometric=1)
    write("photometric2.tif", upright.bilevel(), 300, photometric=2)

    # One numeral per row for the chain rules: a tight pair, a pair apart by 0.6 of a height, and decimals.
    gaps = Sheet(60, 44)
    gaps.text(5, 10, "12")
    gaps.text(5, 20, "12", spacing_mm=1.8)
    gaps.text(5, 30, "2.1")
    gaps.text(30, 10, "14a'")
    gaps.text(30, 20, "5-2", spacing_mm=-0.4)
    gaps.text(30, 30, "7''")
    # A gap that is small for the numeral's height but large beside its other gaps.
    right = gaps.text(5, 38, "123", spacing_mm=-0.35) / gaps.px(1) + 0.35
    gaps.text(right + 1.15, 38, "4")
    write("marks.tif", gaps.bilevel(), 300)

    # Sizes against the sheet's typical height: 3 mm labels, a 7 mm digit, and a 1.3 mm digit on its own.
    sizes = Sheet(70, 30)
    for x, text in ((5, "12"), (20, "34"), (35, "56")):
        sizes.text(x, 10, text)
    sizes.text(5, 25, "8", 7.0)
    sizes.text(30, 22, "5", 1.3)
    write("sizes.tif", sizes.bilevel(), 300)

    # Two "12"s with a steep leader starting at their right; the lower one has a line ending on its left too.
    leader = Sheet(50, 50)
    for baseline, busy in ((12, False), (38, True)):
        right = leader.text(10, baseline, "12") / leader.px(1)
        leader.line([(right + 0.6, baseline), (right + 6, baseline - 14)], 0.5)
        if busy:
            # A hatching line ending just left of the numeral.
            leader.line([(0, baseline - 2.6), (9.4, baseline - 2.6)], 0.5)
    write("leader.tif", leader.bilevel(), 300)

    # Frame lines: a numeral boxed tightly, and one whose digits a vertical frame line parts.
    frame = Sheet(60, 30)
    right = frame.text(8, 14, "12") / frame.px(1)
    frame.rect((6.9, 9.8, right + 0.9, 15.2), 0.3)
    frame.text(30, 14, "34", spacing_mm=1.4)
    frame.line([(32.9, 4), (32.9, 24)], 0.3)
    write("frame.tif", frame.bilevel(), 300)

    # Touching digits, which come out as one wide component.
    touching = Sheet(40, 20)
    touching.text(5, 12, "10", spacing_mm=-1.0)
    write("touching.tif", touching.bilevel(), 300)

    # The same 4 mm labels at 300 and 600 dpi.
    for dpi in (300, 600):
        sheet = Sheet(60, 25, dpi)
        sheet.text(5, 10, "12", 4.0)
        sheet.text(25, 10, "305", 4.0)
        sheet.text(5, 20, "48", 4.0)
        sheet.text(25, 20, "76", 4.0)
        write(f"labels-{dpi}dpi.tif", sheet.bilevel(), dpi)


if __name__ == "__main__":
    main()
