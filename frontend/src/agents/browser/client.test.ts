// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { CdpClient, TargetDetachedError } from "./cdp";
import { ChannelTransport } from "./transport";

function pair() {
  const sent: Record<string, unknown>[] = [];
  const transport = new ChannelTransport((text) => sent.push(JSON.parse(text) as Record<string, unknown>));
  const message = (m: unknown) => transport.receive({ type: "message", data: JSON.stringify(m) });
  return { transport, sent, message };
}

afterEach(() => vi.useRealTimers());

describe("the channel transport", () => {
  it("hands over records that came before the listener, in order, then the close", () => {
    const { transport } = pair();
    transport.receive({ type: "message", data: "a" });
    transport.receive({ type: "error", message: "noise" });
    transport.receive({ type: "message", data: "b" });
    transport.receive({ type: "closed", reason: "crashed" });
    transport.receive({ type: "message", data: "late" });
    const got: string[] = [];
    let closed: Error | null | undefined;
    transport.listen((t) => got.push(t), (e) => (closed = e));
    expect(got).toEqual(["a", "b"]);
    expect(closed?.message).toBe("crashed");
  });

  it.each([
    ["closed", null],
    ["", "Browser has been closed"],
    ["browser exited", "browser exited"],
  ])("a close with reason %j ends with %j", (reason, error) => {
    const { transport } = pair();
    let closed: Error | null | undefined;
    transport.listen(() => {}, (e) => (closed = e));
    transport.receive({ type: "closed", reason });
    expect(closed === null ? null : closed?.message).toBe(error);
  });
});

describe("the DevTools client", () => {
  it("numbers requests, carries the session, and dispatches events by session", async () => {
    const { transport, sent, message } = pair();
    const cdp = new CdpClient(transport);
    const answer = cdp.send("Page.navigate", { url: "https://example.com/" }, { sessionId: "S1" });
    const second = cdp.send("Browser.getVersion");
    expect(sent).toEqual([
      { id: 1, method: "Page.navigate", params: { url: "https://example.com/" }, sessionId: "S1" },
      { id: 2, method: "Browser.getVersion", params: {} },
    ]);
    message({ id: 2, result: { product: "x" } });
    message({ id: 1, result: { frameId: "F" } });
    await expect(answer).resolves.toEqual({ frameId: "F" });
    await expect(second).resolves.toEqual({ product: "x" });

    const seen: string[] = [];
    cdp.on("Page.loadEventFired", (_p, s) => seen.push(`S1:${s}`), "S1");
    cdp.on("Page.loadEventFired", (_p, s) => seen.push(`any:${s}`));
    message({ method: "Page.loadEventFired", params: {}, sessionId: "S2" });
    message({ method: "Page.loadEventFired", params: {}, sessionId: "S1" });
    transport.receive({ type: "message", data: "not json" });
    expect(seen).toEqual(["any:S2", "S1:S1", "any:S1"]);
  });

  it("fails a request past its time-out, on an error answer, and on a detach", async () => {
    vi.useFakeTimers();
    const { transport, message } = pair();
    const cdp = new CdpClient(transport);
    const slow = cdp.send("Page.captureScreenshot", {}, { timeout: 1000 });
    const failing = cdp.send("DOM.getContentQuads", { objectId: "o" });
    const detached = cdp.send("Runtime.evaluate", { expression: "1" });
    vi.advanceTimersByTime(1000);
    await expect(slow).rejects.toThrow("CDP timeout on Page.captureScreenshot");
    message({ id: 2, error: { code: -32000, message: "Could not compute content quads." } });
    await expect(failing).rejects.toThrow("CDP error on DOM.getContentQuads: -32000 Could not compute content quads.");
    message({ id: 3, error: { code: -32000, message: "Inspected target navigated or closed" } });
    await expect(detached).rejects.toBeInstanceOf(TargetDetachedError);
  });

  it("rejects every pending request when the transport closes, and later ones at once", async () => {
    const { transport } = pair();
    const cdp = new CdpClient(transport);
    const a = cdp.send("Page.enable");
    const b = cdp.send("DOM.enable");
    const heard: string[] = [];
    cdp.onClose((e) => heard.push(e.message));
    transport.receive({ type: "closed", reason: "closed" });
    await expect(a).rejects.toThrow("Browser has been closed");
    await expect(b).rejects.toThrow("Browser has been closed");
    await expect(cdp.send("Page.enable")).rejects.toThrow("Browser has been closed");
    expect(heard).toEqual(["Browser has been closed"]);
  });
});
