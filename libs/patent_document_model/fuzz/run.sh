#!/usr/bin/env bash
# Builds the fuzz target with the sanitizers and runs it (default 180 s) over
# the JSON test suite and the column fixtures. Not part of CI, which only
# builds and briefly runs the mutation driver.
# Usage: fuzz/run.sh [seconds]
# With clang 16 and its libFuzzer runtime (Debian: clang-16 libclang-rt-16-dev)
# it runs libFuzzer; otherwise g++ builds the mutation driver (fuzz/mutation_driver.cc).
# The default clang 14 cannot compile <expected>.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-180}"
work="${PDM_FUZZ_DIR:-$(mktemp -d /tmp/pdm-fuzz.XXXXXX)}"
gen="$work/gen/patent_document_model"
mkdir -p "$gen" "$work/corpus"
# The library's own tables only: the test tables under records/testing are
# other namespaces' holders.
model="$here/records/model.tbl $here/records/full_text.tbl"
python3 "$here/gen/generate_records.py" $model "$gen/records.h" "$gen/records.cc"
python3 "$here/gen/generate_records.py" --namespace pdm::document_root \
  --include patent_document_model/document_root_records.h \
  --import "$here/records/model.tbl,$here/records/full_text.tbl=patent_document_model/records.h" \
  "$here/records/document_root.tbl" "$gen/document_root_records.h" "$gen/document_root_records.cc"
cp "$here"/testdata/json_test_suite/[yn]_* "$here"/testdata/columns/*.json "$work/corpus/" 2>/dev/null || true
sources=("$here/fuzz/read_fuzz.cc" "$here"/src/*.cc "$gen/records.cc" "$gen/document_root_records.cc")
includes=(-I"$here/include" -I"$work/gen")
cxx="${CXX_FUZZ:-clang++-16}"
if command -v "$cxx" >/dev/null; then
  # clang 16 implements what <expected> needs but still reports the older
  # concepts level, which hides the header; state the level it supports.
  "$cxx" -std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L -O1 -g -fsanitize=fuzzer,address,undefined \
    "${includes[@]}" "${sources[@]}" -lfmt -o "$work/read_fuzz"
  "$work/read_fuzz" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=1024 "$work/corpus"
else
  echo "fuzz: $cxx not found; building the mutation driver with g++" >&2
  g++ -std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined \
    "${includes[@]}" "${sources[@]}" "$here/fuzz/mutation_driver.cc" -lfmt -o "$work/read_fuzz_driver"
  CRASH_FILE="$work/last-input" "$work/read_fuzz_driver" "${secs}s" "$work/corpus"
fi
