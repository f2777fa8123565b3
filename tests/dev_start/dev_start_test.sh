#!/usr/bin/env bash
# The development start with a relative build folder, as `make run` passes
# it: every folder the program is given is absolute and inside the build
# folder, and nothing is written into HOME. A stand-in program records what
# it was started with instead of opening a window.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$here/tests/support/missing.sh"
need node dbus-run-session gnome-keyring-daemon gdbus secret-tool

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
home="$scratch/home"
mkdir -p "$home" "$scratch/checkout/out/src/app"
seen="$scratch/seen"
cat >"$scratch/checkout/out/src/app/zentrova-desktop-dev" <<STANDIN
#!/usr/bin/env bash
{
  for v in XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME; do echo "\$v=\${!v:-}"; done
  echo "session=\$(secret-tool lookup service com.zentrova.desktop username session_token)"
  echo "args=\$*"
} >"$seen"
STANDIN
chmod +x "$scratch/checkout/out/src/app/zentrova-desktop-dev"

cd "$scratch/checkout"
HOME="$home" bash "$here/tools/dev-start.sh" out >"$scratch/start.log" 2>&1 || {
  cat "$scratch/start.log"
  echo "FAIL: dev-start exited with an error"
  exit 1
}

fail=0
build="$scratch/checkout/out"
for expect in "XDG_DATA_HOME=$build/dev/data" "XDG_CONFIG_HOME=$build/dev/config" \
              "XDG_CACHE_HOME=$build/dev/cache" "XDG_STATE_HOME=$build/dev/state"; do
  grep -qxF "$expect" "$seen" || { echo "FAIL: expected $expect"; fail=1; }
done
token="$(node --input-type=module -e "import { DEV_SESSION_TOKEN } from '$here/tools/cloud-stub/stub.mjs'; console.log(DEV_SESSION_TOKEN)")"
grep -qxF "session=$token" "$seen" || { echo "FAIL: the keyring did not hold the development session"; fail=1; }
grep -qF -- "--dev-kv-default" "$seen" || { echo "FAIL: the first-run answers were not passed"; fail=1; }
[ -d "$build/dev/data/keyrings" ] || { echo "FAIL: the keyring is not under the build folder"; fail=1; }
if [ -n "$(ls -A "$home")" ]; then
  echo "FAIL: dev-start wrote into HOME:"
  find "$home" | sed 's/^/  /'
  fail=1
fi
[ "$fail" = 0 ] || { cat "$seen"; cat "$scratch/start.log"; exit 1; }
echo "dev-start keeps everything under $build"
