import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Channel, invoke, listen } from "./bridge";

// A stand-in for the shell's injected transport.
function fakeTransport() {
  const callbacks = new Map<number, (m: unknown) => void>();
  let next = 1;
  return {
    callbacks,
    invoke: vi.fn(async (_cmd: string, _args?: unknown) => 7 as unknown),
    transformCallback: vi.fn((fn: (m: unknown) => void) => {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    }),
    unregisterCallback: vi.fn((id: number) => {
      callbacks.delete(id);
    }),
    send(id: number, m: unknown) {
      callbacks.get(id)?.(m);
    },
  };
}

describe("bridge", () => {
  let t: ReturnType<typeof fakeTransport>;
  beforeEach(() => {
    t = fakeTransport();
    window.__ZENTROVA_IPC__ = t;
  });
  afterEach(() => {
    delete window.__ZENTROVA_IPC__;
  });

  it("delivers channel records in index order and unregisters after the end", () => {
    const got: number[] = [];
    const ch = new Channel<number>((m) => got.push(m));
    expect(JSON.stringify({ onEvent: ch })).toBe(`{"onEvent":"__CHANNEL__:${ch.id}"}`);
    t.send(ch.id, { index: 2, message: 30 });
    t.send(ch.id, { index: 3, end: true });
    t.send(ch.id, { index: 0, message: 10 });
    expect(got).toEqual([10]);
    expect(t.unregisterCallback).not.toHaveBeenCalled();
    t.send(ch.id, { index: 1, message: 20 });
    expect(got).toEqual([10, 20, 30]);
    expect(t.unregisterCallback).toHaveBeenCalledWith(ch.id);
  });

  it("keeps delivering when a handler throws", () => {
    vi.useFakeTimers();
    const got: number[] = [];
    const ch = new Channel<number>((m) => {
      got.push(m);
      if (m === 1) throw new Error("boom");
    });
    t.send(ch.id, { index: 0, message: 1 });
    t.send(ch.id, { index: 1, message: 2 });
    expect(got).toEqual([1, 2]);
    expect(() => vi.runAllTimers()).toThrow("boom");
    vi.useRealTimers();
  });

  it("listens through the event plugin and unlistens", async () => {
    const seen: unknown[] = [];
    const stop = await listen("store://changed", (e) => seen.push(e.payload));
    const [, args] = t.invoke.mock.calls[0];
    expect(t.invoke.mock.calls[0][0]).toBe("plugin:event|listen");
    const { handler, target } = args as { handler: number; target: unknown };
    expect(target).toEqual({ kind: "Any" });
    t.send(handler, { event: "store://changed", id: 7, payload: { registry: true } });
    expect(seen).toEqual([{ registry: true }]);
    await stop();
    expect(t.invoke).toHaveBeenLastCalledWith("plugin:event|unlisten", { event: "store://changed", eventId: 7 }, undefined);
  });

  it("passes raw bodies and headers through", async () => {
    const body = new Uint8Array([1, 2, 3]);
    await invoke("save_stream_write", body, { headers: { x: "y" } });
    expect(t.invoke).toHaveBeenCalledWith("save_stream_write", body, { headers: { x: "y" } });
  });
});
