// @vitest-environment node
import { describe, expect, it } from "vitest";
import { cacheKey, deepEqual, isLocalId, makeLocalId, sortedJson } from "./ids";

describe("local ids and cache keys", () => {
  it.each([
    ["l0c" + "a".repeat(29), true],
    ["l0c", true],
    ["L0Cabc", false],
    ["xl0c", false],
    [42, false],
    [null, false],
    [["l0cabc"], false],
  ])("%j is local: %s", (value, local) => {
    expect(isLocalId(value)).toBe(local);
  });

  it("makes an id of 29 characters, each its byte modulo 36", () => {
    const bytes = Uint8Array.from({ length: 29 }, (_, i) => [0, 25, 26, 35, 36, 255][i % 6]);
    const id = makeLocalId(() => bytes);
    expect(id).toBe("l0c" + "az09ad".repeat(5).slice(0, 29));
    expect(makeLocalId()).toMatch(/^l0c[a-z0-9]{29}$/);
  });

  it("keys a query by its arguments with keys sorted at every depth", () => {
    const db = "l0c" + "k".repeat(29);
    expect(cacheKey(db, "pages:getManyByDatabase", { b: 1, a: { d: 1, c: 2 } })).toBe(
      `local|${db}|pages:getManyByDatabase|{"a":{"c":2,"d":1},"b":1}`,
    );
    expect(sortedJson([{ y: [{ b: 1, a: 2 }], x: null }])).toBe('[{"x":null,"y":[{"a":2,"b":1}]}]');
  });

  it.each([
    [{ a: [1, { b: 2 }] }, { a: [1, { b: 2 }] }, true],
    [{ a: 1, b: 2 }, { b: 2, a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [[1, 2], [2, 1], false],
    [[], {}, false],
    [null, {}, false],
    [NaN, NaN, true],
  ])("deepEqual(%j, %j) is %s", (a, b, equal) => {
    expect(deepEqual(a, b)).toBe(equal);
  });
});
