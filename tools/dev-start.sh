#!/usr/bin/env bash
# The development start: the development program against the loopback cloud
# stub, with its own data, configuration, session bus and keyring under
# build/dev/, so the user's own data, keyring and link handlers stay untouched.
# Usage: tools/dev-start.sh [build dir [program arguments...]]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
[ "$#" -gt 0 ] && shift
program="$build/src/app/zentrova-desktop-dev"
[ -x "$program" ] || { echo "dev-start: $program is not built" >&2; exit 1; }
# Absolute from here on: the program and the keyring take a relative XDG
# folder as unset and fall back to HOME, which is what this start keeps out of.
build="$(cd "$build" && pwd)"
program="$build/src/app/zentrova-desktop-dev"

dev="$build/dev"
mkdir -p "$dev/data" "$dev/config" "$dev/cache" "$dev/state" "$dev/keyring"

# The stub on a free port; it prints "listening <port>" once it accepts.
fifo="$dev/cloud-stub.out"
rm -f "$fifo"
mkfifo "$fifo"
node "$here/tools/cloud-stub/main.mjs" >"$fifo" 2>"$dev/cloud-stub.log" &
stub_pid=$!
stop_stub() { kill "$stub_pid" 2>/dev/null || true; wait "$stub_pid" 2>/dev/null || true; rm -f "$fifo"; }
trap stop_stub EXIT
exec 3<"$fifo"
read -r word port <&3 || { echo "dev-start: the cloud stub did not start" >&2; exit 1; }
[ "$word" = "listening" ] || { echo "dev-start: unexpected stub output: $word $port" >&2; exit 1; }
stub_url="http://127.0.0.1:$port"
echo "dev-start: cloud stub at $stub_url"

export XDG_DATA_HOME="$dev/data"
export XDG_CONFIG_HOME="$dev/config"
# The web view's caches and anything else that keeps state per user.
export XDG_CACHE_HOME="$dev/cache"
export XDG_STATE_HOME="$dev/state"
# The stub's addresses and the rest of the program's environment, and the first-run answers, come from
# tools/dev-start.mjs, which the end-to-end tests that start the program as this does read too.
settings="$(node "$here/tools/dev-start.mjs" env "$stub_url")" || { echo "dev-start: tools/dev-start.mjs failed" >&2; exit 1; }
eval "$settings"
kv_defaults=()
while IFS= read -r -d '' arg; do kv_defaults+=("$arg"); done < <(node "$here/tools/dev-start.mjs" args)
[ "${#kv_defaults[@]}" -gt 0 ] || { echo "dev-start: no first-run answers from tools/dev-start.mjs" >&2; exit 1; }
dev_token="$(node --input-type=module -e "import { DEV_SESSION_TOKEN } from '$here/tools/cloud-stub/stub.mjs'; console.log(DEV_SESSION_TOKEN)")"
# Inside a private session bus: a keyring under build/dev/data/keyrings,
# unlocked with a password that guards nothing but this folder
# (ZENTROVA_DEV_KEYRING_PASSWORD, "zentrova-dev" unless set), holding the
# stub's development session; then the program with the first-run answers before the caller's arguments.
export ZENTROVA_DEV_KEYRING_PASSWORD="${ZENTROVA_DEV_KEYRING_PASSWORD:-zentrova-dev}"
set +e
dbus-run-session -- bash -euo pipefail -c '
  token="$1" program="$2"
  shift 2
  eval "$(printf "%s" "$ZENTROVA_DEV_KEYRING_PASSWORD" | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  # The daemon is back before it owns its name on the bus; a store asked of the bus before then would have the
  # bus start a second keyring, locked, that can only ask for its password on a screen.
  gdbus wait --session --timeout 60 org.freedesktop.secrets
  printf "%s" "$token" | secret-tool store --label="Zentrova session" service com.zentrova.desktop username session_token
  "$program" "$@"
' dev-start "$dev_token" "$program" "${kv_defaults[@]}" "$@"
status=$?
set -e
exit "$status"
