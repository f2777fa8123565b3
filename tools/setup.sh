#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# Safe to run again: it installs only what is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3
  # The linker: links the test programs and the application in a fraction of ld's time.
  mold
  # tools/stress-test.sh keeps every core busy with it while the suite runs.
  stress-ng
  libsqlite3-dev sqlite3 nlohmann-json3-dev libboost-dev libcurl4-openssl-dev libssl-dev
  libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev libarchive-dev zlib1g-dev libzstd-dev
  libqpdf-dev qpdf libdeflate-dev libfreetype-dev libicu-dev libre2-dev libtomlplusplus-dev libspdlog-dev
  libfmt-dev libsimdjson-dev libbrotli-dev brotli libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth dbus dbus-x11 libglib2.0-bin nodejs unzip zip poppler-utils mupdf-tools
  # Real long documents with running headers and footers for the page furniture review.
  r-doc-pdf
  libbz2-dev liblzma-dev p7zip-full minisign fonts-dejavu-core
  gnome-keyring libsecret-tools curl unicode-data
  # Colour emoji in the window (names, notes and agent replies carry them).
  fonts-noto-color-emoji
  # Headless browser of the browser-control tests.
  chromium
  webkit2gtk-driver openbox
  # The PDF fixture scripts (libs/pdf_kestrel/**/make_*fixtures.sh) make their files with these.
  img2pdf tesseract-ocr tesseract-ocr-eng ghostscript libpango1.0-dev libcairo2-dev
  # The patent-like documents of tools/pdf-fixtures/make_patent_set.py.
  python3-reportlab
  # The real-font fixture script (libs/pdf_kestrel/fonts/tools/make_fixtures.sh) and the office
  # fixture script (tools/office-fixtures/make.sh).
  fonts-noto-core fonts-noto-cjk libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  # The drawing recogniser's TIFF sheets (tools/recogniser-fixtures/make.py).
  python3-pil libtiff-tools
  # The glyph classifier's trainer and its fonts (tools/glyph-cnn/train.py).
  python3-torch python3-numpy fonts-liberation2 fonts-freefont-ttf fonts-urw-base35
  # The PDF package compiled to WebAssembly for the front end's PDF worker (tools/wasm/build-toolchain.sh).
  clang-19 lld-19 llvm-19 wasi-libc libc++-19-dev-wasm32 libc++abi-19-dev-wasm32 libclang-rt-19-dev-wasm32 icu-devtools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # The downloaded packages are not needed once installed; on a machine with
  # little disk the build needs that room.
  $sudo_cmd apt-get clean
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "setup: npm is missing (it comes with Debian's nodejs package or the npm package)" >&2
  exit 1
fi

# The WebAssembly toolchain of the PDF worker, cached under a folder named by its versions. Without it the build
# leaves the worker out (uploads then leave the reading to the backend), so a failure here stops nothing else.
# On a new machine it takes minutes and keeps about one and a half of two cores busy, so it builds while npm
# fetches the packages below, which mostly waits on the network.
toolchain_pid=""
if [ "${ZENTROVA_SKIP_WASM:-}" != 1 ]; then
  "$here/tools/wasm/build-toolchain.sh" >/dev/null &
  toolchain_pid=$!
fi
trap '[ -z "$toolchain_pid" ] || wait "$toolchain_pid" || true' EXIT

# Installs the npm folder <dir> from its committed lock file with `npm ci <flags...>`, again only when the lock
# file is newer than the last install; a folder without a lock file is left alone.
npm_ci_folder() {
  local dir="$1"
  shift
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.setup-stamp"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    (cd "$dir" && npm ci "$@" --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
}

# Front-end packages.
npm_ci_folder "$here/frontend"
# The loopback cloud stub (development start and tests).
npm_ci_folder "$here/tools/cloud-stub" --engine-strict
# The end-to-end tests' WebDriver client and runner.
npm_ci_folder "$here/tests/e2e" --engine-strict
# The binary CMap files embedded in pdf_kestrel_fonts come from a pinned npm package.
npm_ci_folder "$here/libs/pdf_kestrel/fonts/bcmaps-package" --ignore-scripts --omit=optional
# The standard 14 AFM files whose widths pdf_kestrel_fonts embeds come from a pinned npm package.
npm_ci_folder "$here/libs/pdf_kestrel/fonts/afm-package" --ignore-scripts --omit=optional

# The toolchain is ready, or has failed, before the build looks for it; a set-up that stops on an npm failure
# waits for it too, so that nothing it started outlives it.
if [ -n "$toolchain_pid" ] && ! wait "$toolchain_pid"; then
  echo "setup: the WebAssembly toolchain did not build; the PDF worker is left out" >&2
fi
toolchain_pid=""
