// @vitest-environment node
import { describe, expect, it } from "vitest";
import { cappedOutput, storableValue, summarize, UNSTORABLE } from "./storable";

const nested = (levels: number): unknown => {
  let v: unknown = "leaf";
  for (let i = 0; i < levels; i++) v = [v];
  return v;
};

const members = (n: number): Record<string, number> =>
  Object.fromEntries(Array.from({ length: n }, (_, i) => [`k${i}`, i]));

describe("storableValue", () => {
  it("turns values into plain JSON data", () => {
    const cases: Array<[string, unknown, unknown]> = [
      ["lone surrogates", { t: "a\ud800b\udfff😀" }, { t: "a\ufffdb\ufffd😀" }],
      ["BigInt", { n: 12345678901234567890n }, { n: "12345678901234567890" }],
      ["void in arrays", [undefined, () => 1, Symbol("s"), 2], [null, null, null, 2]],
      ["void members dropped", { a: undefined, f: () => 1, s: Symbol("s"), k: true }, { k: true }],
      ["non-finite numbers", [NaN, Infinity], [null, null]],
      ["14 levels of nesting", nested(14), nested(14)],
      ["8,192 elements", new Array(8192).fill(0), new Array(8192).fill(0)],
      ["1,024 members", members(1024), members(1024)],
      ["name of 1,024 printable characters", { ["~".repeat(1024)]: 1 }, { ["~".repeat(1024)]: 1 }],
      ["names with blanks and inner dollars", { "a b": 1, "a$": 2 }, { "a b": 1, "a$": 2 }],
    ];
    for (const [name, value, stored] of cases) expect([name, storableValue(value)]).toEqual([name, stored]);
  });

  it("refuses values a store cannot hold", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const throwing = Object.defineProperty({}, "x", {
      enumerable: true,
      get() {
        throw new Error("no");
      },
    });
    class Point {
      x = 1;
    }
    const cases: Array<[string, unknown]> = [
      ["too deep", nested(15)],
      ["8,193 elements", new Array(8193).fill(0)],
      ["1,025 members", members(1025)],
      ["class instance", { p: new Point() }],
      ["date", [new Date(0)]],
      ["typed array", { b: new Uint8Array(4) }],
      ["map", { m: new Map() }],
      ["prototype-less object", { o: Object.create(null) }],
      ["empty name", { "": 1 }],
      ["name starting with $", { ok: { $id: "x" } }],
      ["control character in a name", { "a\n": 1 }],
      ["non-ASCII name", { "é": 1 }],
      ["name over 1,024 characters", { ["a".repeat(1025)]: 1 }],
      ["cycle", cyclic],
      ["throwing getter", { t: throwing }],
      ["function", () => 1],
      ["undefined", undefined],
    ];
    for (const [name, value] of cases) expect([name, storableValue(value)]).toEqual([name, UNSTORABLE]);
  });

  it("keeps an unchanged value as the same object and copies a changed one", () => {
    const clean = { a: [1, { b: "x" }], c: null };
    expect(storableValue(clean)).toBe(clean);
    const dirty = { a: [1, { b: "x\ud800" }], c: null };
    const stored = storableValue(dirty) as typeof dirty;
    expect(stored).not.toBe(dirty);
    expect(stored.a[1]).toEqual({ b: "x\ufffd" });
    expect(dirty.a[1]).toEqual({ b: "x\ud800" });
  });
});

describe("summaries", () => {
  it("keep a short preview, the size, the leading queries, the label and the browse record", () => {
    const queries = Array.from({ length: 100 }, (_, i) => ({ filters: [{ field: "Claims", value: ["q".repeat(300)] }], total: i }));
    const value = {
      kind: "tool-media",
      value: { queries, label: "Search results", rows: "r".repeat(2000) },
      parts: [],
      browse: { steps: [{ action: "navigate", deep: { deeper: { deepest: 1 } } }], before: "a" },
    };
    const read = value.value;
    const summary = summarize(value, read);
    expect(summary.__truncated).toBe(true);
    expect(summary.bytes).toBe(JSON.stringify(value).length);
    expect(summary.preview).toBe(JSON.stringify(read).slice(0, 512));
    expect(summary.label).toBe("Search results");
    const kept = summary.queries!;
    const keptChars = kept.reduce<number>((n, q) => n + JSON.stringify(q).length, 0);
    expect(keptChars).toBeLessThanOrEqual(16_384);
    expect(keptChars + JSON.stringify(queries[kept.length]).length).toBeGreaterThan(16_384);
    expect(kept[0]).toEqual(queries[0]);
    // The browse record is kept only when it is storable two levels down.
    expect(summary.browse).toBeUndefined();
    expect(summarize({ browse: { before: "a", steps: [{ action: "x" }] } }).browse).toEqual({ before: "a", steps: [{ action: "x" }] });
  });

  it("take the preview from the head of the value's JSON text, whatever its shape", () => {
    const values: unknown[] = [
      { a: [1, 2, { b: "x".repeat(600) }], c: true },
      [[[["deep", "é".repeat(300)]]], { q: 'say "hi"\n\t'.repeat(80) }],
      { when: new Date(0), skip: undefined, f: () => 1, list: [undefined, () => 1, NaN, -0, 1e21, "\u0001".repeat(200)] },
      { n: new Number(5), s: new String("boxed"), rows: Array.from({ length: 200 }, (_, i) => ({ i, t: `row ${i}` })) },
      Array.from({ length: 400 }, (_, i) => i / 7),
    ];
    for (const value of values) {
      const text = JSON.stringify(value);
      expect(summarize(value).preview).toBe(text.slice(0, 512));
      const capped = cappedOutput({ value, big: "z".repeat(200_000) });
      expect(JSON.stringify({ value, big: "z".repeat(200_000) }).startsWith(capped.preview)).toBe(true);
    }
  });

  it("never end a preview inside a surrogate pair", () => {
    const text = `${"a".repeat(511)}😀 and more`;
    expect(summarize(text).preview).toBe("a".repeat(511));
    expect(summarize("\ud800".repeat(600)).preview).toBe("\ufffd".repeat(512));
  });

  it("fit a capped output into 163,840 characters of JSON with as much preview as fits", () => {
    for (const output of ["x".repeat(200_000), `"quoted"\n`.repeat(25_000), { rows: "é".repeat(199_990) }]) {
      const capped = cappedOutput(output);
      const json = JSON.stringify(capped);
      expect(json.length).toBeLessThanOrEqual(163_840);
      expect(json.length).toBeGreaterThan(163_840 - 6);
      expect(capped).toMatchObject({ __truncated: true, __capped: true, bytes: typeof output === "string" ? output.length : JSON.stringify(output).length });
      expect(capped.preview.length).toBeGreaterThan(80_000);
    }
  });
});
