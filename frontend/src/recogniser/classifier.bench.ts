// @vitest-environment node
import { readFileSync } from "node:fs";
import * as ort from "onnxruntime-web";
import { bench, describe } from "vitest";
import { decodeWeights, glyphInput, logProbabilities } from "./classifier";
import { GLYPH_WEIGHTS } from "./glyph-weights";
import { heldOutGlyphs } from "./heldOut";

// 200 held-out glyphs, their inputs made once: both sides run only the network.
const inputs = heldOutGlyphs()
  .slice(0, 200)
  .map(({ glyph }) => glyphInput(glyph));
const tensors = decodeWeights(GLYPH_WEIGHTS)!;

ort.env.wasm.numThreads = 1;
const session = await ort.InferenceSession.create(readFileSync(new URL("./fixtures/glyph-cnn.onnx", import.meta.url)), { executionProviders: ["wasm"] });

describe("200 glyphs one at a time: the int8 classifier beside ONNX Runtime's WebAssembly running the same network in float", () => {
  bench("onnxruntime-web float", async () => {
    for (const input of inputs) await session.run({ input: new ort.Tensor("float32", input, [1, 1, 20, 20]) });
  });
  bench("int8 classifier", () => {
    for (const input of inputs) logProbabilities(tensors, input);
  });
});
