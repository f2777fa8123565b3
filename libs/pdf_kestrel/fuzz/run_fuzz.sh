#!/usr/bin/env bash
# Builds the fuzz target with AddressSanitizer and UBSan and runs it for a while
# (default 300 s). Not part of CI. Usage: libs/pdf_kestrel/fuzz/run_fuzz.sh [seconds]
# PDFK_FUZZ_CXX=clang++ uses libFuzzer (needs a clang whose library has <expected>);
# the default g++ uses the mutation driver in this folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-300}"
cxx="${PDFK_FUZZ_CXX:-g++}"
build="$root/build-pdf-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DPDF_KESTREL_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target pdf_kestrel_fuzz
corpus="$build/pdf_kestrel_fuzz_corpus"
mkdir -p "$corpus"
# Seeds: the shared real PDFs under 200 KiB (copied; the source is read-only).
if [ -d "$root/../shared/data/pdfs" ]; then
  find "$root/../shared/data/pdfs" -name '*.pdf' -size -200k -exec cp -n {} "$corpus/" \;
fi
# Seeds written as plain content streams.
cp -n "$here"/seeds/* "$corpus/" 2>/dev/null || true
target="$(find "$build" -name pdf_kestrel_fuzz -type f -perm -u+x | head -1)"
cd "$build"
if [[ "$cxx" == *clang* ]]; then
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=262144 "$corpus"
else
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$target" "$seconds" "$corpus"
fi
