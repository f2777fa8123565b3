#!/usr/bin/env bash
# Converts the source document (source.html, and slides.fodp with the same content as slides) into every office format the import reads, with Debian's
# LibreOffice, into frontend/src/paperloom/fixtures/. Run by hand when the fixtures change; not part of CI.
#
# Needs: libreoffice-writer-nogui (text formats), libreoffice-calc-nogui (workbooks),
# libreoffice-impress-nogui (presentations); tools/setup.sh installs them.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# The fixtures folder, or the folder given as the first argument.
out="${1:-$here/../../frontend/src/paperloom/fixtures}"

if ! command -v soffice >/dev/null; then
  echo "soffice not found: apt-get install libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A private profile, so the run neither reads nor changes the user's LibreOffice settings.
profile="-env:UserInstallation=file://$work/profile"
cp "$here/source.html" "$work/source.html"

convert() { # <input filter> <target filter> <extension>
  soffice "$profile" --headless --infilter="$1" --convert-to "$3:$2" --outdir "$work/out" "$work/source.html" >/dev/null
  mv "$work/out/source.$3" "$work/out/fixture.$3"
}

# Writer reads the page as a text document.
convert "HTML (StarWriter)" "MS Word 2007 XML" docx
convert "HTML (StarWriter)" "MS Word 97" doc
convert "HTML (StarWriter)" "writer8" odt
convert "HTML (StarWriter)" "Rich Text Format" rtf
convert "HTML (StarWriter)" "EPUB" epub
# Calc reads the same page as a sheet: one cell per heading, paragraph and list item, the table as cells.
convert "calc_HTML_WebQuery" "Calc MS Excel 2007 XML" xlsx
convert "calc_HTML_WebQuery" "MS Excel 97" xls
convert "calc_HTML_WebQuery" "calc8" ods
# Impress cannot read HTML: the same content as slides (slides.fodp: one slide per section, the table on the
# second) goes to the presentation formats.
cp "$here/slides.fodp" "$work/slides.fodp"
convert_slides() { # <target filter> <extension>
  soffice "$profile" --headless --convert-to "$2:$1" --outdir "$work/out" "$work/slides.fodp" >/dev/null
  mv "$work/out/slides.$2" "$work/out/fixture.$2"
}
convert_slides "Impress MS PowerPoint 2007 XML" pptx
convert_slides "MS PowerPoint 97" ppt
convert_slides "impress8" odp
node "$here/drop-preview.cjs" "$here/../../frontend/node_modules/cfb" "$work/out/fixture.ppt"

mkdir -p "$out"
cp "$work"/out/fixture.* "$out/"
ls -l "$out"
