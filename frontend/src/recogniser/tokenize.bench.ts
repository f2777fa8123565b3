// @vitest-environment node
import { afterAll, bench, describe } from "vitest";
import { buildRuns } from "./bilevel";
import { createGlyphClassifier, TENSOR_SIZES } from "./classifier";
import { decodedFixture } from "./testing";
import { bilevelOf, tokenizeWith } from "./tokenize";

// An A4 sheet at 300 dpi, tiled from the drawing fixture: ten part drawings with eighty labels.
const WIDTH = 2480;
const HEIGHT = 3508;
const tile = bilevelOf(decodedFixture("upright.tif"))!;
const stride = WIDTH / 8;
const tileStride = Math.ceil(tile.width / 8);
const half = stride / 2;
const data = new Uint8Array(stride * HEIGHT);
for (let y = 0; y < HEIGHT; y++) {
  const row = tile.data.subarray((y % tile.height) * tileStride, (y % tile.height) * tileStride + half);
  data.set(row, y * stride);
  data.set(row, y * stride + half);
}

// The built-in weights when they are there, else random ones of the same sizes: the cost is the same.
let seed = 11;
const randomBlock = (size: number) => ({
  scale: 0.01,
  data: btoa(String.fromCharCode(...Array.from({ length: size }, () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 24)))),
});
const classifier = createGlyphClassifier() ?? createGlyphClassifier(TENSOR_SIZES.map(randomBlock))!;

const spent = { runs: [] as number[], tokenize: [] as number[] };
const timed = (into: number[], run: () => unknown) => () => {
  const start = performance.now();
  run();
  into.push(performance.now() - start);
};

describe("tokenizing an A4 sheet at 300 dpi beside one pass building its runs", () => {
  bench("one pass building the runs", timed(spent.runs, () => buildRuns(data, WIDTH, HEIGHT, 0)));
  bench("tokenize", timed(spent.tokenize, () => tokenizeWith(classifier, data, WIDTH, HEIGHT, 0, 0)));
});

afterAll(() => {
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[v.length >> 1];
  const runs = median(spent.runs);
  const tokenize = median(spent.tokenize);
  const labels = tokenizeWith(classifier, data, WIDTH, HEIGHT, 0, 0).length;
  console.log(`tokenize ${tokenize.toFixed(1)} ms (${labels} labels) beside runs ${runs.toFixed(1)} ms: ${(tokenize / runs).toFixed(1)}× (target: within 4×)`);
});
