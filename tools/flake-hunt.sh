#!/usr/bin/env bash
# Hunts flaky tests instead of waiting for a fresh machine to find them: every
# ctest case run many times over (`--repeat until-fail:N`) and every
# end-to-end file ten times, with the tests' own parallel jobs, while
# stress-ng keeps the cores busy and presses on memory. A round passes when no
# run of any case failed; the failures are listed per round with the case's
# log kept.
#
# Usage: tools/flake-hunt.sh [build dir] [rounds]
#   ZENTROVA_STRESS_JOBS       parallel ctest jobs (default: the number of cores)
#   ZENTROVA_STRESS_CPUS       cores to run on, a taskset list such as 12-15 (default: all)
#   ZENTROVA_HUNT_REPEAT       runs of each unit case per round (default 5)
#   ZENTROVA_HUNT_E2E_REPEAT   runs of each end-to-end file per round (default 10)
#   ZENTROVA_HUNT_VM           stress-ng memory workers (default 2), ZENTROVA_HUNT_VM_BYTES each (default 256M)
#   ZENTROVA_HUNT_ONLY         a ctest -R regex that narrows the cases (default: all)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
rounds="${2:-1}"
jobs="${ZENTROVA_STRESS_JOBS:-$(nproc)}"
repeat="${ZENTROVA_HUNT_REPEAT:-5}"
e2e_repeat="${ZENTROVA_HUNT_E2E_REPEAT:-10}"
only=()
[ -n "${ZENTROVA_HUNT_ONLY:-}" ] && only=(-R "$ZENTROVA_HUNT_ONLY")
pin=()
[ -n "${ZENTROVA_STRESS_CPUS:-}" ] && pin=(taskset -c "$ZENTROVA_STRESS_CPUS")
command -v stress-ng >/dev/null || { echo "flake-hunt: stress-ng is missing (tools/setup.sh installs it)" >&2; exit 1; }

logs="$build/flake-hunt"
mkdir -p "$logs"
# One CPU stressor per core the tests run on, and memory workers that keep
# touching pages, for as long as the rounds last.
"${pin[@]}" stress-ng --cpu 0 --vm "${ZENTROVA_HUNT_VM:-2}" --vm-bytes "${ZENTROVA_HUNT_VM_BYTES:-256M}" --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT

# ctest's summary of one pass: the runs made, and each failed case.
summary() {
  local log="$1"
  echo "  $(grep -E '^[0-9]+% tests passed' "$log" || echo 'no ctest summary')"
  grep -E '^\s+[0-9]+ - .* \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)\)' "$log" | sed 's/^/  /' || true
}

failed=0
for round in $(seq 1 "$rounds"); do
  for part in unit e2e; do
    started=$(date +%s)
    if [ "$part" = unit ]; then
      selection=(-LE e2e --repeat "until-fail:$repeat")
    else
      selection=(-L e2e --repeat "until-fail:$e2e_repeat")
    fi
    log="$logs/$part-$round.log"
    status=pass
    (cd "$build" && "${pin[@]}" ctest -j "$jobs" "${selection[@]}" "${only[@]}" --output-on-failure >"$log" 2>&1) ||
      status=fail
    echo "round $round, $part: $status in $(($(date +%s) - started)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
    summary "$log"
    [ "$status" = pass ] || failed=1
  done
done
echo "flake-hunt: logs in $logs"
exit "$failed"
