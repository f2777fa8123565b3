// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { isMediaResult } from "../messages/toolOutput";
import { browseHandler, type BrowseDeps } from "./browse";
import { useLiveBrowsers } from "./liveView";
import { BrowserSessions } from "./session";
import { HOLD, recordingBrowser } from "./testing";

const LOCAL_DB = "l0cbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const NO_BROWSER = "No supported browser found. Install Google Chrome, Microsoft Edge, or Brave to browse on this device.";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("opening a browser", () => {
  it("prepares the page: agent string, viewport, downloads and the live view", async () => {
    const browser = recordingBrowser();
    const sessions = new BrowserSessions(browser.commands);
    const session = await sessions.open("agent-1", "turn-1");
    const [ua] = browser.params("Emulation.setUserAgentOverride") as { userAgent: string; userAgentMetadata: Record<string, unknown> }[];
    expect(ua!.userAgent).toContain(" Chrome/140.0.0.0 ");
    expect(ua!.userAgent).not.toContain("Headless");
    expect(ua!.userAgentMetadata).toMatchObject({
      brands: [{ brand: "Chromium", version: "140" }, { brand: "Not=A?Brand", version: "24" }, { brand: "Google Chrome", version: "140" }],
      platform: "Linux",
      architecture: "x86",
      mobile: false,
    });
    expect(browser.params("Emulation.setDeviceMetricsOverride")).toEqual([{ width: 1440, height: 900, deviceScaleFactor: 0, mobile: false }]);
    expect(browser.params("Browser.setDownloadBehavior")).toEqual([{ behavior: "allowAndName", downloadPath: "/tmp/downloads", eventsEnabled: true }]);
    expect(browser.params("Target.attachToTarget")).toEqual([{ targetId: "T1", flatten: true }]);
    expect(browser.params("Page.startScreencast")).toEqual([{ format: "jpeg", quality: 65, maxWidth: 1440, maxHeight: 900, everyNthFrame: 2 }]);
    expect(browser.sent.find((s) => s.method === "Page.enable")?.sessionId).toBe("S1");

    browser.event("Page.screencastFrame", { data: "FRAME", sessionId: 7, metadata: {} }, "S1");
    browser.event("Page.frameNavigated", { frame: { id: "F1", loaderId: "L", url: "https://example.com/" } }, "S1");
    await Promise.resolve();
    expect(browser.params("Page.screencastFrameAck")).toEqual([{ sessionId: 7 }]);
    expect(useLiveBrowsers.getState().sessions[session.id]).toEqual({ agent: "agent-1", url: "https://example.com/", frame: "FRAME" });
    await sessions.close(session.id);
    expect(browser.methods()).toContain("Page.stopScreencast");
    expect(browser.closedIds).toEqual([session.id]);
    expect(useLiveBrowsers.getState().sessions[session.id]).toBeUndefined();
  });

  it("logs a failed agent-string change and re-applies a drifted viewport", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const browser = recordingBrowser({
      "Browser.getVersion": () => ({ error: { code: -32601, message: "no such method" } }),
      "Runtime.evaluate": () => ({ result: { type: "object", value: { w: 1280, h: 700 } } }),
    });
    const sessions = new BrowserSessions(browser.commands);
    const session = await sessions.open("agent-1", undefined);
    expect(warn).toHaveBeenCalledWith("[browser-tool]", "user agent normalization failed; sites may see HeadlessChrome", expect.anything());
    await session.page.keepViewport();
    expect(warn).toHaveBeenCalledWith("[browser-tool]", "viewport drifted; re-applied", { w: 1280, h: 700 });
    expect(browser.params("Emulation.setDeviceMetricsOverride")).toHaveLength(2);
    await sessions.closeAll();
  });

  it.each([
    ["nothing is installed", { detect: async () => ({ found: false }) }, NO_BROWSER, false],
    ["the launch finds no browser", { launch: async () => Promise.reject(new Error("no-browser: none found")) }, NO_BROWSER, false],
    ["the launch fails", { launch: async () => Promise.reject(new Error("port file never appeared")) }, "Could not start a browser on this device. port file never appeared", false],
  ])("fails when %s", async (_case, override, message, closes) => {
    const browser = recordingBrowser();
    const sessions = new BrowserSessions({ ...browser.commands, ...override });
    await expect(sessions.open("a", undefined)).rejects.toThrow(message);
    expect(browser.closedIds.length > 0).toBe(closes);
  });

  it("closes the browser when the page cannot be prepared", async () => {
    const browser = recordingBrowser({ "Target.attachToTarget": () => ({ error: { code: -32000, message: "No target with given id" } }) });
    const sessions = new BrowserSessions(browser.commands);
    await expect(sessions.open("a", undefined)).rejects.toThrow("Could not connect to the browser on this device. CDP error on Target.attachToTarget: -32000 No target with given id");
    expect(browser.closedIds).toHaveLength(1);
  });
});

describe("session life", () => {
  it("closes after 300 s idle, but not while a call runs", async () => {
    vi.useFakeTimers();
    const browser = recordingBrowser();
    const sessions = new BrowserSessions(browser.commands);
    const session = await sessions.open("a", undefined);
    let release!: () => void;
    const running = session.run(() => new Promise<void>((r) => (release = r)));
    await vi.advanceTimersByTimeAsync(600_000);
    expect(sessions.get(session.id)).toBe(session);
    release();
    await running;
    await vi.advanceTimersByTimeAsync(299_000);
    expect(sessions.get(session.id)).toBe(session);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sessions.get(session.id)).toBeUndefined();
    expect(browser.closedIds).toEqual([session.id]);
  });

  it("runs the calls on one browser one after another", async () => {
    const sessions = new BrowserSessions(recordingBrowser().commands);
    const session = await sessions.open("a", undefined);
    const order: string[] = [];
    let release!: () => void;
    const first = session.run(async () => {
      order.push("first starts");
      await new Promise<void>((r) => (release = r));
      order.push("first ends");
    });
    const second = session.run(async () => void order.push("second"));
    await Promise.resolve();
    release();
    await Promise.all([first, second]);
    expect(order).toEqual(["first starts", "first ends", "second"]);
    await sessions.closeAll();
  });

  it("closes an agent's browsers, of one turn when named", async () => {
    const browser = recordingBrowser();
    const sessions = new BrowserSessions(browser.commands);
    const a1 = await sessions.open("a", "t1");
    const a2 = await sessions.open("a", "t2");
    const b = await sessions.open("b", "t1");
    await sessions.closeAgent("a", "t1");
    expect(sessions.ids()).toEqual([a2.id, b.id]);
    await sessions.closeAgent("a");
    expect(sessions.ids()).toEqual([b.id]);
    expect(browser.closedIds).toEqual([a1.id, a2.id]);
    await sessions.closeAll();
  });
});

describe("a browse call", () => {
  const setup = (over: Partial<BrowseDeps> = {}, commands = recordingBrowser().commands) => {
    const cloud = new FakeCloud().on("agent.bridge.runTool", { blocks: [{ type: "text", text: "Browser hb_1\n1. navigate https://example.com/ -> navigated" }] });
    const sessions = new BrowserSessions(commands);
    const deps: BrowseDeps = {
      sessions,
      router: { cloud, agent: { agent: "a" } },
      storesLocally: () => false,
      signedIn: () => true,
      store: async () => ({ key: "k1" }),
      canSeeImages: true,
      fallback: { until: 0 },
      ...over,
    };
    const handler = browseHandler(deps);
    const run = (args: Record<string, unknown>) => handler(args, { step: "s1", inlineMedia: true });
    const cloudCalls = () => cloud.calls.filter((c) => c.name === "agent.bridge.runTool");
    return { run, sessions, cloud, cloudCalls, deps };
  };
  const navigate = { actions: [{ action: "navigate", url: "https://example.com/" }] };
  const missing = { ...recordingBrowser().commands, detect: async () => ({ found: false }) };

  it.each([
    ["the default storage is Local", { storesLocally: () => true }, {}, " With Local as the default storage location, browsing stays on this device, so the hosted browser cannot take over."],
    ["the call files into a device-local database", {}, { database: LOCAL_DB }, " This call files into a device-local database, which only a browser on this device can write, so the hosted browser cannot take over."],
    ["the user is signed out", { signedIn: () => false }, {}, " The hosted browser fallback needs a Zentrova account. Sign in and try again."],
  ])("without a browser here and %s, fails without the cloud", async (_c, over, args, note) => {
    const { run, cloudCalls } = setup(over, missing);
    await expect(run({ ...navigate, ...args })).rejects.toThrow(NO_BROWSER + note);
    expect(cloudCalls()).toEqual([]);
  });

  it("falls back to the hosted browser and skips the local one for 900 s", async () => {
    let now = 1_000;
    const detect = vi.fn(async () => ({ found: false }));
    const { run, cloudCalls } = setup({ now: () => now }, { ...missing, detect });
    const first = await run(navigate);
    expect(isMediaResult(first) && String(first.value)).toBe(`${NO_BROWSER} This call used the hosted browser instead.\n\nBrowser hb_1\n1. navigate https://example.com/ -> navigated`);
    expect(cloudCalls()[0]!.args).toMatchObject({ tool: "browse", arguments: navigate, step: "s1", agent: "a" });
    now += 899_999;
    await run(navigate);
    expect(detect).toHaveBeenCalledTimes(1);
    now += 1;
    await run(navigate);
    expect(detect).toHaveBeenCalledTimes(2);
    expect(cloudCalls()).toHaveLength(3);
  });

  it("answers a call with nothing to do from the agent's open browser, and closes one whose navigation failed", async () => {
    const browser = recordingBrowser({ "Page.navigate": () => ({ frameId: "F1", errorText: "net::ERR_NAME_NOT_RESOLVED" }) });
    const { run, sessions } = setup({}, browser.commands);
    const failed = await run({ actions: [{ action: "navigate", url: "https://nowhere.example/" }] });
    const text = String(isMediaResult(failed) && failed.value);
    expect(text).toMatch(/^Browser (\S+)\n1\. navigate https:\/\/nowhere\.example\/ -> failed: net::ERR_NAME_NOT_RESOLVED\nBrowser \1 closed\.$/);
    expect(sessions.ids()).toEqual([]);
    expect(browser.closedIds).toHaveLength(1);

    const opened = await sessions.open("a", undefined);
    const again = await run({});
    expect(String(isMediaResult(again) && again.value)).toMatch(new RegExp(`^Browser ${opened.id}\n`));
    expect(browser.launches).toBe(2);
    await sessions.closeAll();
  });

  it("says when the hosted browser failed too", async () => {
    const { run, cloud } = setup({}, missing);
    cloud.on("agent.bridge.runTool", () => Promise.reject(new Error("quota used up")));
    await expect(run(navigate)).rejects.toThrow(`${NO_BROWSER} The hosted browser fallback also failed: quota used up`);
  });

  it.each([
    ["Local storage", { storesLocally: () => true }, {}, "Browser hb_9 is a hosted browser, and with Local as the default storage location, browsing stays on this device. Open a browser on this device instead, or set the default storage location to Cloud."],
    ["a device-local database", {}, { database: LOCAL_DB }, "Browser hb_9 is a hosted browser, which cannot file into a device-local database. Name a cloud database, or open a browser on this device."],
  ])("refuses a hosted browser id with %s", async (_c, over, args, message) => {
    const { run, cloudCalls } = setup(over);
    await expect(run({ browser: "hb_9", ...navigate, ...args })).rejects.toThrow(message);
    expect(cloudCalls()).toEqual([]);
  });

  it("hands a hosted browser id to the cloud otherwise", async () => {
    const { run, cloudCalls } = setup();
    await run({ browser: "hb_9", ...navigate });
    expect(cloudCalls()[0]!.args).toMatchObject({ tool: "browse", arguments: { browser: "hb_9" } });
  });

  it("fetches files directly when only save-file is asked without a browser", async () => {
    const fetched: string[] = [];
    const browser = recordingBrowser();
    const stored: string[] = [];
    const { run } = setup(
      { store: async (db, f) => (stored.push(`${db}:${f.name}:${f.mediaType}`), { key: "k7" }) },
      { ...browser.commands, fetchBytes: async (url) => (fetched.push(url), new TextEncoder().encode("%PDF-1.7 body")) },
    );
    const answer = await run({ database: LOCAL_DB, actions: [{ action: "save-file", url: "https://example.com/docs/spec.pdf" }] });
    expect(answer).toBe("1. save-file -> saved spec.pdf as file k7\n\nNo browser session was open, so the files were fetched directly and no page snapshot follows.");
    expect(fetched).toEqual(["https://example.com/docs/spec.pdf"]);
    expect(stored).toEqual([`${LOCAL_DB}:spec.pdf:application/pdf`]);
    expect(browser.launches).toBe(0);
    expect(await run({ database: LOCAL_DB, actions: [{ action: "save-file", url: "http://192.168.0.7/a.pdf" }] })).toContain("1. save-file -> only public http(s) addresses can be opened");
  });

  it.each([
    [
      "an address that is not http(s)",
      [{ action: "navigate", url: "ftp://example.com/x" }],
      1,
      ["1. navigate ftp://example.com/x -> only http(s) URLs can be opened"],
    ],
    [
      "a scroll with both index and y after a sound action",
      [{ action: "navigate", url: "https://example.com/" }, { action: "scroll", index: 3, y: 100 }, { action: "read" }],
      2,
      [
        "1. navigate https://example.com/ -> not run (action 2 cannot run as given)",
        "2. scroll [3] -> pass exactly one of index or y",
        "3. read -> skipped (previous action failed)",
      ],
    ],
    ["a wait without a number", [{ action: "wait", ms: "soon" }], 1, ["1. wait soonms -> ms must be a number"]],
    ["a key too long", [{ action: "press", key: "x".repeat(33) }], 1, [`1. press ${"x".repeat(33)} -> key must be at most 32 characters`]],
    ["a click without an index", [{ action: "click" }], 1, ["1. click [] -> index must be a whole number"]],
    ["an action that does not exist", [{ action: "hover", index: 1 }], 1, ["1. hover -> unknown action hover"]],
  ])("starts no browser for %s and says which action cannot run", async (_c, actions, bad, lines) => {
    const browser = recordingBrowser();
    const detect = vi.fn(browser.commands.detect);
    const { run, cloudCalls, deps } = setup({}, { ...browser.commands, detect });
    const text = [`No browser was opened: action ${bad} cannot run as given. Correct it and call browse again.`, ...lines].join("\n");
    await expect(run({ actions })).rejects.toThrow(text);
    // Not the hosted browser either, even while local browsing is skipped.
    deps.fallback.until = Number.MAX_SAFE_INTEGER;
    await expect(run({ actions })).rejects.toThrow(text);
    expect(detect).not.toHaveBeenCalled();
    expect(browser.launches).toBe(0);
    expect(cloudCalls()).toEqual([]);
  });

  it("answers for a browser that ended while a call waited its turn", async () => {
    const browser = recordingBrowser();
    const { run, sessions } = setup({}, browser.commands);
    const session = await sessions.open("a", undefined);
    let release!: () => void;
    const holding = session.run(() => new Promise<void>((r) => (release = r)));
    const waiting = run({ browser: session.id, actions: [{ action: "read" }] });
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    browser.record({ type: "closed", reason: "browser crashed" });
    release();
    await holding;
    await expect(waiting).rejects.toThrow("The browser has ended. Call browse without browser to open a new one.");
    await expect(run({ browser: session.id, actions: [{ action: "read" }] })).rejects.toThrow(`No open browser ${session.id}.`);
  });

  it("fails an action whose DevTools request timed out, with the text cut to 200 characters", async () => {
    const long = "x".repeat(400);
    const browser = recordingBrowser({ "Page.captureScreenshot": () => ({ error: { code: -32000, message: long } }) });
    const { run, sessions } = setup({}, browser.commands);
    const session = await sessions.open("a", undefined);
    const answer = await run({ browser: session.id, actions: [{ action: "screenshot" }, { action: "wait", ms: 1 }], snapshot: false });
    const line = String(isMediaResult(answer) && answer.value).split("\n")[1]!;
    expect(line.startsWith("1. screenshot -> failed: CDP error on Page.captureScreenshot: -32000 xxx")).toBe(true);
    expect(line.length).toBe("1. screenshot -> failed: ".length + 200);
    expect(String(isMediaResult(answer) && answer.value)).toContain("2. wait 1ms -> skipped (previous action failed)");
    await sessions.closeAll();
  });

  it("re-attaches when the page went away under an action", async () => {
    let evaluations = 0;
    const browser = recordingBrowser({
      "Runtime.evaluate": () => (++evaluations === 2 ? { error: { code: -32000, message: "Inspected target navigated or closed" } } : { result: { type: "object", value: { w: 1440, h: 900 } } }),
    });
    const { run, sessions } = setup({}, browser.commands);
    const session = await sessions.open("a", undefined);
    const answer = await run({ browser: session.id, actions: [{ action: "read" }, { action: "wait", ms: 1 }] });
    expect(String(isMediaResult(answer) && answer.value)).toContain("1. read -> the page was replaced; re-attached to about:blank\n2. wait 1ms -> skipped (previous action failed)");
    expect(browser.params("Target.attachToTarget")).toHaveLength(2);
    expect(browser.params("Page.startScreencast")).toHaveLength(2);
    await sessions.closeAll();
  });

  it("cancels a download from a private address and reports it with the batch", async () => {
    const browser = recordingBrowser();
    const { run, sessions } = setup({}, browser.commands);
    const session = await sessions.open("a", undefined);
    browser.event("Browser.downloadWillBegin", { frameId: "F1", guid: "g1", url: "http://192.168.1.9/secret.pdf", suggestedFilename: "secret.pdf" });
    const answer = await run({ browser: session.id, actions: [{ action: "wait", ms: 1 }], snapshot: false });
    expect(browser.params("Browser.cancelDownload")).toEqual([{ guid: "g1" }]);
    expect(String(isMediaResult(answer) && answer.value)).toContain("1. wait 1ms -> waited 1 ms\ndownload secret.pdf refused: only public http(s) addresses can be opened");
    await sessions.closeAll();
  });

  it("skips screenshots for a model that cannot see images", async () => {
    const browser = recordingBrowser();
    const { run, sessions } = setup({ canSeeImages: false }, browser.commands);
    const session = await sessions.open("a", undefined);
    const answer = await run({ browser: session.id, actions: [{ action: "screenshot" }] });
    expect(isMediaResult(answer) && answer.parts).toEqual([]);
    expect(String(isMediaResult(answer) && answer.value)).toContain("1. screenshot -> skipped (this model cannot see images)");
    expect(browser.methods()).not.toContain("Page.captureScreenshot");
    await sessions.closeAll();
  });

  it("holds a request that never answers until its time-out", async () => {
    vi.useFakeTimers();
    const browser = recordingBrowser({ "Page.captureScreenshot": () => HOLD });
    const sessions = new BrowserSessions(browser.commands);
    const session = await sessions.open("a", undefined);
    const shot = session.page.screenshot(80, 60_000);
    const settled = expect(shot).rejects.toThrow("CDP timeout on Page.captureScreenshot");
    await vi.advanceTimersByTimeAsync(60_000);
    await settled;
    await sessions.closeAll();
  });
});
