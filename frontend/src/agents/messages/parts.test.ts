// @vitest-environment node
import { describe, expect, it } from "vitest";
import { DROPPED_PART, storablePart, TOO_LARGE_TOOL_CALL, type Part } from "./parts";
import { byteSize, textSize } from "./sizes";
import { isCapped } from "./storable";

const tool = (extra: Part): Part => ({
  type: "tool-search",
  toolCallId: "call-1",
  state: "output-available",
  input: { query: "solar" },
  ...extra,
});

const image = (data: string) => ({
  kind: "tool-media",
  value: "Screenshot of the results page",
  parts: [{ mediaType: "image/png", data, label: "Results", path: "/tmp/results.png" }],
});

describe("storablePart", () => {
  it("stores each kind of part in its bounded form", () => {
    const media = image("A".repeat(100_000));
    const bigText = "a".repeat(600_000);
    // About 640 KB of JSON, but 3.2 MB once each number counts as 9 bytes.
    const numbers = Array.from({ length: 40 }, () => new Array(8_000).fill(7));
    const longName = "n".repeat(2_000);
    const longId = "é".repeat(600);
    const cases: Array<[string, unknown, (stored: Part) => void]> = [
      [
        "tool output of 200,000 characters",
        tool({ output: "r".repeat(200_000) }),
        (s) => {
          const output = s.output as { bytes: number; preview: string };
          expect(isCapped(output)).toBe(true);
          expect(output.bytes).toBe(200_000);
          expect(JSON.stringify(output).length).toBeLessThanOrEqual(163_840);
          expect(output.preview.length).toBeGreaterThan(163_700);
          expect(s.input).toEqual({ query: "solar" });
        },
      ],
      [
        "media result with image data",
        tool({ output: media }),
        (s) =>
          expect(s.output).toEqual({
            ...media,
            parts: [{ mediaType: "image/png", label: "Results", path: "/tmp/results.png" }],
            __truncated: true,
          }),
      ],
      [
        "small media result keeps its data",
        tool({ output: image("AAAA") }),
        (s) => expect(s.output).toEqual(image("AAAA")),
      ],
      [
        "output with a member named $id",
        tool({ output: { $id: "x", rows: [1] } }),
        (s) => expect(s.output).toMatchObject({ __truncated: true, __capped: true, preview: '{"$id":"x","rows":[1]}' }),
      ],
      [
        "text of 600,000 ASCII characters",
        { type: "text", text: bigText },
        (s) => expect(s).toEqual({ type: "text", text: `${bigText.slice(0, 524_285)}...`, truncated: true }),
      ],
      [
        "long reasoning loses its provider metadata",
        { type: "reasoning", text: bigText, providerMetadata: { anthropic: { signature: "s" } } },
        (s) => expect(Object.keys(s).sort()).toEqual(["text", "truncated", "type"]),
      ],
      [
        "numbers counted at 9 bytes make a part reducible",
        { type: "data-table", id: "t", data: { rows: numbers } },
        (s) => expect(s).toMatchObject({ type: "data-table", id: "t", data: { __truncated: true } }),
      ],
      ...[["text"], null, 7, new Date(0), Object.create(null), Object.fromEntries(Array.from({ length: 1_025 }, (_, i) => [`m${i}`, i]))].map(
        (part): [string, unknown, (stored: Part) => void] => [
          `not a plain part: ${Object.prototype.toString.call(part)}`,
          part,
          (s) => expect(s).toEqual({ type: "data-dropped", data: {} }),
        ],
      ),
      [
        "file part with a media key",
        { type: "file", mediaType: "image/png", key: "m1", url: "blob:x" },
        (s) => expect(s).toEqual({ type: "file", mediaType: "image/png", key: "m1", url: "" }),
      ],
      [
        "file part with a long data URL",
        { type: "file", mediaType: "image/png", url: `data:image/png;base64,${"A".repeat(163_840)}` },
        (s) => expect(s).toEqual({ type: "file", mediaType: "image/png", url: "data:truncated", __truncatedDataUrl: true }),
      ],
      [
        "tool part still too big after reduction",
        { type: `tool-${longName}`, toolCallId: longId, state: "output-available", input: { q: 1 }, output: "ok", title: "t".repeat(900_000) },
        (s) =>
          expect(s).toEqual({
            type: `tool-${longName}`.slice(0, 1_024),
            toolCallId: "é".repeat(512),
            toolName: longName.slice(0, 1_024),
            state: "output-error",
            input: {},
            errorText: TOO_LARGE_TOOL_CALL,
          }),
      ],
      [
        "other part still too big after reduction",
        { type: "data-note", data: { a: 1 }, text: "x", note: "n".repeat(900_000) },
        (s) => expect(s).toEqual({ type: "data-note", truncated: true, text: "", data: { __truncated: true } }),
      ],
      [
        "long error text is cut in escaped bytes",
        tool({ state: "output-error", errorText: "é".repeat(500_000), callProviderMetadata: { x: 1 } }),
        (s) => {
          expect(s.errorText).toBe("é".repeat(8_192));
          expect(s.callProviderMetadata).toBeUndefined();
          expect(s.input).toMatchObject({ __truncated: true, preview: '{"query":"solar"}' });
        },
      ],
      [
        "unstorable members",
        tool({
          output: { ok: true },
          input: { $ref: "#/x" },
          callProviderMetadata: { when: new Date(0) },
          render: () => "x",
          $private: 1,
          extra: new Map(),
        }),
        (s) => {
          expect(s.output).toEqual({ ok: true });
          expect(s.input).toEqual({ __truncated: true, bytes: 14, preview: '{"$ref":"#/x"}' });
          expect(s.extra).toEqual({ __truncated: true, bytes: 2, preview: "{}" });
          expect(Object.keys(s).sort()).toEqual(["extra", "input", "output", "state", "toolCallId", "type"]);
        },
      ],
    ];
    for (const [name, part, check] of cases) {
      const stored = storablePart(part);
      try {
        check(stored);
      } catch (e) {
        throw new Error(`${name}: ${(e as Error).message}`);
      }
      // Whatever went in, what comes out is plain JSON within the part limit.
      expect(JSON.parse(JSON.stringify(stored))).toEqual(stored);
      expect(byteSize(stored), name).toBeLessThanOrEqual(786_432);
    }
  });

  it("keeps media inline for the call being prepared", () => {
    const part = tool({ output: image("A".repeat(100_000)) });
    expect(storablePart(part, { keepMedia: true })).toBe(part);
  });

  it("summarizes an output that just changed without capping it", () => {
    const stored = storablePart(tool({ output: "r".repeat(200_000) }), { outputJustChanged: true });
    expect(stored.output).toMatchObject({ __truncated: true, bytes: 200_000, preview: "r".repeat(512) });
    expect(isCapped(stored.output)).toBe(false);
  });

  it("gives a drop or a summary for input that throws, never an exception", () => {
    const getter = (name: string) =>
      Object.defineProperty({ type: "text" } as Part, name, {
        enumerable: true,
        get() {
          throw new Error("no");
        },
      });
    expect(storablePart(getter("text"))).toEqual(DROPPED_PART);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(storablePart(tool({ output: cyclic })).output).toMatchObject({ __truncated: true, __capped: true, bytes: 0, preview: "" });
    expect(storablePart(tool({ input: { n: 5n, x: NaN } })).input).toEqual({ n: "5", x: null });
  });

  it("makes an unchanged part storable once and leaves a clean one as it is", () => {
    const clean = tool({ output: { rows: [1, 2] } });
    expect(storablePart(clean)).toBe(clean);
    const big = tool({ output: "r".repeat(200_000) });
    const first = storablePart(big);
    expect(storablePart(big)).toBe(first);
    expect(storablePart(first)).toBe(first);
    expect(textSize(first)).toBeLessThan(200_000);
  });
});
