// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The module keeps whether this page's first view has shown: each test loads it afresh.
const load = async () => {
  vi.resetModules();
  return import("./firstView");
};

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe("work after the first view", () => {
  it("waits for the first view, runs each piece once, and runs later work at once", async () => {
    const { afterFirstView, firstViewShown } = await load();
    const ran: string[] = [];
    afterFirstView(() => ran.push("a"));
    afterFirstView(() => ran.push("b"));
    await vi.advanceTimersByTimeAsync(0);
    expect(ran).toEqual([]);
    firstViewShown();
    expect(ran).toEqual(["a", "b"]);
    firstViewShown();
    afterFirstView(() => ran.push("c"));
    expect(ran).toEqual(["a", "b", "c"]);
    // The fallback timers of the work that already ran do nothing.
    await vi.runAllTimersAsync();
    expect(ran).toEqual(["a", "b", "c"]);
  });

  it("starts waiting work after a while when no view says it has shown, and not again when one does", async () => {
    const { afterFirstView, firstViewShown, FIRST_VIEW_WAIT_MS } = await load();
    const ran: string[] = [];
    afterFirstView(() => ran.push("early"));
    await vi.advanceTimersByTimeAsync(FIRST_VIEW_WAIT_MS - 1);
    expect(ran).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ran).toEqual(["early"]);
    firstViewShown();
    expect(ran).toEqual(["early"]);
  });
});
