// Vitest's global set-up: the test processes run with HOME and the XDG folders in a folder of this run, removed
// after it, so what a test or a program it starts writes there (a browser's crash reports, caches) stays out of
// the user's home.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export default function setup(): () => void {
  const home = mkdtempSync(join(tmpdir(), "zentrova-vitest-home-"));
  Object.assign(process.env, {
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_STATE_HOME: join(home, "state"),
  });
  return () => rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
