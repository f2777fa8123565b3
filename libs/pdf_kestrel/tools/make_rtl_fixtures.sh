#!/usr/bin/env bash
# Makes the right-to-left fixtures once: Hebrew and Arabic pages that pango lays
# out over cairo with DejaVu Sans (fonts-dejavu-core), and beside each PDF the
# lines it was made from, in logical order. The files are committed; CI does not
# need pango (libpango1.0-dev to build the writer).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../fixtures/rtl"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
cc -O1 -o "$tmp/make_pango_rtl_fixture" "$here/make_pango_rtl_fixture.c" $(pkg-config --cflags --libs pangocairo)
make_one() {
  local name="$1"
  shift
  "$tmp/make_pango_rtl_fixture" "$out/$name.pdf" "DejaVu Sans 14" "$@"
  printf '%s\n' "$@" > "$out/$name.txt"
}
make_one pango_hebrew "בקשת פטנט מספר 12345 הוגשה היום." "המצאה זו מתארת מכשיר חדש." \
  "הטענות מגדירות את היקף ההגנה."
make_one pango_arabic "طلب براءة الاختراع رقم 12345 قدم اليوم." "يصف هذا الاختراع جهازا جديدا." \
  "تحدد المطالبات نطاق الحماية."
