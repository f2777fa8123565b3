import { sniffMediaType, withExtension } from "../../local/mediaTypes";
import { addressFault } from "./addresses";
import { TargetDetachedError } from "./cdp";
import {
  ACTION_TIMEOUT_MS,
  ENDED,
  FILE_CAP_BYTES,
  IMAGES_PER_CALL,
  KEY_MAX_CHARS,
  MODEL_IMAGE_QUALITY,
  NOT_PUBLIC,
  READ_MAX_CHARS,
  READ_TIMEOUT_MS,
  SAVE_TIMEOUT_MS,
  SCREENSHOT_TIMEOUT_MS,
  UNTRUSTED_BEGIN,
  UNTRUSTED_END,
  UNTRUSTED_NOTE,
  WAIT_MAX_MS,
  errorText,
} from "./constants";
import { parseKey, type BrowserPage, type Handle } from "./page";
import type { BrowserSession } from "./session";
import { formatSnapshot, type PageSnapshot, type SnapNode } from "./snapshot";

export interface BrowseAction {
  action: string;
  url?: unknown;
  index?: unknown;
  text?: unknown;
  submit?: unknown;
  y?: unknown;
  key?: unknown;
  ms?: unknown;
}

/** Where saved captures and files go: a database's files. */
export type FileStore = (database: string, file: { name: string; mediaType: string; bytes: Uint8Array }) => Promise<{ key: string }>;

export interface Step {
  action: string;
  outcome: string;
  target?: string;
  url?: string;
  detail?: string;
  file?: string;
  events?: string[];
}

export interface RunOptions {
  database?: string;
  canSeeImages: boolean;
  store: FileStore;
  fetchBytes: (url: string) => Promise<Uint8Array>;
  /** Asks a model for a short text answer; self-healing and capture checks use it. */
  ask?: (prompt: string, image?: string) => Promise<string>;
  screenshot?: boolean;
  snapshot?: boolean;
}

export interface RunResult {
  lines: string[];
  reads: string[];
  images: { data: string; label: string }[];
  steps: Step[];
  events: string[];
  snapshotText: string;
  before: string;
  after: string;
}

const SCHEME_OPEN = "only http(s) URLs can be opened";
const SCHEME_FETCH = "only http(s) URLs can be fetched";
export const OVER_CAP = `the download is over the ${FILE_CAP_BYTES / 1_048_576} MB limit`;
export const EMPTY_DOWNLOAD = "the download was empty";

class Failed extends Error {}

/** An action's name in the outcome lines. */
export const actionLabel = (a: BrowseAction): string => {
  switch (a.action) {
    case "navigate":
      return `navigate ${String(a.url ?? "")}`;
    case "click":
    case "type":
      return `${a.action} [${String(a.index ?? "")}]`;
    case "scroll":
      return a.index !== undefined ? `scroll [${String(a.index)}]` : "scroll";
    case "press":
      return `press ${String(a.key ?? "")}`;
    case "wait":
      return `wait ${String(a.ms ?? "")}ms`;
    default:
      return a.action;
  }
};

const byIndex = (a: BrowseAction) => a.action === "click" || a.action === "type" || (a.action === "scroll" && a.index !== undefined);
const fromBase64 = (data: string) => Uint8Array.from(atob(data), (c) => c.charCodeAt(0));

function findNode(tree: SnapNode[], index: number): SnapNode | undefined {
  for (const n of tree) {
    if (n.kind === "el" && n.index === index) return n;
    const inner = findNode(n.children, index);
    if (inner) return inner;
  }
  return undefined;
}

function describeNode(n: SnapNode): string {
  return JSON.stringify({ tag: n.tag, name: n.name ?? "", text: n.text ?? "", attributes: Object.fromEntries(n.attrs) });
}

/** A model's answer to the self-heal question: the chosen index, or -1. */
export function parseHeal(answer: string, count: number): number {
  const m = /\{[\s\S]*\}/.exec(answer);
  if (!m) return -1;
  try {
    const v = JSON.parse(m[0]) as { index?: unknown };
    return typeof v.index === "number" && Number.isInteger(v.index) && v.index >= 0 && v.index < count ? v.index : -1;
  } catch {
    return -1;
  }
}

/** Runs a call's actions in order on one browser and builds its answer. */
export async function runActions(session: BrowserSession, actions: BrowseAction[], options: RunOptions): Promise<RunResult> {
  const lines: string[] = [];
  const reads: string[] = [];
  const images: RunResult["images"] = [];
  const steps: Step[] = [];
  const events: string[] = [];
  const page = () => session.page;
  const before = page().url;
  let closed = false;
  let failed = false;
  let navigated = false;
  let changedView = false;
  let navigationsAtEnd = page().navigations;

  await page().keepViewport().catch(() => {});

  for (const [i, action] of actions.entries()) {
    const n = i + 1;
    const name = actionLabel(action);
    const step: Step = { action: action.action, outcome: "" };
    let outcome: string;
    if (closed) outcome = "skipped (browser closed)";
    else if (failed) outcome = "skipped (previous action failed)";
    else if (navigated && byIndex(action)) outcome = "skipped (page changed)";
    else {
      const startNavs = page().navigations;
      try {
        const eventsBefore = events.length;
        outcome = await withDetach(session, () => runOne(session, action, options, { images, reads, events, step }));
        if (action.action === "close") closed = true;
        if (events.length > eventsBefore) step.events = events.slice(eventsBefore);
        if (!closed) step.url = page().url;
      } catch (error) {
        failed = true;
        outcome = error instanceof Failed ? error.message : `failed: ${errorText(error)}`;
        if (error instanceof Error && error.message === ENDED) closed = true;
      }
      if (!closed && page().navigations !== startNavs) navigated = true;
      if (!["read", "screenshot", "wait", "save-file", "close"].includes(action.action)) changedView = true;
      navigationsAtEnd = closed ? navigationsAtEnd : page().navigations;
    }
    step.outcome = outcome;
    steps.push(step);
    lines.push(`${n}. ${name} -> ${outcome}`);
  }

  if (!closed && !session.ended) {
    for (const line of await fileDownloads(session, options, events)) lines.push(line);
  }

  let snapshotText = "";
  const after = session.ended ? before : page().url;
  if (closed || session.ended) snapshotText = "";
  else if (actions.length > 0 && actions.every((a) => a.action === "read" || a.action === "screenshot")) {
    snapshotText = "snapshot omitted: nothing changed, the previous tree still applies";
  } else if (options.snapshot === false) {
    snapshotText = navigated
      ? "snapshot omitted as asked; the page navigated, so the previous indexes are stale: call browse with no actions for a fresh tree before clicking"
      : "snapshot omitted as asked; the previous tree still applies";
  } else {
    try {
      const state = await withDetach(session, () => page().settle(3000).catch((e: unknown) => {
        if (e instanceof TargetDetachedError) throw e;
        return { loaded: false, changing: false };
      }));
      const snap = await withDetach(session, () => page().snapshot());
      const prefix = page().navigations !== navigationsAtEnd ? `the page navigated on its own to ${snap.url} after the last action; the snapshot below is of that page\n` : "";
      snapshotText = prefix + formatSnapshot(snap, { pending: page().pending, changing: state.changing }, session.previousFingerprints);
      remember(session, snap);
    } catch (error) {
      snapshotText = `snapshot failed: ${errorText(error)}`;
    }
  }

  const wantShot = options.screenshot ?? (changedView && options.canSeeImages);
  if (wantShot && options.canSeeImages && !closed && !session.ended && images.length < IMAGES_PER_CALL) {
    try {
      const data = await page().screenshot(MODEL_IMAGE_QUALITY, SCREENSHOT_TIMEOUT_MS);
      images.push({ data, label: `Screenshot ${++session.screenshotCounter}` });
    } catch (error) {
      events.push(`screenshot failed: ${errorText(error)}`);
    }
  }
  return { lines, reads, images, steps, events, snapshotText, before, after };
}

function remember(session: BrowserSession, snap: PageSnapshot) {
  session.lastSnapshot = snap;
  session.previousFingerprints = new Set(snap.fingerprints);
}

/** A target that went away mid-action: attach to the current page and say so. */
async function withDetach<T>(session: BrowserSession, work: () => Promise<T>): Promise<T> {
  if (session.ended) throw new Error(ENDED);
  try {
    return await work();
  } catch (error) {
    if (!(error instanceof TargetDetachedError)) throw error;
    await session.reattach();
    throw new Failed(`the page was replaced; re-attached to ${session.page.url}`);
  }
}

interface Sink {
  images: RunResult["images"];
  reads: string[];
  events: string[];
  step: Step;
}

const ACTIONS = new Set(["navigate", "click", "type", "scroll", "press", "wait", "read", "screenshot", "save-screenshot", "save-file", "close"]);
const wholeNumber = (v: unknown) => typeof v === "number" && Number.isInteger(v);
const finite = (v: unknown) => typeof v === "number" && Number.isFinite(v);

/** What is wrong with an action's own arguments, before any page is involved; none when they are sound. */
export function actionFault(a: BrowseAction): string | undefined {
  if (!ACTIONS.has(a.action)) return `unknown action ${String(a.action)}`;
  switch (a.action) {
    case "navigate":
      return typeof a.url !== "string" ? SCHEME_OPEN : addressFault(a.url, SCHEME_OPEN);
    case "save-file":
      return typeof a.url !== "string" ? SCHEME_FETCH : addressFault(a.url, SCHEME_FETCH);
    case "type":
      if (typeof a.text !== "string") return "text is required";
      return wholeNumber(a.index) ? undefined : "index must be a whole number";
    case "click":
      return wholeNumber(a.index) ? undefined : "index must be a whole number";
    case "scroll":
      if ((a.index !== undefined) === (a.y !== undefined)) return "pass exactly one of index or y";
      if (a.y !== undefined) return finite(a.y) ? undefined : "y must be a number";
      return wholeNumber(a.index) ? undefined : "index must be a whole number";
    case "press": {
      if (typeof a.key !== "string" || !a.key) return "key is required";
      if ([...a.key].length > KEY_MAX_CHARS) return `key must be at most ${KEY_MAX_CHARS} characters`;
      const key = parseKey(a.key);
      return typeof key === "string" ? key : undefined;
    }
    case "wait":
      return finite(a.ms) ? undefined : "ms must be a number";
  }
  return undefined;
}

async function runOne(session: BrowserSession, a: BrowseAction, o: RunOptions, sink: Sink): Promise<string> {
  const page = session.page;
  const fault = actionFault(a);
  if (fault) throw new Failed(fault);
  switch (a.action) {
    case "navigate":
      return navigate(session, a, sink);
    case "click":
    case "type":
      return act(session, a, o, sink);
    case "scroll": {
      if (typeof a.y === "number") {
        await page.evaluate(`window.scrollTo(0, ${a.y}), true`);
        await page.waitFor(() => false, 150);
        return `scrolled to y=${a.y}`;
      }
      const { handle, healed } = await locate(session, a, o);
      await page.sendTo(handle, "DOM.scrollIntoViewIfNeeded", { objectId: handle.objectId });
      return `scrolled into view${healed}`;
    }
    case "press": {
      const key = parseKey(a.key as string);
      if (typeof key === "string") throw new Failed(key);
      const watch = await observe(page);
      await page.press(key);
      return `pressed${await change(page, watch, "pressed")}`;
    }
    case "wait": {
      const ms = Math.max(0, Math.min(WAIT_MAX_MS, Math.round(a.ms as number)));
      await page.waitFor(() => session.ended, ms);
      return `waited ${ms} ms`;
    }
    case "read": {
      const { text, total } = await page.mainText(READ_MAX_CHARS, READ_TIMEOUT_MS);
      sink.reads.push([UNTRUSTED_BEGIN, UNTRUSTED_NOTE, text, UNTRUSTED_END].join("\n"));
      return `read ${text.length} chars of main content${total > text.length ? ` (truncated from ${total})` : ""}`;
    }
    case "screenshot": {
      if (!o.canSeeImages) return "skipped (this model cannot see images)";
      if (sink.images.length >= IMAGES_PER_CALL) return `skipped (max ${IMAGES_PER_CALL} images per call)`;
      const data = await page.screenshot(MODEL_IMAGE_QUALITY, SCREENSHOT_TIMEOUT_MS);
      sink.images.push({ data, label: `Screenshot ${++session.screenshotCounter}` });
      return "captured (image attached)";
    }
    case "save-screenshot":
      return saveScreenshot(session, o, sink);
    case "save-file":
      return saveFile(a, o, sink, o.fetchBytes);
    case "close":
      await session.sessions.close(session.id);
      return "closed";
    default:
      throw new Failed(`unknown action ${String(a.action)}`);
  }
}

async function navigate(session: BrowserSession, a: BrowseAction, sink: Sink): Promise<string> {
  const page = session.page;
  if (typeof a.url !== "string") throw new Failed(SCHEME_OPEN);
  const fault = addressFault(a.url, SCHEME_OPEN);
  if (fault) throw new Failed(fault);
  const url = a.url.trim();
  sink.step.target = url;
  page.status = null;
  page.refusedDocument = false;
  const downloadsBefore = new Set(page.downloads.keys());
  const navs = page.navigations;
  const answer = await page.send("Page.navigate", { url }, ACTION_TIMEOUT_MS);
  const newDownload = () => [...page.downloads.values()].find((d) => !downloadsBefore.has(d.guid));
  if (answer.errorText) {
    await page.waitFor(() => newDownload() !== undefined, 1000);
    const d = newDownload();
    if (d) return d.state === "refused" ? `failed: ${NOT_PUBLIC}` : `the URL served a file, downloading ${d.name}`;
    throw new Failed(`failed: ${answer.errorText}`);
  }
  await page.waitFor(() => page.navigations !== navs || page.refusedDocument, 10_000);
  if (page.refusedDocument) throw new Failed(NOT_PUBLIC);
  const { loaded } = await page.settle(30_000);
  if (page.refusedDocument) throw new Failed(NOT_PUBLIC);
  if (!loaded) await page.send("Page.stopLoading", {}).catch(() => {});
  sink.step.url = page.url;
  const consent = await page.declineConsent();
  if (consent) sink.events.push(consent);
  let outcome = loaded ? `navigated to ${page.url}` : `partially, page kept loading (${page.url})`;
  if (page.status !== null && page.status >= 400) outcome += ` (HTTP ${page.status})`;
  if (consent) outcome += `; ${consent}`;
  return outcome;
}

/** The dialog, address and navigation count before an action, to tell what it changed. */
async function observe(page: BrowserPage) {
  const probe = await page
    .evaluate<{ modal: string | null; size: number }>(
      `(() => { const m = [...document.querySelectorAll("dialog[open], [role=dialog], [role=alertdialog], [aria-modal=true]")].filter((e) => e.getBoundingClientRect().width > 0).pop(); return { modal: m ? (m.getAttribute("aria-label") || (m.querySelector("h1,h2,h3") || m).textContent.trim().slice(0, 60)) : null, size: document.body ? document.body.innerHTML.length : 0 }; })()`,
    )
    .catch(() => ({ modal: null, size: 0 }));
  return { ...probe, url: page.url, navs: page.navigations, loads: page.loads };
}

async function change(page: BrowserPage, was: Awaited<ReturnType<typeof observe>>, verb: string): Promise<string> {
  await page.waitFor(() => page.navigations !== was.navs || page.loads !== was.loads, 500);
  // A load that started commits once its answer comes.
  if (page.loads !== was.loads) await page.waitFor(() => page.navigations !== was.navs, 10_000);
  const now = await observe(page);
  const url = await page.evaluate<string>("location.href").catch(() => page.url);
  // A slow page may commit only now; its navigation event comes before the answers above.
  if (page.navigations !== was.navs) {
    await page.settle(15_000).catch(() => {});
    const consent = await page.declineConsent();
    return `, navigated to ${page.url}${consent ? `; ${consent}` : ""}`;
  }
  if (url !== was.url) return ` (url is now ${url})`;
  if (was.modal === null && now.modal !== null) return `; a dialog opened ("${now.modal}")`;
  if (was.modal !== null && now.modal === null) return "; the dialog closed";
  if (was.modal !== null) return "; the dialog is still open";
  if (verb === "pressed") return "";
  return now.size !== was.size ? "; the page changed" : "; nothing changed";
}

async function locate(session: BrowserSession, a: BrowseAction, o: RunOptions): Promise<{ handle: Handle; healed: string }> {
  if (typeof a.index !== "number" || !Number.isInteger(a.index)) throw new Failed("index must be a whole number");
  const page = session.page;
  const snap = session.lastSnapshot;
  const node = snap ? findNode(snap.tree, a.index) : undefined;
  if (!snap || !node) {
    throw new Failed(`no element [${a.index}] in the latest snapshot; call browse with no actions for a fresh tree`);
  }
  const found = await page.element(a.index, node.fp);
  if (found) return { handle: found, healed: "" };
  if (!o.ask) throw new Failed(`element [${a.index}] is no longer on the page; call browse with no actions for a fresh tree`);
  const fresh = await page.snapshot();
  remember(session, fresh);
  const candidates = formatSnapshot(fresh, { pending: 0, changing: false }, null);
  const prompt = [
    "An element of a web page is gone from the page. Pick the element of the new page that best matches it.",
    `Earlier element: ${describeNode(node)}`,
    "New page:",
    candidates,
    'Answer only JSON: {"index": <number of the best match, or -1 for none>, "reason": "<at most 120 characters>"}',
  ].join("\n");
  let pick = -1;
  try {
    pick = parseHeal(await o.ask(prompt), fresh.count);
  } catch {
    pick = -1;
  }
  const healed = pick >= 0 ? await page.element(pick, undefined) : null;
  if (!healed) throw new Failed(`element [${a.index}] is no longer on the page (self-heal attempted)`);
  return { handle: healed, healed: " (self-healed)" };
}

async function act(session: BrowserSession, a: BrowseAction, o: RunOptions, sink: Sink): Promise<string> {
  const page = session.page;
  if (a.action === "type" && typeof a.text !== "string") throw new Failed("text is required");
  const { handle, healed } = await locate(session, a, o);
  try {
    const tag = await page.callOn<string>(handle, "function () { return this.tagName.toLowerCase(); }");
    sink.step.target = `[${String(a.index)}] <${tag}>`;
    const watch = await observe(page);
    if (a.action === "type" && tag === "select") {
      const chosen = await page.callOn<boolean>(
        handle,
        "function (t) { const want = t.trim().toLowerCase(); const o = [...this.options].find((x) => x.textContent.trim().toLowerCase() === want) || [...this.options].find((x) => x.textContent.toLowerCase().includes(want)); if (!o) return false; this.value = o.value; this.dispatchEvent(new Event('input', { bubbles: true })); this.dispatchEvent(new Event('change', { bubbles: true })); return true; }",
        [a.text],
      );
      if (!chosen) throw new Failed(`no option reads "${String(a.text)}"`);
      return `selected "${String(a.text)}"${await change(page, watch, "selected")}${healed}`;
    }
    const at = await page.centre(handle);
    if (typeof at === "string") throw new Failed(at);
    await page.click(at.x, at.y);
    if (a.action === "click") return `clicked${await change(page, watch, "clicked")}${healed}`;
    await page.sendTo(handle, "DOM.focus", { objectId: handle.objectId }).catch(() => {});
    await page.callOn(handle, "function () { if (typeof this.select === 'function') this.select(); else if (this.isContentEditable) document.execCommand('selectAll'); }");
    await page.send("Input.insertText", { text: a.text as string });
    if (a.submit === true) {
      const enter = parseKey("Enter");
      if (typeof enter !== "string") await page.press(enter);
    }
    return `typed ${[...(a.text as string)].length} characters${a.submit === true ? " and submitted" : ""}${await change(page, watch, "typed")}${healed}`;
  } finally {
    await page.releaseObjects();
  }
}

function fileName(url: string, fallback: string): string {
  try {
    const last = decodeURIComponent(new URL(url).pathname.split("/").filter(Boolean).pop() ?? "");
    return last.replace(/[\\/:*?"<>|\u0000-\u001f]/g, "_").slice(0, 120) || fallback;
  } catch {
    return fallback;
  }
}

async function fileBytes(o: RunOptions, database: string, name: string, bytes: Uint8Array): Promise<string> {
  if (bytes.length > FILE_CAP_BYTES) throw new Failed(OVER_CAP);
  if (bytes.length === 0) throw new Failed(EMPTY_DOWNLOAD);
  const type = sniffMediaType(bytes, null, name);
  if (!type) throw new Failed(`${name} is not a file type a database keeps (PDF, PNG, JPEG, GIF, WebP, text or markdown)`);
  const named = withExtension(name, type);
  const { key } = await o.store(database, { name: named, mediaType: type, bytes });
  return `saved ${named} as file ${key}`;
}

export async function saveFile(a: BrowseAction, o: RunOptions, sink: Pick<Sink, "step">, fetchBytes: (url: string) => Promise<Uint8Array>): Promise<string> {
  if (typeof a.url !== "string") throw new Failed(SCHEME_FETCH);
  const fault = addressFault(a.url, SCHEME_FETCH);
  if (fault) throw new Failed(fault);
  if (!o.database) throw new Failed("name a database to file into");
  sink.step.target = a.url;
  let bytes: Uint8Array;
  try {
    bytes = await fetchBytes(a.url.trim());
  } catch (error) {
    const text = errorText(error);
    throw new Failed(/size cap/.test(text) ? OVER_CAP : `failed: ${text}`);
  }
  const outcome = await fileBytes(o, o.database, fileName(a.url, "download"), bytes);
  sink.step.file = outcome.replace(/^saved .* as file /, "");
  return outcome;
}

async function saveScreenshot(session: BrowserSession, o: RunOptions, sink: Sink): Promise<string> {
  if (!o.database) throw new Failed("name a database to file into");
  const page = session.page;
  if (!page.url || page.url === "about:blank") throw new Failed("nothing is loaded; navigate first");
  const expanded = await page.expandSections().catch(() => 0);
  await page.freeze().catch(() => false);
  const { data } = await page.fullCapture(SAVE_TIMEOUT_MS);
  if (o.ask && o.canSeeImages) {
    const verdict = await o
      .ask(
        'Does this capture of a web page look blank or blocked (an error page, a login wall, a consent wall, a captcha)? Answer only JSON: {"ok": true} or {"ok": false, "kind": "blank" | "blocked", "reason": "<at most 120 characters>"}',
        data,
      )
      .catch(() => "");
    const m = /\{[\s\S]*\}/.exec(verdict);
    try {
      const v = m ? (JSON.parse(m[0]) as { ok?: unknown; kind?: unknown; reason?: unknown }) : null;
      if (v && v.ok === false) return `rejected: page looks ${String(v.kind ?? "blocked")} (${String(v.reason ?? "").slice(0, 120)})`;
    } catch {
      /* an answer that is no JSON keeps the capture */
    }
  }
  let host = "page";
  try {
    host = new URL(page.url).hostname || "page";
  } catch {
    /* keeps the plain name */
  }
  const outcome = await fileBytes(o, o.database, `capture-${host}-${++session.screenshotCounter}.png`, fromBase64(data));
  sink.step.file = outcome.replace(/^saved .* as file /, "");
  return expanded > 0 ? `${outcome} (${expanded} sections expanded)` : outcome;
}

/** Files the downloads the page started; without a database they wait for a later call. */
async function fileDownloads(session: BrowserSession, o: RunOptions, events: string[]): Promise<string[]> {
  const page = session.page;
  const open = () => [...page.downloads.values()].filter((d) => !session.handled.has(d.guid));
  if (open().length === 0) return [];
  await page.waitFor(() => open().every((d) => d.state !== "progress"), 15_000);
  const lines: string[] = [];
  for (const d of open()) {
    if (d.state === "progress") continue;
    if (d.state === "refused") {
      session.handled.add(d.guid);
      lines.push(`download ${d.name} refused: ${NOT_PUBLIC}`);
      continue;
    }
    if (d.state === "canceled") {
      session.handled.add(d.guid);
      lines.push(`download ${d.name} was cancelled`);
      continue;
    }
    if (!o.database) {
      events.push(`download ${d.name} waits for a call that names a database`);
      continue;
    }
    session.handled.add(d.guid);
    try {
      const bytes = await session.sessions.commands.readDownload(session.id, d.guid);
      lines.push(await fileBytes(o, o.database, d.name, bytes));
    } catch (error) {
      lines.push(`download ${d.name}: ${error instanceof Failed ? error.message : `failed: ${errorText(error)}`}`);
    }
  }
  return lines;
}

