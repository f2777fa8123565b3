#!/usr/bin/env bash
# Builds the reader's fuzz target with clang and runs it (default 180 s).
# Not part of CI. Usage: fuzz/run.sh [seconds]
# Needs clang 16 with its libFuzzer runtime (Debian: clang-16 libclang-rt-16-dev):
# the C++ library's <expected> is too new for the default clang 14.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-180}"
work="${PDM_FUZZ_DIR:-$(mktemp -d /tmp/pdm-fuzz.XXXXXX)}"
mkdir -p "$work/gen/patent_document_model" "$work/corpus"
cxx="${CXX_FUZZ:-clang++-16}"
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (apt-get install clang-16 libclang-rt-16-dev)" >&2; exit 2; }
python3 "$here/gen/generate_records.py" "$here"/records/*.tbl \
  "$work/gen/patent_document_model/records.h" "$work/gen/patent_document_model/records.cc"
cp "$here"/testdata/json_test_suite/[yn]_* "$work/corpus/" 2>/dev/null || true
# clang 16 implements what <expected> needs but still reports the older
# concepts level, which hides the header; state the level it supports.
"$cxx" -std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L -O1 -g -fsanitize=fuzzer,address,undefined \
  -I"$here/include" -I"$work/gen" \
  "$here/fuzz/read_fuzz.cc" "$here"/src/*.cc "$work/gen/patent_document_model/records.cc" \
  -lfmt -o "$work/read_fuzz"
"$work/read_fuzz" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=1024 "$work/corpus"
