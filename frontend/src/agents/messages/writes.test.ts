// @vitest-environment node
import { describe, expect, it } from "vitest";
import { byteSize } from "./sizes";
import { joinRows, producedCount, writeBatches } from "./writes";

describe("producedCount", () => {
  it("counts text, reasoning and tool fields, each field at most 163,840 characters, four to a token", () => {
    const parts = [
      { type: "text", text: "a".repeat(10) },
      { type: "reasoning", text: "b".repeat(6) },
      { type: "tool-search", input: { q: "x" }, output: "o".repeat(500_000) },
      { type: "dynamic-tool", toolName: "x", input: "abc", errorText: "err" },
      { type: "data-notice", data: { text: "not produced" } },
      { type: "file", url: "data:..." },
      "junk",
    ];
    expect(producedCount(parts)).toBe(Math.round((10 + 6 + 9 + 163_840 + 3 + 3) / 4));
    expect(producedCount([])).toBe(0);
  });
});

describe("writeBatches", () => {
  it("fills batches up to 262,144 bytes and writes a larger part alone", () => {
    const part = (chars: number) => ({ type: "text", text: "x".repeat(chars) });
    const fill = part(100_000);
    const parts = [fill, fill, part(300_000), fill, part(10), fill, fill];
    const batches = writeBatches(parts);
    expect(batches.map((b) => b.length)).toEqual([2, 1, 3, 1]);
    expect(batches.flat()).toEqual(parts);
    for (const batch of batches.filter((b) => b.length > 1)) {
      expect(2 + batch.reduce((n, p) => n + byteSize(p) + 1, 0)).toBeLessThanOrEqual(262_144);
    }
    // Exactly at the limit still fits.
    const overhead = byteSize(part(0));
    const exact = part((262_144 - 2) / 2 - 1 - overhead);
    expect(writeBatches([exact, exact]).length).toBe(1);
    expect(writeBatches([])).toEqual([]);
  });
});

describe("joinRows", () => {
  it("joins consecutive rows of one message and role", () => {
    const rows = [
      { message: "u1", role: "user", parts: [{ type: "text", text: "hi" }], metadata: { sentAt: 1 }, index: 0 },
      { message: "a1", role: "assistant", parts: [{ type: "step-start" }], index: 1 },
      { message: "a1", role: "assistant", parts: [{ type: "text", text: "x" }], metadata: { model: "m" }, index: 2 },
      { message: "a1", role: "user", parts: [{ type: "text", text: "other role" }], index: 3 },
      { message: "u1", role: "user", parts: [{ type: "text", text: "again" }], index: 4 },
    ];
    expect(joinRows(rows)).toEqual([
      { id: "u1", role: "user", parts: [{ type: "text", text: "hi" }], metadata: { sentAt: 1 } },
      { id: "a1", role: "assistant", parts: [{ type: "step-start" }, { type: "text", text: "x" }], metadata: { model: "m" } },
      { id: "a1", role: "user", parts: [{ type: "text", text: "other role" }] },
      { id: "u1", role: "user", parts: [{ type: "text", text: "again" }] },
    ]);
    expect(rows[1]!.parts).toEqual([{ type: "step-start" }]);
  });
});
