// @vitest-environment node
import { describe, expect, it } from "vitest";
import { byteSize, textSize } from "./sizes";

const cycle = (): object => {
  const o: Record<string, unknown> = { a: 1 };
  o.self = o;
  return o;
};

const throwing = (): object =>
  Object.defineProperty({}, "x", {
    enumerable: true,
    get() {
      throw new Error("no");
    },
  });

describe("textSize", () => {
  it("counts a string's characters, else its JSON text, and JSON-less values as infinite", () => {
    const cases: Array<[string, unknown, number]> = [
      ["string", "héllo😀", 7],
      ["object", { a: "é", b: [1, null] }, JSON.stringify({ a: "é", b: [1, null] }).length],
      ["number", 12.5, 4],
      ["cycle", cycle(), Infinity],
      ["BigInt", { n: 10n }, Infinity],
      ["throwing getter", throwing(), Infinity],
      ["undefined", undefined, Infinity],
    ];
    for (const [name, value, size] of cases) expect([name, textSize(value)]).toEqual([name, size]);
  });

  it("measures an object once", () => {
    let reads = 0;
    const part = Object.defineProperty({ type: "text" }, "text", {
      enumerable: true,
      get: () => {
        reads += 1;
        return "x".repeat(10);
      },
    });
    expect(textSize(part)).toBe(textSize(part));
    expect(reads).toBe(1);
  });
});

describe("byteSize", () => {
  it("is the UTF-8 JSON length with numbers at no less than 9 bytes and buffers by their bytes", () => {
    const cases: Array<[string, unknown, number]> = [
      ["utf-8", { t: "é€😀" }, new TextEncoder().encode(JSON.stringify({ t: "é€😀" })).length],
      ["numbers", [1, 2.5, 1234567890123], "[1,2.5,1234567890123]".length + 8 + 6],
      ["non-finite numbers are null", [NaN], "[null]".length],
      ["buffer", { b: new Uint8Array(100) }, '{"b":'.length + 2 + 100 + 1],
      ["date", { d: new Date(0) }, JSON.stringify({ d: new Date(0) }).length],
      ["dropped members", { a: undefined, f: () => 1, s: Symbol("s"), k: 1 }, '{"k":1}'.length + 8],
      ["void in arrays", [undefined, () => 1], "[null,null]".length],
      ["cycle", cycle(), Infinity],
      ["BigInt", [1n], Infinity],
      ["throwing getter", throwing(), Infinity],
    ];
    for (const [name, value, size] of cases) expect([name, byteSize(value)]).toEqual([name, size]);
  });

  it("counts every number of a large numeric value at 9 bytes", () => {
    const rows = Array.from({ length: 100 }, (_, r) => Array.from({ length: 5000 }, (_, i) => (r + i) % 10));
    const text = JSON.stringify(rows);
    expect(text.length).toBeGreaterThan(1_000_000);
    expect(byteSize(rows)).toBe(text.length + 500_000 * 8);
  });
});
