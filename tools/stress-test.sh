#!/usr/bin/env bash
# The whole suite under load: ctest and Vitest, three rounds in a row, while
# stress-ng keeps every core busy. A test that holds here does not depend on
# how fast the machine is. Prints each round's failures and ends non-zero when
# any round failed.
#
# Usage: tools/stress-test.sh [build dir] [rounds]
#   ZENTROVA_STRESS_JOBS   parallel ctest jobs and Vitest workers (default: the number of cores)
#   ZENTROVA_STRESS_CPUS   cores to run on, a taskset list such as 0,1 (default: all)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
rounds="${2:-3}"
jobs="${ZENTROVA_STRESS_JOBS:-$(nproc)}"
pin=()
[ -n "${ZENTROVA_STRESS_CPUS:-}" ] && pin=(taskset -c "$ZENTROVA_STRESS_CPUS")
command -v stress-ng >/dev/null || { echo "stress-test: stress-ng is missing (tools/setup.sh installs it)" >&2; exit 1; }

logs="$build/stress"
mkdir -p "$logs"
# One stressor per core the suite runs on, for as long as the rounds last.
"${pin[@]}" stress-ng --cpu 0 --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT

failed=0
for round in $(seq 1 "$rounds"); do
  started=$(date +%s)
  status=pass
  if ! (cd "$build" && "${pin[@]}" ctest -j "$jobs" --output-on-failure >"$logs/ctest-$round.log" 2>&1); then
    status=fail
  fi
  # Plain text: under CI Vitest colours its report, and the summary below reads it line by line.
  if [ -f "$here/frontend/package.json" ] &&
    ! (cd "$here/frontend" && NO_COLOR=1 "${pin[@]}" npx vitest run --maxWorkers="$jobs" --minWorkers=1 >"$logs/vitest-$round.log" 2>&1); then
    status=fail
  fi
  echo "round $round: $status in $(($(date +%s) - started)) s, load $(cut -d' ' -f1-3 /proc/loadavg) ($(grep -E '^[0-9]+% tests passed' "$logs/ctest-$round.log" || echo 'no ctest summary'))"
  grep -E '^\s+[0-9]+ - .* \((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run)\)' "$logs/ctest-$round.log" || true
  grep -E '^ (FAIL|×) ' "$logs/vitest-$round.log" 2>/dev/null | sort -u || true
  grep -E '^\s+Tests\s' "$logs/vitest-$round.log" 2>/dev/null || true
  [ "$status" = pass ] || failed=1
done
echo "stress-test: logs in $logs"
exit "$failed"
