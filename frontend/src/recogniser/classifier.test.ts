// @vitest-environment node
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";
import * as ort from "onnxruntime-web";
import { createGlyphClassifier, decodeWeights, GLYPH_CLASSES, glyphInput, keptCosts, logProbabilities, TENSOR_SIZES } from "./classifier";
import { GLYPH_WEIGHTS } from "./glyph-weights";
import { heldOutGlyphs } from "./heldOut";

const fixture = (name: string) => new URL(`./fixtures/${name}`, import.meta.url);

interface InputCase {
  width: number;
  height: number;
  bits: string;
  input: number[];
}

const heldOut = heldOutGlyphs();

afterEach(() => vi.restoreAllMocks());

describe("glyphInput", () => {
  it("computes the same picture as the trainer", () => {
    const cases = JSON.parse(readFileSync(fixture("glyph-input.json"), "utf8")) as InputCase[];
    expect(cases.length).toBeGreaterThan(5);
    for (const c of cases) {
      const bits = Uint8Array.from(c.bits, (ch) => (ch === "1" ? 1 : 0));
      const got = glyphInput({ width: c.width, height: c.height, bits });
      const worst = Math.max(...Array.from(got, (v, i) => Math.abs(v - c.input[i])));
      expect(worst, `${c.width} x ${c.height}`).toBeLessThan(1e-6);
    }
  });

  it("centres the longer side across the grid and leaves blank glyphs blank", () => {
    // One column two pixels high: ten cells wide, five blank on either side.
    const got = glyphInput({ width: 1, height: 2, bits: Uint8Array.of(1, 1) });
    for (let y = 0; y < 20; y++) {
      expect(Array.from(got.subarray(y * 20, y * 20 + 20))).toEqual([...Array(5).fill(0), ...Array(10).fill(1), ...Array(5).fill(0)]);
    }
    expect(glyphInput({ width: 3, height: 3, bits: new Uint8Array(9) }).every((v) => v === 0)).toBe(true);
  });
});

describe("createGlyphClassifier", () => {
  const block = (size: number) => ({ scale: 0.01, data: Buffer.alloc(size, 1).toString("base64") });
  const valid = TENSOR_SIZES.map(block);

  it.each([
    ["a tensor one value short", valid.map((b, i) => (i === 4 ? block(TENSOR_SIZES[4] - 1) : b))],
    ["a tensor one value long", valid.map((b, i) => (i === 7 ? block(63) : b))],
    ["a missing tensor", valid.slice(0, 7)],
    ["a tensor too many", [...valid, block(1)]],
    ["text that is not Base64", valid.map((b, i) => (i === 0 ? { scale: 0.01, data: "%%%" } : b))],
    ["a scale that is not a number", valid.map((b, i) => (i === 2 ? { scale: Number.NaN, data: b.data } : b))],
  ])("is disabled by %s", (_, weights) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(createGlyphClassifier(weights)).toBeNull();
    expect(warn).toHaveBeenCalledWith("[recogniser] glyph weights invalid");
  });

  it("reads the sizes it is given and the built-in weights", () => {
    expect(createGlyphClassifier(valid)).not.toBeNull();
    expect(createGlyphClassifier()).not.toBeNull();
    expect(GLYPH_WEIGHTS.map((w) => Buffer.from(w.data, "base64").length)).toEqual([108, 12, 1728, 16, 25600, 64, 3968, 62]);
  });
});

describe("keptCosts", () => {
  it("keeps the eight cheapest classes and every digit, cheapest first, to three decimals", () => {
    // Letters are likelier than any digit here, so the digits come after the eight kept letters.
    const logp = GLYPH_CLASSES.map((_, i) => (i < 10 ? -20 - i / 7 : -1 - i / 1000));
    logp[GLYPH_CLASSES.indexOf("Z")] = -0.00049;
    const kept = keptCosts(logp);
    expect(kept).toHaveLength(18);
    expect(kept.slice(0, 8)).toEqual([["Z", 0], ["a", 1.01], ["b", 1.011], ["c", 1.012], ["d", 1.013], ["e", 1.014], ["f", 1.015], ["g", 1.016]]);
    expect(kept.slice(8).map(([c]) => c)).toEqual([..."0123456789"]);
    expect(kept[9][1]).toBe(20.143);
    expect(Object.is(kept[0][1], -0)).toBe(false);
  });

  it("does not repeat a digit that is among the cheapest", () => {
    const logp = GLYPH_CLASSES.map((_, i) => -i);
    expect(keptCosts(logp).map(([c]) => c)).toEqual([..."01234567", "8", "9"]);
  });
});

describe("the trained weights on glyphs of fonts the trainer never saw", () => {
  const classifier = createGlyphClassifier()!;
  const results = heldOut.map((g) => ({ c: g.c, top: classifier.top(g.glyph) }));

  it("hold glyphs of several fonts and every class", () => {
    expect(new Set(heldOut.map((g) => g.font)).size).toBeGreaterThanOrEqual(6);
    expect(new Set(heldOut.map((g) => g.c))).toEqual(new Set(GLYPH_CLASSES));
  });

  it("name at least 98 % of digits first", () => {
    const digits = results.filter((r) => /[0-9]/.test(r.c));
    const right = digits.filter((r) => r.top[0][0] === r.c).length;
    expect(right / digits.length).toBeGreaterThanOrEqual(0.98);
  });

  it("keep the right class for at least 99 % of glyphs", () => {
    const right = results.filter((r) => r.top.some(([c]) => c === r.c)).length;
    expect(right / results.length).toBeGreaterThanOrEqual(0.99);
  });
});

describe("the int8 network", () => {
  it("computes what the float network does with the same weights", async () => {
    ort.env.wasm.numThreads = 1;
    const session = await ort.InferenceSession.create(readFileSync(fixture("glyph-cnn.onnx")), { executionProviders: ["wasm"] });
    const tensors = decodeWeights(GLYPH_WEIGHTS)!;
    let worst = 0;
    for (const { glyph } of heldOut.slice(0, 200)) {
      const input = glyphInput(glyph);
      const ours = logProbabilities(tensors, input);
      const { logp } = await session.run({ input: new ort.Tensor("float32", input, [1, 1, 20, 20]) });
      const theirs = logp.data as Float32Array;
      for (let i = 0; i < ours.length; i++) if (theirs[i] > -20) worst = Math.max(worst, Math.abs(ours[i] - theirs[i]));
    }
    await session.release();
    expect(worst).toBeLessThan(1e-3);
  });
});
