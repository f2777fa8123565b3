// @vitest-environment node
import { createCanvas, loadImage, type Canvas } from "@napi-rs/canvas";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { forgetOcrProbe, probeOcr, recognizeCanvas, spansOfLines, type CanvasKit, type DrawCanvas } from "./ocr";
import { keepOwnedSpans, ocrStripHeight, stripPlan } from "./ocrPlan";

beforeEach(() => forgetOcrProbe());

describe("the engine probe", () => {
  it.each([
    { answer: () => ({ engine: "windows-ocr", languages: ["en-US", 7, "de-DE"], maxDimension: 10_000 }), engine: { engine: "windows-ocr", languages: ["en-US", "de-DE"], maxDimension: 10_000 } },
    { answer: () => ({ engine: "none", languages: [], maxDimension: null }), engine: { engine: "none", languages: [] } },
    { answer: () => Promise.reject(new Error("no such command")), engine: { engine: "none", languages: [] } },
    { answer: () => null, engine: { engine: "none", languages: [] } },
  ])("reads $engine.engine, and is asked once per run", async ({ answer, engine }) => {
    const call = vi.fn(async (_command: string, _args: unknown) => (await answer()) as never);
    expect(await probeOcr(call)).toEqual(engine);
    expect(await probeOcr(call)).toEqual(engine);
    expect(call).toHaveBeenCalledTimes(1);
    expect(call).toHaveBeenCalledWith("local_ocr_probe", {});
  });
});

describe("recognised lines as spans", () => {
  it("gives each word a span moved down by the strip's top, and a line without words the box of its quad", () => {
    const lines = [
      { text: "Claim 1", confidence: 0.8, quad: [10, 20, 90, 20, 90, 40, 10, 40], words: [{ text: "Claim", x: 10, y: 20, w: 50, h: 20 }, { text: "1", x: 70, y: 20, w: 20, h: 20 }] },
      // A slanted line: its box bounds all four corners.
      { text: "A device", confidence: 0.6, quad: [12, 60, 80, 52, 82, 70, 14, 78], words: [] },
      { text: "  ", quad: [0, 0, 1, 0, 1, 1, 0, 1], words: [] },
    ];
    expect(spansOfLines(lines, 1000)).toEqual([
      { text: "Claim", x: 10, y: 1020, width: 50, height: 20, fontHeight: 20, angle: 0, kind: "word" },
      { text: "1", x: 70, y: 1020, width: 20, height: 20, fontHeight: 20, angle: 0, kind: "word", eol: true },
      { text: "A device", x: 12, y: 1052, width: 70, height: 26, fontHeight: 26, angle: 0, kind: "line", eol: true, confidence: 0.6 },
    ]);
    expect(spansOfLines(undefined)).toEqual([]);
  });
});

describe("reading a tall image", () => {
  it("sends three white-ground PNG strips of a 10,000 pixel image and counts a line in an overlap once", async () => {
    // Transparent, with one black bar: a strip must show the bar on white.
    const source = createCanvas(600, 10_000);
    const context = source.getContext("2d");
    context.fillStyle = "#000000";
    context.fillRect(0, 3900, 600, 50);
    const kit: CanvasKit = { create: (w, h) => createCanvas(w, h) as unknown as DrawCanvas, png: async (c) => new Uint8Array(await (c as unknown as Canvas).encode("png")) };
    const requests: { imageBase64: string; languages: string[]; width: number; height: number }[] = [];
    const call = vi.fn(async (_command: string, args: unknown) => {
      requests.push(args as (typeof requests)[number]);
      // Both strips around the bar read it, each in its own pixels.
      const top = [0, 3840, 7680][requests.length - 1];
      const lines = top < 3950 && top + 4096 > 3900 ? [{ text: "bar", quad: [0, 3900 - top, 600, 3900 - top, 600, 3950 - top, 0, 3950 - top], words: [] }] : [];
      return { engine: "windows-ocr", lines } as never;
    });
    const spans = await recognizeCanvas(source as unknown as DrawCanvas, {
      engine: { engine: "windows-ocr", languages: ["en-US"] },
      languages: ["en-US", "de-DE"],
      planner: { ocrStripHeight, stripPlan, keepOwnedSpans },
      canvas: kit,
      call,
    });
    expect(requests.map((r) => [r.width, r.height, r.languages])).toEqual([
      [600, 4096, ["en-US", "de-DE"]],
      [600, 4096, ["en-US", "de-DE"]],
      [600, 2320, ["en-US", "de-DE"]],
    ]);
    expect(call.mock.calls.every(([command]) => command === "local_ocr_image")).toBe(true);
    expect(spans.map((s) => [s.text, s.y, s.height])).toEqual([["bar", 3900, 50]]);

    const second = await loadImage(Buffer.from(requests[1].imageBase64, "base64"));
    const drawn = createCanvas(second.width, second.height);
    drawn.getContext("2d").drawImage(second, 0, 0);
    const pixel = (y: number) => [...drawn.getContext("2d").getImageData(300, y, 1, 1).data];
    expect(pixel(3900 - 3840 + 10)).toEqual([0, 0, 0, 255]);
    expect(pixel(2000)).toEqual([255, 255, 255, 255]);
  });
});
