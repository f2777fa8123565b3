import type Protocol from "devtools-protocol";
import { isPrivateRemote, isPrivateUrl } from "./addresses";
import { CdpClient, TargetDetachedError, type Method, type Params, type Result } from "./cdp";
import { ACTION_TIMEOUT_MS, SCREENCAST, VIEWPORT, log } from "./constants";
import { publishLive, removeLive } from "./liveView";
import consentPlatforms from "./pageScripts/consentPlatforms.json";
import consentScript from "./pageScripts/consent.js?raw";
import expandScript from "./pageScripts/expand.js?raw";
import freezeScript from "./pageScripts/freeze.js?raw";
import mainTextScript from "./pageScripts/mainText.js?raw";
import snapshotScript from "./pageScripts/snapshot.js?raw";
import type { PageSnapshot } from "./snapshot";

/** An element of the page: its remote object and the session (the page's or an out-of-process frame's) that holds it. */
export interface Handle {
  objectId: string;
  sessionId: string;
  /** The frame target of an out-of-process frame. */
  frame?: string;
}

export interface Download {
  guid: string;
  url: string;
  name: string;
  state: "progress" | "completed" | "canceled" | "refused";
}

const MODIFIERS: Record<string, number> = { alt: 1, control: 2, ctrl: 2, meta: 4, cmd: 4, shift: 8 };
const NAMED_KEYS: Record<string, { key: string; code: string; keyCode: number; text?: string }> = {
  enter: { key: "Enter", code: "Enter", keyCode: 13, text: "\r" },
  tab: { key: "Tab", code: "Tab", keyCode: 9 },
  escape: { key: "Escape", code: "Escape", keyCode: 27 },
  esc: { key: "Escape", code: "Escape", keyCode: 27 },
  backspace: { key: "Backspace", code: "Backspace", keyCode: 8 },
  delete: { key: "Delete", code: "Delete", keyCode: 46 },
  arrowleft: { key: "ArrowLeft", code: "ArrowLeft", keyCode: 37 },
  arrowup: { key: "ArrowUp", code: "ArrowUp", keyCode: 38 },
  arrowright: { key: "ArrowRight", code: "ArrowRight", keyCode: 39 },
  arrowdown: { key: "ArrowDown", code: "ArrowDown", keyCode: 40 },
  home: { key: "Home", code: "Home", keyCode: 36 },
  end: { key: "End", code: "End", keyCode: 35 },
  pageup: { key: "PageUp", code: "PageUp", keyCode: 33 },
  pagedown: { key: "PageDown", code: "PageDown", keyCode: 34 },
  space: { key: " ", code: "Space", keyCode: 32, text: " " },
};

/** A key or "+"-joined combination as the key events to send; an error text when it is not one. */
export function parseKey(spec: string): { modifiers: number; key: string; code: string; keyCode: number; text?: string } | string {
  const parts = spec.split("+").map((p) => p.trim());
  if (parts.some((p) => !p)) return `unknown key ${spec}`;
  let modifiers = 0;
  for (const m of parts.slice(0, -1)) {
    const bit = MODIFIERS[m.toLowerCase()];
    if (!bit) return `unknown modifier ${m}`;
    modifiers |= bit;
  }
  const last = parts[parts.length - 1]!;
  const named = NAMED_KEYS[last.toLowerCase()];
  if (named) return { modifiers, ...named };
  if ([...last].length !== 1) return `unknown key ${last}`;
  const upper = last.toUpperCase();
  const code = /[A-Z]/.test(upper) ? `Key${upper}` : /[0-9]/.test(last) ? `Digit${last}` : "";
  const text = modifiers & ~8 ? undefined : last;
  return { modifiers, key: last, code, keyCode: upper.charCodeAt(0), ...(text ? { text } : {}) };
}

/**
 * Whether a response came through the back end's network relay, which the
 * agents' browser reaches every address through: the browser then names the
 * relay's own loopback address and port as the remote, and the relay has
 * already held the connection to the address rules. A browser connected
 * directly names the site's address at the address's own port.
 */
function viaRelay(response: { url: string; remoteIPAddress?: string; remotePort?: number }): boolean {
  if (response.remoteIPAddress !== "127.0.0.1" || response.remotePort === undefined) return false;
  try {
    const url = new URL(response.url);
    const port = url.port ? Number(url.port) : url.protocol === "https:" ? 443 : 80;
    return response.remotePort !== port;
  } catch {
    return false;
  }
}

const call = (script: string, ...args: unknown[]) => `(${script.trim().replace(/;$/, "")})(${args.map((a) => JSON.stringify(a)).join(", ")})`;

/** One page of a browser, driven through its flattened DevTools session. */
export class BrowserPage {
  sessionId = "";
  targetId = "";
  frameId = "";
  url = "about:blank";
  status: number | null = null;
  /** Set when the top document came from an address an agent may not open. */
  refusedDocument = false;
  downloads = new Map<string, Download>();
  /** Running requests, by id, with the document load and frame they belong to. */
  #requests = new Map<string, { loader: string; frame?: string }>();
  #navigations = 0;
  #loads = 0;
  #unsubscribe: Array<() => void> = [];
  #screencast = false;
  #waiters = new Set<() => void>();
  /** Out-of-process frames by their session, followed through auto-attach. */
  #frames = new Map<string, { targetId: string; url: string }>();
  /** Index ranges of the latest snapshot that live in an out-of-process frame. */
  #ranges: { from: number; to: number; sessionId: string; targetId: string }[] = [];

  /** Whether each host may be reached, asked once per host of this page. */
  #hosts = new Map<string, Promise<boolean>>();

  constructor(
    readonly cdp: CdpClient,
    readonly browserId: string,
    readonly owner: { agent?: string; downloadPath?: string; checkUrl?: (url: string) => Promise<boolean> },
  ) {}

  get pending() {
    return this.#requests.size;
  }
  get navigations() {
    return this.#navigations;
  }
  /** Document loads the top frame started, counted before they commit. */
  get loads() {
    return this.#loads;
  }

  send<M extends Method>(method: M, params?: Params<M>, timeout?: number): Promise<Result<M>> {
    return this.cdp.send(method, params, { sessionId: this.sessionId, timeout });
  }

  /** Finds or creates the page and attaches to it with a flattened session. */
  async attach() {
    const { targetInfos } = await this.cdp.send("Target.getTargets", {});
    // The browser's own pages (its chrome: popups) are pages too, and no page of ours.
    const page = targetInfos.find((t) => t.type === "page" && (t.url === "about:blank" || /^https?:/i.test(t.url)));
    this.targetId = page ? page.targetId : (await this.cdp.send("Target.createTarget", { url: "about:blank" })).targetId;
    this.sessionId = (await this.cdp.send("Target.attachToTarget", { targetId: this.targetId, flatten: true })).sessionId;
    this.#requests.clear();
  }

  /** Sets the page up: agent string, viewport, tracking of frames, requests, navigations and downloads. */
  async prepare() {
    for (const off of this.#unsubscribe) off();
    this.#unsubscribe = [];
    await this.#normaliseUserAgent();
    await this.setViewport();
    this.#listen();
    // Every request of the page, its frames and its workers is held until its
    // address is checked, so a private address never sees even one request.
    // Frames start paused until their own requests are held too.
    await this.#holdRequests(this.sessionId);
    await this.send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: true, flatten: true });
    await this.send("Network.enable", {});
    await this.send("Page.enable", {});
    await this.send("DOM.enable", {});
    await this.send("Overlay.enable", {});
    await this.send("Overlay.setShowViewportSizeOnResize", { show: false });
    const { frameTree } = await this.send("Page.getFrameTree", {});
    this.frameId = frameTree.frame.id;
    this.url = frameTree.frame.url;
    if (this.owner.downloadPath)
      await this.cdp.send("Browser.setDownloadBehavior", { behavior: "allowAndName", downloadPath: this.owner.downloadPath, eventsEnabled: true });
  }

  async #normaliseUserAgent() {
    try {
      const { userAgent, product } = await this.cdp.send("Browser.getVersion", {});
      const ua = userAgent.replace(/HeadlessChrome/g, "Chrome");
      const major = /Chrome\/(\d+)/.exec(ua)?.[1] ?? (/\/(\d+)/.exec(product)?.[1] || "0");
      const platform = /Windows/.test(ua) ? "Windows" : /Mac OS X|Macintosh/.test(ua) ? "macOS" : "Linux";
      await this.send("Emulation.setUserAgentOverride", {
        userAgent: ua,
        userAgentMetadata: {
          brands: [
            { brand: "Chromium", version: major },
            { brand: "Not=A?Brand", version: "24" },
            { brand: "Google Chrome", version: major },
          ],
          platform,
          platformVersion: "",
          architecture: "x86",
          model: "",
          mobile: false,
        },
      });
    } catch (error) {
      log("user agent normalization failed; sites may see HeadlessChrome", error);
    }
  }

  setViewport(height: number = VIEWPORT.height) {
    return this.send("Emulation.setDeviceMetricsOverride", { width: VIEWPORT.width, height, deviceScaleFactor: 0, mobile: false });
  }

  /** Re-applies the viewport when the page's size drifted from it. */
  async keepViewport() {
    const size = await this.evaluate<{ w: number; h: number }>("({ w: window.innerWidth, h: window.innerHeight })");
    if (size && (size.w !== VIEWPORT.width || size.h !== VIEWPORT.height)) {
      log("viewport drifted; re-applied", size);
      await this.setViewport();
    }
  }

  #listen() {
    const sid = this.sessionId;
    const on = this.#unsubscribe;
    on.push(
      this.cdp.on("Network.requestWillBeSent", (p) => void this.#requests.set(p.requestId, { loader: p.loaderId, frame: p.frameId }), sid),
      this.cdp.on("Network.loadingFinished", (p) => this.#done(p.requestId), sid),
      this.cdp.on("Network.loadingFailed", (p) => this.#done(p.requestId), sid),
      this.cdp.on("Network.responseReceived", (p) => this.#response(p), sid),
      this.cdp.on(
        "Page.frameNavigated",
        (p) => {
          if (p.frame.parentId) return;
          this.frameId = p.frame.id;
          this.url = p.frame.url;
          // Requests of the document that was replaced never report back.
          for (const [id, r] of this.#requests) if (r.loader !== p.frame.loaderId) this.#requests.delete(id);
          this.#navigations++;
          publishLive(this.browserId, { url: this.url });
          this.#wake();
        },
        sid,
      ),
      this.cdp.on("Page.loadEventFired", () => this.#wake(), sid),
      this.cdp.on(
        "Page.frameStartedLoading",
        (p) => {
          if (p.frameId !== this.frameId) return;
          this.#loads++;
          this.#wake();
        },
        sid,
      ),
      this.cdp.on("Page.screencastFrame", (p) => {
        void this.send("Page.screencastFrameAck", { sessionId: p.sessionId }).catch(() => {});
        publishLive(this.browserId, { agent: this.owner.agent, url: this.url, frame: p.data });
      }, sid),
      this.cdp.on("Browser.downloadWillBegin", (p) => this.#downloadBegins(p)),
      this.cdp.on("Browser.downloadProgress", (p) => {
        const d = this.downloads.get(p.guid);
        if (d && d.state === "progress" && (p.state === "completed" || p.state === "canceled")) d.state = p.state;
        this.#wake();
      }),
      this.cdp.on("Target.attachedToTarget", (p) => {
        if (p.targetInfo.type === "iframe") {
          this.#frames.set(p.sessionId, { targetId: p.targetInfo.targetId, url: p.targetInfo.url });
          // The frame's own process reports the end of the load it took over.
          for (const [id, r] of this.#requests) if (r.frame === p.targetInfo.targetId) this.#requests.delete(id);
          if (this.#requests.size === 0) this.#wake();
        }
        // Frames and workers start paused: their requests are held, their own
        // frames attached the same way, and then they run.
        const frame = { sessionId: p.sessionId };
        void this.#holdRequests(p.sessionId)
          .then(() => this.cdp.send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: true, flatten: true }, frame))
          .catch(() => {})
          .finally(() => void this.cdp.send("Runtime.runIfWaitingForDebugger", {}, frame).catch(() => {}));
      }),
      this.cdp.on("Fetch.requestPaused", (p, from) => void this.#paused(p, from)),
      this.cdp.on("Target.detachedFromTarget", (p) => void (p.sessionId && this.#frames.delete(p.sessionId)), sid),
      this.cdp.on("Target.targetInfoChanged", (p) => {
        for (const f of this.#frames.values()) if (f.targetId === p.targetInfo.targetId) f.url = p.targetInfo.url;
      }),
    );
  }

  #holdRequests(sessionId: string) {
    return this.cdp.send("Fetch.enable", { patterns: [{ urlPattern: "*", requestStage: "Request" }] }, { sessionId });
  }

  /** A held request goes on when its host may be reached, and fails before it leaves otherwise. */
  async #paused(p: Protocol.Fetch.RequestPausedEvent, sessionId: string | undefined) {
    const allowed = await this.#mayReach(p.request.url);
    const options = { sessionId };
    if (allowed) {
      await this.cdp.send("Fetch.continueRequest", { requestId: p.requestId }, options).catch(() => {});
      return;
    }
    if (p.resourceType === "Document" && p.frameId === this.frameId) this.refusedDocument = true;
    await this.cdp.send("Fetch.failRequest", { requestId: p.requestId, errorReason: "BlockedByClient" }, options).catch(() => {});
  }

  #mayReach(url: string): Promise<boolean> {
    let parsed: URL;
    try {
      parsed = new URL(url);
    } catch {
      return Promise.resolve(false);
    }
    // Data, blob and about addresses reach no host.
    if (parsed.protocol !== "http:" && parsed.protocol !== "https:" && parsed.protocol !== "ws:" && parsed.protocol !== "wss:")
      return Promise.resolve(true);
    if (isPrivateUrl(parsed)) return Promise.resolve(false);
    const check = this.owner.checkUrl;
    if (!check) return Promise.resolve(true);
    // By host and port: a development page is let through at its own port only.
    const secure = parsed.protocol === "https:" || parsed.protocol === "wss:";
    const authority = `${secure ? "https" : "http"}://${parsed.host.toLowerCase()}/`;
    let known = this.#hosts.get(authority);
    if (!known) {
      known = check(authority).catch(() => false);
      this.#hosts.set(authority, known);
    }
    return known;
  }

  #done(id: string) {
    this.#requests.delete(id);
    if (this.#requests.size === 0) this.#wake();
  }

  #response(p: Protocol.Network.ResponseReceivedEvent) {
    if (p.type !== "Document" || p.frameId !== this.frameId) return;
    this.status = p.response.status;
    if (!viaRelay(p.response) && isPrivateRemote(p.response.remoteIPAddress, p.response.remotePort)) {
      this.refusedDocument = true;
      void this.send("Page.navigate", { url: "about:blank" }).catch(() => {});
    }
  }

  #downloadBegins(p: Protocol.Browser.DownloadWillBeginEvent) {
    let refused = false;
    try {
      const url = new URL(p.url);
      refused = url.hostname !== "" && isPrivateUrl(url);
    } catch {
      /* a blob or data address has no host of its own */
    }
    this.downloads.set(p.guid, { guid: p.guid, url: p.url, name: p.suggestedFilename || "download", state: refused ? "refused" : "progress" });
    if (refused) void this.cdp.send("Browser.cancelDownload", { guid: p.guid }).catch(() => {});
    this.#wake();
  }

  #wake() {
    for (const w of [...this.#waiters]) w();
  }

  /** Waits until `ready` holds, re-checking on page events; false after `ms`. */
  waitFor(ready: () => boolean, ms: number): Promise<boolean> {
    if (ready()) return Promise.resolve(true);
    return new Promise((resolve) => {
      const check = () => {
        if (!ready()) return;
        finish(true);
      };
      const finish = (ok: boolean) => {
        clearTimeout(timer);
        clearInterval(poll);
        this.#waiters.delete(check);
        resolve(ok);
      };
      const timer = setTimeout(() => finish(false), ms);
      // Quiet periods end on time, not on an event.
      const poll = setInterval(check, 100);
      this.#waiters.add(check);
    });
  }

  async evaluate<T>(expression: string, timeout = ACTION_TIMEOUT_MS): Promise<T> {
    const r = await this.send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true }, timeout);
    if (r.exceptionDetails) throw new Error(`page script failed: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
    return r.result.value as T;
  }

  /** The page's snapshot with the content of its out-of-process frames after it. */
  async snapshot(): Promise<PageSnapshot> {
    const options = { maxElements: 5000, textChars: 120, imageMinSide: 100 };
    const main = await this.evaluate<PageSnapshot>(call(snapshotScript, { ...options, offset: 0, frame: 0 }));
    this.#ranges = [];
    for (const [sessionId, f] of this.#frames) {
      try {
        const r = await this.cdp.send("Runtime.evaluate", { expression: call(snapshotScript, { ...options, offset: main.count, frame: 1 }), returnByValue: true }, { sessionId, timeout: 10_000 });
        const sub = r.result.value as PageSnapshot | undefined;
        if (!sub || sub.count === 0 && sub.tree.length === 0) continue;
        this.#ranges.push({ from: main.count, to: main.count + sub.count, sessionId, targetId: f.targetId });
        main.tree.push({ kind: "text", tag: "iframe", attrs: [["src", f.url]], text: "", children: sub.tree });
        main.count += sub.count;
        main.fingerprints.push(...sub.fingerprints);
        main.truncated ||= sub.truncated;
      } catch (error) {
        if (error instanceof TargetDetachedError) this.#frames.delete(sessionId);
      }
    }
    return main;
  }

  mainText(max: number, timeout: number) {
    return this.evaluate<{ text: string; total: number }>(call(mainTextScript, max), timeout);
  }

  expandSections() {
    return this.evaluate<number>(call(expandScript));
  }

  freeze() {
    return this.evaluate<boolean>(call(freezeScript));
  }

  /** Declines a consent dialog in the page, else in its consent frames; the outcome text or none. */
  async declineConsent(): Promise<string | undefined> {
    type Answer = { declined: boolean; closed?: boolean; how: string } | null;
    const describe = (a: Answer) => (a ? (a.declined ? `consent declined (${a.how})` : "consent notice closed") : undefined);
    try {
      const here = await this.evaluate<Answer>(call(consentScript, consentPlatforms, false));
      if (here) return describe(here);
      const hosts = consentPlatforms.flatMap((p) => ("frames" in p && Array.isArray(p.frames) ? p.frames : []));
      const { frameTree } = await this.send("Page.getFrameTree", {});
      const frames: Protocol.Page.FrameTree[] = [...(frameTree.childFrames ?? [])];
      while (frames.length) {
        const f = frames.shift()!;
        frames.push(...(f.childFrames ?? []));
        if (!hosts.some((h) => f.frame.url.includes(h))) continue;
        const { executionContextId } = await this.send("Page.createIsolatedWorld", { frameId: f.frame.id, worldName: "zentrova-consent" });
        const r = await this.send("Runtime.evaluate", { expression: call(consentScript, consentPlatforms, true), contextId: executionContextId, returnByValue: true });
        const answer = r.result.value as Answer;
        if (answer) return describe(answer);
      }
    } catch (error) {
      if (error instanceof TargetDetachedError) throw error;
      log("consent check failed", error);
    }
    return undefined;
  }

  /** Waits for the document to settle: requests idle, then ready; then whether it kept changing. */
  async settle(ms: number): Promise<{ loaded: boolean; changing: boolean }> {
    const start = Date.now();
    let quietSince = this.pending === 0 ? Date.now() : 0;
    const idle = await this.waitFor(() => {
      if (this.pending > 0) quietSince = 0;
      else if (!quietSince) quietSince = Date.now();
      return quietSince > 0 && Date.now() - quietSince >= 500;
    }, ms);
    let ready = false;
    try {
      ready = await this.waitForReady(Math.max(1000, ms - (Date.now() - start)));
    } catch (error) {
      if (error instanceof TargetDetachedError) throw error;
    }
    let changing = false;
    try {
      changing = await this.evaluate<boolean>(
        `new Promise((resolve) => { let last = Date.now(); const o = new MutationObserver(() => { last = Date.now(); }); o.observe(document, { subtree: true, childList: true, attributes: true, characterData: true }); const t = setInterval(() => { if (Date.now() - last >= 300) { clearInterval(t); o.disconnect(); resolve(false); } }, 100); setTimeout(() => { clearInterval(t); o.disconnect(); resolve(true); }, 3000); })`,
        10_000,
      );
    } catch (error) {
      if (error instanceof TargetDetachedError) throw error;
    }
    return { loaded: idle && ready, changing };
  }

  async waitForReady(ms: number): Promise<boolean> {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const state = await this.evaluate<string>("document.readyState", 5000).catch((e: unknown) => {
        if (e instanceof TargetDetachedError) throw e;
        return "";
      });
      if (state === "complete") return true;
      await this.waitFor(() => false, 100);
    }
    return false;
  }

  /** The element behind an index of the latest snapshot, when it is still the same element. */
  async element(index: number, fingerprint: string | undefined): Promise<Handle | null> {
    const range = this.#ranges.find((r) => index >= r.from && index < r.to);
    const sessionId = range ? range.sessionId : this.sessionId;
    const local = range ? index - range.from : index;
    const r = await this.cdp.send(
      "Runtime.evaluate",
      {
        expression: `(() => { const el = window.__zentrovaEls && window.__zentrovaEls[${local}]; const fp = ${JSON.stringify(range ? null : (fingerprint ?? null))}; if (!el || !el.isConnected) return null; if (fp !== null && el.ownerDocument === document && window.__zentrovaFp && window.__zentrovaFp(el) !== fp) return null; return el; })()`,
        objectGroup: "zentrova-act",
      },
      { sessionId },
    );
    if (r.result.subtype === "null" || !r.result.objectId) return null;
    return { objectId: r.result.objectId, sessionId, ...(range ? { frame: range.targetId } : {}) };
  }

  releaseObjects() {
    const sessions = [this.sessionId, ...this.#ranges.map((r) => r.sessionId)];
    return Promise.all(sessions.map((sessionId) => this.cdp.send("Runtime.releaseObjectGroup", { objectGroup: "zentrova-act" }, { sessionId }).catch(() => {})));
  }

  callOn<T>(h: Handle, fn: string, args: unknown[] = []): Promise<T> {
    return this.cdp
      .send("Runtime.callFunctionOn", { objectId: h.objectId, functionDeclaration: fn, arguments: args.map((value) => ({ value })), returnByValue: true, awaitPromise: true }, { sessionId: h.sessionId })
      .then((r) => r.result.value as T);
  }

  sendTo<M extends Method>(h: Handle, method: M, params: Params<M>): Promise<Result<M>> {
    return this.cdp.send(method, params, { sessionId: h.sessionId });
  }

  /** Scrolls the element into view and answers its centre on the page, or an error text when something covers it. */
  async centre(h: Handle): Promise<{ x: number; y: number } | string> {
    await this.sendTo(h, "DOM.scrollIntoViewIfNeeded", { objectId: h.objectId }).catch(() => {});
    const { quads } = await this.sendTo(h, "DOM.getContentQuads", { objectId: h.objectId });
    const q = quads[0];
    if (!q) return "the element has no visible box";
    let x = (q[0]! + q[2]! + q[4]! + q[6]!) / 4;
    let y = (q[1]! + q[3]! + q[5]! + q[7]!) / 4;
    if (h.frame) {
      // An out-of-process frame measures from its own corner; the page's input needs the page's.
      const { backendNodeId } = await this.send("DOM.getFrameOwner", { frameId: h.frame });
      const owner = (await this.send("DOM.getContentQuads", { backendNodeId })).quads[0];
      if (owner) {
        x += Math.min(owner[0]!, owner[6]!);
        y += Math.min(owner[1]!, owner[3]!);
      }
    }
    const cover = await this.callOn<string | null>(
      h,
      "function () { const c = window.__zentrovaCover && this.ownerDocument === document ? window.__zentrovaCover(this) : null; return c ? window.__zentrovaDescribe(c) : null; }",
    );
    if (cover) return `covered by another element (${cover})`;
    return { x, y };
  }

  async click(x: number, y: number) {
    await this.send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y });
    await this.send("Input.dispatchMouseEvent", { type: "mousePressed", x, y, button: "left", clickCount: 1 });
    await this.send("Input.dispatchMouseEvent", { type: "mouseReleased", x, y, button: "left", clickCount: 1 });
  }

  async press(key: Exclude<ReturnType<typeof parseKey>, string>) {
    const base = { modifiers: key.modifiers, key: key.key, code: key.code, windowsVirtualKeyCode: key.keyCode, nativeVirtualKeyCode: key.keyCode };
    await this.send("Input.dispatchKeyEvent", { type: key.text ? "keyDown" : "rawKeyDown", ...base, ...(key.text ? { text: key.text, unmodifiedText: key.text } : {}) });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", ...base });
  }

  async screenshot(quality: number, timeout: number): Promise<string> {
    const { data } = await this.send("Page.captureScreenshot", { format: "jpeg", quality }, timeout);
    return data;
  }

  /** A capture of the whole page: the viewport grows to the page's height for the shot. */
  async fullCapture(timeout: number): Promise<{ data: string; height: number }> {
    const metrics = await this.send("Page.getLayoutMetrics", {});
    const height = Math.min(16_384, Math.max(VIEWPORT.height, Math.ceil(metrics.cssContentSize.height)));
    await this.setViewport(height);
    try {
      const { data } = await this.send("Page.captureScreenshot", { format: "png", captureBeyondViewport: true, clip: { x: 0, y: 0, width: VIEWPORT.width, height, scale: 1 } }, timeout);
      return { data, height };
    } finally {
      await this.setViewport().catch(() => {});
    }
  }

  async startScreencast() {
    publishLive(this.browserId, { agent: this.owner.agent, url: this.url });
    await this.send("Page.startScreencast", { ...SCREENCAST });
    this.#screencast = true;
  }

  async stopScreencast() {
    if (this.#screencast && !this.cdp.closed) await this.send("Page.stopScreencast", {}, 5000).catch(() => {});
    this.#screencast = false;
    removeLive(this.browserId);
  }

  dispose() {
    for (const off of this.#unsubscribe) off();
    this.#unsubscribe = [];
    this.#waiters.clear();
  }
}

