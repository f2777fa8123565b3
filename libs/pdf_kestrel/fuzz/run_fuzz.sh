#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it for a few minutes (default 300 s).
# Not part of CI. Usage: libs/pdf_kestrel/fuzz/run_fuzz.sh [seconds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-300}"
build="$root/build-pdf-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DPDF_KESTREL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target pdf_kestrel_fuzz
corpus="$build/pdf_kestrel_fuzz_corpus"
mkdir -p "$corpus"
# Seed with the shared real PDFs (read-only source, copied).
if [ -d "$root/../shared/data/pdfs" ]; then
  find "$root/../shared/data/pdfs" -name '*.pdf' -size -200k -exec cp -n {} "$corpus/" \;
fi
"$build/libs/pdf_kestrel/pdf_kestrel_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=262144 "$corpus"
