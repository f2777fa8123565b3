// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isFinishedPart, ReplyMirror } from "./mirror";
import { clock } from "./testing";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("reply mirror", () => {
  it("merges deltas of one part and forwards them on the next chunk or after 100 ms", () => {
    const changes: number[] = [];
    const m = new ReplyMirror(clock, () => changes.push(m.parts.length));
    m.push({ type: "text-start", id: "t" });
    m.push({ type: "text-delta", id: "t", delta: "Hel" });
    m.push({ type: "text-delta", id: "t", delta: "lo" });
    expect(m.parts[0]!.text).toBe("");
    vi.advanceTimersByTime(100);
    expect(m.parts[0]!.text).toBe("Hello");
    m.push({ type: "text-delta", id: "t", delta: " there" });
    m.push({ type: "tool-input-start", toolCallId: "c", toolName: "search" });
    m.push({ type: "tool-input-delta", toolCallId: "c", inputTextDelta: '{"q":' });
    m.push({ type: "tool-input-delta", toolCallId: "c", inputTextDelta: '"cells"}' });
    m.push({ type: "tool-input-available", toolCallId: "c", toolName: "search", input: { q: "cells" } });
    expect(m.parts.map((p) => [p.type, p.text ?? p.state])).toEqual([
      ["text", "Hello there"],
      ["tool-search", "input-available"],
    ]);
    expect(changes.length).toBe(6);
  });

  it("keeps unchanged parts as the same objects in the view's copy, refreshed at most every 50 ms", () => {
    const m = new ReplyMirror(clock);
    m.push({ type: "start-step" });
    m.push({ type: "text-start", id: "a" });
    m.push({ type: "text-delta", id: "a", delta: "done" });
    m.push({ type: "text-end", id: "a" });
    m.push({ type: "tool-input-available", toolCallId: "c", toolName: "search", input: {} });
    vi.advanceTimersByTime(50);
    const first = m.live();
    m.push({ type: "tool-output-available", toolCallId: "c", output: { n: 1 } });
    expect(m.live()).toBe(first);
    vi.advanceTimersByTime(50);
    const second = m.live();
    expect(second.slice(0, 2)).toEqual(first.slice(0, 2));
    expect(second[0]).toBe(first[0]);
    expect(second[1]).toBe(first[1]);
    expect(second[2]).not.toBe(first[2]);
    expect(second[2]!.state).toBe("output-available");
  });

  it("remembers the stream's error and replaces data parts with the same id", () => {
    const m = new ReplyMirror(clock);
    m.push({ type: "data-waiting", id: "w", data: { text: "Usage limit reached" } });
    m.push({ type: "data-waiting", id: "w", data: { text: "" } });
    m.push({ type: "error", errorText: "Overloaded" });
    expect(m.parts).toEqual([{ type: "data-waiting", id: "w", data: { text: "" } }]);
    expect(m.error).toBe("Overloaded");
  });

  it.each([
    [{ type: "text", text: "a", state: "streaming" }, false],
    [{ type: "text", text: "a", state: "done" }, true],
    [{ type: "reasoning", text: "a" }, true],
    [{ type: "data-waiting", data: { text: "Resets at 5 pm" } }, false],
    [{ type: "data-waiting", data: { text: "" } }, true],
    [{ type: "tool-search", toolCallId: "c", state: "input-available" }, false],
    [{ type: "tool-search", toolCallId: "c", state: "output-denied" }, true],
    [{ type: "dynamic-tool", toolCallId: "c", state: "output-error" }, true],
    [{ type: "step-start" }, true],
    ["not an object", true],
  ])("finished: %j is %s", (part, finished) => {
    expect(isFinishedPart(part)).toBe(finished);
  });
});
