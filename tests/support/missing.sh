# Sourced by shell tests. `missing WHAT` ends a test that cannot run because
# WHAT is not installed: under CI=true that is a failure (an install step is
# missing), elsewhere a skip (exit 77, which ctest reports as skipped).
missing() {
  if [ "${CI:-}" = "true" ]; then
    echo "FAIL: $* is missing (CI=true, so a missing piece is a failure)" >&2
    exit 1
  fi
  echo "SKIP: $* is missing"
  exit 77
}

# `need PROGRAM...`: each must be on PATH.
need() {
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null 2>&1 || missing "$p (tools/setup.sh installs it)"
  done
}
