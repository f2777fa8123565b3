// Test support for browser control: the pages the tests browse, served from
// 127.0.0.1; the back end's browser commands over a real Chromium through
// its DevTools pipe; and a recording stand-in browser for the client's rules.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { isPrivateHost } from "./addresses";
import type { BrowserCommands } from "./commands";

const page = (title: string, body: string, head = "") =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>${head}</head><body>${body}</body></html>`;

export const TEST_PAGES: Record<string, { type: string; body: string | Uint8Array; headers?: Record<string, string> }> = {
  "/form": {
    type: "text/html",
    body: page(
      "Search form",
      `<main><h1>Find patents</h1><form action="/results" method="get"><label for="q">Query</label><input id="q" name="q" placeholder="Words"><select name="kind" aria-label="Kind"><option>Any</option><option>Patent</option><option>Paper</option></select><button type="submit">Search</button></form><a href="/tall">Tall page</a></main>`,
    ),
  },
  "/results": {
    type: "text/html",
    body: page("Results", `<main><h1>Results</h1><p id="echo"></p><script>document.getElementById("echo").textContent = "You searched for " + new URLSearchParams(location.search).get("q");</script></main>`),
  },
  "/modal": {
    type: "text/html",
    body: page(
      "Modal page",
      `<button id="behind">Behind</button><a href="/form">Form</a><div role="dialog" aria-modal="true" aria-label="Newsletter" style="position:fixed;inset:100px;background:#fff;z-index:5"><p>Join us</p><button onclick="this.parentElement.remove()">No thanks</button><button>Subscribe</button></div>`,
    ),
  },
  "/bare-modal": {
    type: "text/html",
    body: page("Bare", `<button>Under</button><dialog open aria-label="Notice"><p>Maintenance tonight</p></dialog>`),
  },
  "/covered": {
    type: "text/html",
    body: page(
      "Covered",
      `<button id="target" style="position:absolute;left:50px;top:50px;width:200px;height:40px">Buy now</button><div id="veil" style="position:absolute;left:0;top:0;width:400px;height:200px;background:rgba(0,0,0,.2)"></div>`,
    ),
  },
  "/consent-known": {
    type: "text/html",
    body: page(
      "Known consent",
      `<p>News of the day</p><div id="onetrust-banner-sdk" style="position:fixed;bottom:0;left:0;right:0;background:#eee"><p>We use cookies.</p><button id="onetrust-accept-btn-handler" onclick="document.title='accepted'">Accept All Cookies</button><button id="onetrust-reject-all-handler" onclick="document.title='declined';this.parentElement.remove()">Reject All</button></div>`,
    ),
  },
  "/consent-plain": {
    type: "text/html",
    body: page(
      "Plain consent",
      `<p>Article text</p><div class="cookie-wall" style="position:fixed;inset:0;background:#fff;z-index:9"><p>We and our partners use cookies to personalise ads.</p><button onclick="document.title='accepted'">Accept all</button><button onclick="document.title='declined';this.parentElement.remove()">Continue without accepting</button></div>`,
    ),
  },
  "/download": {
    type: "text/html",
    body: page("Downloads", `<a id="dl" href="/files/report.pdf" download="report.pdf">Report</a>`),
  },
  "/files/report.pdf": { type: "application/pdf", body: new TextEncoder().encode("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n") },
  "/files/notes": { type: "text/plain", body: "plain notes\n", headers: { "content-disposition": 'attachment; filename="notes.txt"' } },
  "/files/empty.pdf": { type: "application/pdf", body: new Uint8Array() },
  "/tall": {
    type: "text/html",
    body: page(
      "Tall page",
      `<main><h1>Top</h1><div style="height:3000px">spacer</div><details><summary>More claims</summary><p>Claim 2 text</p></details><details><summary>Even more</summary><p>Claim 3 text</p></details><p id="bottom">Bottom line</p></main>`,
    ),
  },
  "/frames": {
    type: "text/html",
    body: page(
      "Frames and shadows",
      `<div id="host"></div><iframe src="/inner" style="width:400px;height:200px"></iframe><img src="/files/pic.png" alt="Figure 1"><script>const r = document.getElementById("host").attachShadow({ mode: "open" }); r.innerHTML = "<button>Shadow button</button>";</script>`,
    ),
  },
  "/oopif": {
    type: "text/html",
    body: page("Cross-site frame", `<p>Outer</p><script>document.write('<iframe src="http://public.test:' + location.port + '/inner" style="width:500px;height:300px;margin:40px"></iframe>');</script>`),
  },
  "/inner": { type: "text/html", body: page("Inner", `<a href="/form">Inner link</a>`) },
  "/self-moving": {
    type: "text/html",
    body: page("Moving", `<button onclick="setTimeout(() => location.href = '/form', 700)">Later</button>`),
  },
  "/swap": {
    type: "text/html",
    body: page("Swap", `<div id="box"><button>Save</button></div><script>setTimeout(() => { document.getElementById("box").innerHTML = '<span>Saved drafts</span> <button class="new">Save</button>'; }, 2500);</script>`),
  },
  "/files/pic.png": { type: "image/png", body: Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]) },
};

/** Serves the test pages on 127.0.0.1 at a free port. */
export async function startPageServer(pages = TEST_PAGES): Promise<{ origin: string; close(): Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const path = (req.url ?? "/").split("?")[0]!;
    if (path === "/files/big.pdf") {
      // One byte over the cap of saved files.
      const body = Buffer.alloc(52_428_801, 0x20);
      body.write("%PDF-1.4\n");
      res.writeHead(200, { "content-type": "application/pdf" }).end(body);
      return;
    }
    const found = pages[path];
    if (!found) {
      res.writeHead(404, { "content-type": "text/plain" }).end("not found");
      return;
    }
    res.writeHead(200, { "content-type": found.type, "cache-control": "no-store", ...found.headers }).end(found.body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

export const CHROMIUM = "/usr/bin/chromium";

/**
 * The browser commands over Debian's Chromium, spoken through its DevTools
 * pipe instead of the back end's socket. Every process it starts is ended by
 * `close` or `stopAll`.
 */
export function chromiumCommands(): BrowserCommands & { stopAll(): Promise<void>; running(): number } {
  const children = new Map<string, { child: ChildProcess; dir: string; exited: Promise<void> }>();
  let next = 0;
  const stop = async (id: string) => {
    const c = children.get(id);
    if (!c) return;
    children.delete(id);
    // The browser leads its own process group, so its helpers end with it.
    const group = (signal: NodeJS.Signals) => {
      try {
        process.kill(-c.child.pid!, signal);
      } catch {
        /* already gone */
      }
    };
    group("SIGTERM");
    const timer = setTimeout(() => group("SIGKILL"), 5000);
    await c.exited;
    clearTimeout(timer);
    group("SIGKILL");
    rmSync(c.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  return {
    detect: async () => ({ found: true, kind: "chrome", path: CHROMIUM }),
    launch: async (onRecord) => {
      const dir = mkdtempSync(join(tmpdir(), "zentrova-browser-"));
      const id = `l0c${String(next++).padStart(29, "0")}`;
      const child = spawn(
        CHROMIUM,
        [
          `--user-data-dir=${join(dir, "profile")}`,
          "--headless=new",
          "--remote-debugging-pipe",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-dev-shm-usage",
          "--no-first-run",
          "--no-default-browser-check",
          "--mute-audio",
          "--window-size=1440,900",
          // A public-looking name that lands on the test's loopback server, and
          // one that the address check resolves to an inner address.
          "--host-resolver-rules=MAP public.test 127.0.0.1, MAP inside.test 127.0.0.1",
          "about:blank",
        ],
        { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"], detached: true },
      );
      const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
      children.set(id, { child, dir, exited });
      let buffer = "";
      const input = child.stdio[4] as NodeJS.ReadableStream;
      input.setEncoding("utf8");
      input.on("data", (chunk: string) => {
        buffer += chunk;
        let at: number;
        while ((at = buffer.indexOf("\0")) >= 0) {
          onRecord({ type: "message", data: buffer.slice(0, at) });
          buffer = buffer.slice(at + 1);
        }
      });
      void exited.then(() => onRecord({ type: "closed", reason: "closed" }));
      return { id, kind: "chrome", downloadPath: join(dir, "downloads") };
    },
    send: (id, data) => {
      const c = children.get(id);
      (c?.child.stdio[3] as NodeJS.WritableStream | undefined)?.write(`${data}\0`);
    },
    close: stop,
    // As the back end resolves: "inside.test" names an inner address.
    checkUrl: async (url) => {
      const host = new URL(url).hostname;
      return host !== "inside.test" && !isPrivateHost(host);
    },
    fetchBytes: async (url) => {
      const r = await fetch(url);
      if (!r.ok) throw new Error(`fetch failed: HTTP ${r.status}`);
      return new Uint8Array(await r.arrayBuffer());
    },
    readDownload: async (id, guid) => {
      const c = children.get(id);
      if (!c) throw new Error(`could not read download ${guid}: no session`);
      return new Uint8Array(readFileSync(join(c.dir, "downloads", guid)));
    },
    stopAll: async () => {
      await Promise.all([...children.keys()].map(stop));
    },
    running: () => children.size,
  };
}

export type CdpAnswer = (params: Record<string, unknown>, sessionId?: string) => unknown;

/**
 * A stand-in browser that answers DevTools requests from a table and records
 * them. An answer may be a value, an {error} object, or `HOLD` for no answer.
 */
export const HOLD = Symbol("hold");

export function recordingBrowser(answers: Record<string, CdpAnswer> = {}) {
  const sent: { method: string; params: Record<string, unknown>; sessionId?: string }[] = [];
  let deliver: (record: unknown) => void = () => {};
  const deliverTo = new Map<string, (record: unknown) => void>();
  const defaults: Record<string, CdpAnswer> = {
    "Target.getTargets": () => ({ targetInfos: [{ targetId: "T1", type: "page", url: "about:blank", title: "", attached: false, canAccessOpener: false }] }),
    "Target.attachToTarget": () => ({ sessionId: "S1" }),
    "Browser.getVersion": () => ({ userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/140.0.0.0 Safari/537.36", product: "HeadlessChrome/140.0.0.0" }),
    "Page.getFrameTree": () => ({ frameTree: { frame: { id: "F1", url: "about:blank" } } }),
    "Runtime.evaluate": () => ({ result: { type: "object", value: { w: 1440, h: 900 } } }),
  };
  const browser = {
    sent,
    answers,
    closedIds: [] as string[],
    launches: 0,
    methods: () => sent.map((s) => s.method),
    params: (method: string) => sent.filter((s) => s.method === method).map((s) => s.params),
    /** Sends a record on the session's channel as the back end would. */
    record: (record: unknown) => deliver(record),
    event: (method: string, params: unknown, sessionId?: string) => deliver({ type: "message", data: JSON.stringify({ method, params, sessionId }) }),
    commands: {
      detect: async () => ({ found: true, kind: "chrome", path: "/usr/bin/chromium" }),
      launch: async (onRecord) => {
        browser.launches++;
        deliver = onRecord;
        const id = `l0c${String(browser.launches).padStart(29, "0")}`;
        deliverTo.set(id, onRecord);
        return { id, kind: "chrome", downloadPath: "/tmp/downloads" };
      },
      send: (id, data) => {
        const m = JSON.parse(data) as { id: number; method: string; params: Record<string, unknown>; sessionId?: string };
        sent.push({ method: m.method, params: m.params, sessionId: m.sessionId });
        const answer = answers[m.method] ?? defaults[m.method];
        const value = answer ? answer(m.params, m.sessionId) : {};
        if (value === HOLD) return;
        const isError = typeof value === "object" && value !== null && "error" in value;
        const reply = isError ? { id: m.id, ...(value as object) } : { id: m.id, result: value };
        const to = deliverTo.get(id) ?? deliver;
        queueMicrotask(() => to({ type: "message", data: JSON.stringify(reply) }));
      },
      close: async (id) => {
        browser.closedIds.push(id);
      },
      fetchBytes: async () => new Uint8Array(),
      checkUrl: async () => true,
      readDownload: async () => new Uint8Array(),
    } as BrowserCommands,
  };
  return browser;
}
