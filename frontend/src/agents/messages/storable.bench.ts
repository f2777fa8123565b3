import { bench, describe } from "vitest";
import { storablePart } from "./parts";
import { liveTail } from "./trimming";

// A reply of about 4 MB as a long research turn produces it: prose, reasoning,
// search results as records, a script's string result, a screenshot.
function reply(): Record<string, unknown>[] {
  const records = (n: number, tag: string) =>
    Array.from({ length: n }, (_, i) => ({
      id: `${tag}-${i}`,
      title: `Battery housing with cooling channels, variant ${i}`,
      abstract: "A housing for battery cells with channels that carry coolant along each cell. ".repeat(6),
      score: i / n,
      cited: [i, i + 1, i + 2],
    }));
  const parts: Record<string, unknown>[] = [{ type: "step-start" }];
  for (let step = 0; step < 8; step++) {
    parts.push({ type: "reasoning", text: `Thinking about step ${step}. `.repeat(1_500), providerMetadata: { anthropic: { signature: "sig" } } });
    parts.push({
      type: "tool-search",
      toolCallId: `s${step}`,
      state: "output-available",
      input: { object: "patent", query: "battery cooling channels" },
      output: { results: records(600, `p${step}`), total: 600 },
    });
    parts.push({ type: "text", text: `Found these for step ${step}: `.repeat(1_200) });
  }
  parts.push({
    type: "tool-execute",
    toolCallId: "e1",
    state: "output-available",
    input: { name: "Tabulate", code: "return rows.join('\\n')", params: [{ key: "rows", value: "row;".repeat(2_000) }] },
    output: { ok: true, text: true, result: "cell;".repeat(120_000), stats: { calls: 3 } },
  });
  parts.push({
    type: "tool-browse",
    toolCallId: "b1",
    state: "output-available",
    input: { actions: [{ action: "navigate", url: "https://example.org" }] },
    output: { kind: "tool-media", value: "Page loaded", parts: [{ mediaType: "image/png", data: "iVBOR".repeat(80_000), label: "Page" }] },
  });
  return parts;
}

/**
 * The same content under new objects down to the members of each part, which
 * is where measures are cached, so a pass over it measures everything afresh.
 */
function fresh(parts: Record<string, unknown>[]): Record<string, unknown>[] {
  const copy = (v: unknown): unknown =>
    Array.isArray(v) ? [...v] : typeof v === "object" && v !== null ? { ...(v as object) } : v;
  return parts.map((p) => Object.fromEntries(Object.entries(p).map(([k, v]) => [k, copy(v)])));
}

const base = reply();

const store = (parts: Record<string, unknown>[]) => {
  parts.map((p) => storablePart(p));
  liveTail(parts);
};

const RUNS = { time: 2_000, warmupTime: 500 };

describe(`4 MB reply (${(JSON.stringify(base).length / 1e6).toFixed(1)} MB of JSON), storable with its live tail`, () => {
  bench("JSON.stringify", () => {
    JSON.stringify(fresh(base));
  }, RUNS);
  bench("storable parts and live tail, unmeasured objects", () => {
    store(fresh(base));
  }, RUNS);
});

describe("second pass over unchanged parts", () => {
  bench("first pass, unmeasured objects", () => {
    store(fresh(base));
  }, RUNS);
  const again = fresh(base);
  store(again);
  bench("second pass, cached sizes", () => {
    store(again);
  }, RUNS);
});
