#!/usr/bin/env bash
# Makes the real-font fixtures once: PDFs that cairo writes with the DejaVu
# fonts (fonts-dejavu-core), and beside each the text pdftotext reads from it.
# The files are committed; CI does not need cairo or poppler.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../fixtures"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cc -O1 -o "$tmp/make_cairo_fixture" "$here/make_cairo_fixture.c" $(pkg-config --cflags --libs cairo)
make_one() {
  local name="$1"
  shift
  "$tmp/make_cairo_fixture" "$out/$name.pdf" "$@"
  pdftotext -layout "$out/$name.pdf" "$out/$name.txt"
}
make_one cairo_dejavu_sans "DejaVu Sans" "The quick brown fox jumps over the lazy dog." \
  "Patent claims: 1. A device comprising a first member." "Numbers 0123456789 and symbols (a+b) = c."
make_one cairo_dejavu_serif "DejaVu Serif" "Prior art search across 42 documents." \
  $'Caf\u00e9 na\u00efve r\u00e9sum\u00e9 stra\u00dfe'
# Letters beyond the Latin subset go into a composite Identity-H font.
make_one cairo_dejavu_greek_cyrillic "DejaVu Sans" $'\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u03ba\u03b5\u03af\u03bc\u03b5\u03bd\u03bf' \
  $'\u0420\u0443\u0441\u0441\u043a\u0438\u0439 \u0442\u0435\u043a\u0441\u0442 and Latin'
