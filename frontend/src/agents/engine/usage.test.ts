// @vitest-environment node
import { describe, expect, it } from "vitest";
import { estimateChars, UsageEstimator } from "./usage";

describe("the usage estimate", () => {
  it("leaves out long runs without white space and binary data", () => {
    const blob = "A".repeat(5_000);
    const prose = "word ".repeat(1_000);
    expect(estimateChars({ a: blob })).toBe(estimateChars({ a: "" }) - 2);
    expect(estimateChars(prose)).toBe(prose.length + 2);
    expect(estimateChars({ b: new Uint8Array(100) })).toBe(estimateChars({ b: null }));
    expect(estimateChars("x".repeat(4_096))).toBe(4_098);
  });

  it("counts four characters a token, then grows from the first reported count", () => {
    const e = new UsageEstimator();
    expect(e.estimate(400)).toBe(100);
    e.reported(400, 150);
    expect(e.estimate(800)).toBe(250);
  });
});
