// What the agents' browser works on in a driven run: pages served from this test's own loopback server, and
// Debian's Chromium behind a wrapper that adds the flags a root CI run needs, so the program's own argument list
// stays as it ships.
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const CHROMIUM = "/usr/bin/chromium";
/** Why browser tests cannot run here, or null. */
export const chromiumMissing = existsSync(CHROMIUM) ? null : `${CHROMIUM} is not installed (apt-get install chromium)`;

/**
 * Serves `pages` (path to body; a path ending in ".txt" as plain text, the others as HTML) on 127.0.0.1 and puts
 * the wrapper in a folder of its own. Answers the server's origin, the program arguments that let the browser reach
 * this server (and no other inner address) and find the wrapper first, and `close`.
 */
export async function browserPages(pages) {
  const server = createServer((req, res) => {
    const path = (req.url ?? "/").split("?")[0];
    const body = pages[path];
    if (body === undefined) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": path.endsWith(".txt") ? "text/plain; charset=utf-8" : "text/html" }).end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const wrapperDir = mkdtempSync(join(tmpdir(), "zentrova-e2e-browser-"));
  writeFileSync(join(wrapperDir, "chromium"), `#!/bin/sh\nexec ${CHROMIUM} --no-sandbox --disable-gpu --disable-dev-shm-usage "$@"\n`, { mode: 0o755 });
  return {
    origin,
    args: ["--dev-browser-dir", wrapperDir, "--dev-browser-reach", new URL(origin).host],
    close: async () => {
      await new Promise((resolve) => server.close(resolve));
      rmSync(wrapperDir, { recursive: true, force: true });
    },
  };
}
