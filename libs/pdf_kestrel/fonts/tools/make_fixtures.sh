#!/usr/bin/env bash
# Makes the real-font fixtures once: PDFs that cairo writes with the DejaVu
# fonts (fonts-dejavu-core), Noto Sans (fonts-noto-core) and Noto Sans CJK
# (fonts-noto-cjk), documents LibreOffice Writer exports
# (libreoffice-writer-nogui), and beside each the text pdftotext reads from it.
# The files are committed; tools/setup.sh installs these packages so the script runs
# on any set-up machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# Checked here too, for a machine set up by other means.
for need in "soffice:libreoffice-writer-nogui" "pdftotext:poppler-utils" "pkg-config:pkg-config"; do
  command -v "${need%%:*}" >/dev/null || { echo "make_fixtures: install ${need#*:}" >&2; exit 1; }
done
for font in "Noto Sans:fonts-noto-core" "Noto Sans CJK SC:fonts-noto-cjk" "DejaVu Sans:fonts-dejavu-core"; do
  fc-list "${font%%:*}" | grep -q . || { echo "make_fixtures: install ${font#*:}" >&2; exit 1; }
done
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
make_one cairo_noto_sans "Noto Sans" "Office action response filed within the statutory period." \
  $'Vorrichtung f\u00fcr die \u00dcbertragung \u2014 \u0394 \u2248 0,5 mm'
# CJK text in an OpenType font with CFF outlines inside a collection.
make_one cairo_noto_cjk_sc "Noto Sans CJK SC" $'\u4e00\u79cd\u7528\u4e8e\u6570\u636e\u4f20\u8f93\u7684\u88c5\u7f6e' \
  $'\u6743\u5229\u8981\u6c42 1 \u6240\u8ff0\u7684\u65b9\u6cd5'
make_one cairo_noto_cjk_jp "Noto Sans CJK JP" $'\u7279\u8a31\u8acb\u6c42\u306e\u7bc4\u56f2' \
  $'\u30c7\u30fc\u30bf\u3092\u9001\u4fe1\u3059\u308b\u88c5\u7f6e\u3068\u65b9\u6cd5'

# LibreOffice exports: a heading, paragraphs and a table, in its own profile
# so the run touches nothing of the user's.
lo_one() {
  local name="$1"
  soffice -env:UserInstallation="file://$tmp/profile" --headless --infilter="HTML (StarWriter)" \
    --convert-to pdf:writer_pdf_Export \
    --outdir "$tmp" "$here/$name.html" >/dev/null
  mv "$tmp/$name.pdf" "$out/$name.pdf"
  pdftotext -layout "$out/$name.pdf" "$out/$name.txt"
}
lo_one libreoffice_report
