import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { portWorker } from "../test/workerPorts";
import { fixtureBytes } from "./testing";
import { NO_BLOB, NO_CONTEXT, NO_IMAGE, type CanvasLike, type DecodeDeps, type TiffAnswer, type TiffRequest } from "./tiffDecode";
import { serveTiffDecoder } from "./tiffDecoderWorker";
import { CRASHED, decoderCount, REQUEST_TIMEOUT_MS, TiffDecoderPool, TIMED_OUT, type DecoderWorkerLike } from "./tiffPool";

/** A canvas that keeps what was drawn and makes a blob of it, or fails as told. */
function fakeCanvas(fail?: "context" | "blob"): DecodeDeps["canvas"] & { drawn: ImageData[] } {
  const drawn: ImageData[] = [];
  const make = (width: number, height: number): CanvasLike => ({
    getContext: () =>
      fail === "context"
        ? null
        : {
            createImageData: (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }) as ImageData,
            putImageData: (image: ImageData) => drawn.push(image),
          },
    convertToBlob: async () => {
      if (fail === "blob") throw new Error("no");
      return new Blob([`png ${width}x${height}`], { type: "image/png" });
    },
  });
  return Object.assign(make, { drawn });
}

const fixtureDeps = (canvas = fakeCanvas()): DecodeDeps => ({ fetchBytes: async (url) => fixtureBytes(url), canvas });

describe("the decoder worker", () => {
  const ask = (request: TiffRequest, deps = fixtureDeps()) =>
    new Promise<TiffAnswer>((resolve) => {
      const worker = portWorker((scope) => serveTiffDecoder(scope, deps));
      worker.addEventListener("message", (event) => {
        worker.terminate();
        resolve((event as MessageEvent).data);
      });
      worker.postMessage(request);
    });

  it("answers a drawing as a PNG, with its orientation when asked", async () => {
    const canvas = fakeCanvas();
    const plain = await ask({ id: 1, url: "sideways.tif" }, fixtureDeps(canvas));
    expect(plain).toMatchObject({ id: 1, ok: true });
    expect("orientation" in plain).toBe(false);
    expect(plain).toHaveProperty("png");
    const [drawn] = canvas.drawn;
    expect([drawn.width, drawn.height]).toEqual([709, 1299]);
    // Ink is drawn black on white.
    const pixels = drawn.data;
    expect(new Set(pixels)).toEqual(new Set([0, 255]));

    const analysed = await ask({ id: 2, url: "sideways.tif", analyze: true });
    expect(analysed).toMatchObject({ id: 2, ok: true, orientation: { orientation: "sideways", rotation: 90 } });
  });

  it("answers the labels when given a rotation", async () => {
    const answer = await ask({ id: 3, url: "sideways.tif", rotation: 90 });
    expect(answer).toMatchObject({ id: 3, ok: true });
    expect((answer as { tokens: unknown[] }).tokens.length).toBeGreaterThan(8);
  });

  it.each([
    ["a file that is no TIFF", { fetchBytes: async () => new TextEncoder().encode("not a tiff").buffer as ArrayBuffer, canvas: fakeCanvas() }, NO_IMAGE],
    ["no 2D context", fixtureDeps(fakeCanvas("context")), NO_CONTEXT],
    ["no blob", fixtureDeps(fakeCanvas("blob")), NO_BLOB],
  ])("fails for %s", async (_, deps, error) => {
    expect(await ask({ id: 4, url: "upright.tif" }, deps)).toEqual({ id: 4, ok: false, error });
  });
});

/** A worker that records what it is asked and answers only when the test says so. */
class FakeWorker implements DecoderWorkerLike {
  posted: TiffRequest[] = [];
  terminated = false;
  #listeners = new Map<string, ((event: MessageEvent | Event) => void)[]>();
  postMessage(message: unknown) {
    this.posted.push(message as TiffRequest);
  }
  addEventListener(type: string, listener: (event: MessageEvent | Event) => void) {
    this.#listeners.set(type, [...(this.#listeners.get(type) ?? []), listener]);
  }
  terminate() {
    this.terminated = true;
  }
  answer(extra: Record<string, unknown> = {}) {
    const request = this.posted[this.posted.length - 1];
    for (const l of this.#listeners.get("message") ?? []) l({ data: { id: request.id, ok: true, tokens: [], url: request.url, ...extra } } as MessageEvent);
  }
  crash() {
    for (const l of this.#listeners.get("error") ?? []) l(new Event("error"));
  }
}

describe("the decoder pool", () => {
  let workers: FakeWorker[];
  let onPage: ReturnType<typeof vi.fn>;
  const pool = (cores: number) =>
    new TiffDecoderPool({
      cores,
      spawn: () => {
        const worker = new FakeWorker();
        workers.push(worker);
        return worker;
      },
      onPage: onPage as unknown as (request: TiffRequest) => Promise<TiffAnswer>,
    });
  const urls = (w: FakeWorker) => w.posted.map((r) => r.url);

  beforeEach(() => {
    vi.useFakeTimers();
    workers = [];
    onPage = vi.fn(async (request: TiffRequest) => ({ id: request.id, ok: true, tokens: [], onPage: request.url }));
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    [undefined, 3],
    [0, 3],
    [1, 1],
    [2, 1],
    [3, 2],
    [5, 4],
    [16, 4],
  ])("with %s cores runs %i workers", (cores, count) => {
    expect(decoderCount(cores)).toBe(count);
  });

  it("starts its workers on first use and serves requests in order, urgent ones first", async () => {
    const decoders = pool(2);
    expect(workers).toHaveLength(0);
    const answers = ["a", "b", "c"].map((url) => decoders.decode({ url, rotation: 0 }));
    const urgent = decoders.decode({ url: "urgent", rotation: 0, priority: "high" });
    expect(workers).toHaveLength(1);
    const [worker] = workers;
    expect(urls(worker)).toEqual(["a"]);
    worker.answer();
    await expect(answers[0]).resolves.toMatchObject({ ok: true, url: "a" });
    expect(urls(worker)).toEqual(["a", "urgent"]);
    worker.answer();
    await expect(urgent).resolves.toMatchObject({ url: "urgent" });
    worker.answer();
    worker.answer();
    expect(urls(worker)).toEqual(["a", "urgent", "b", "c"]);
    await expect(Promise.all(answers)).resolves.toMatchObject([{ url: "a" }, { url: "b" }, { url: "c" }]);
  });

  it("fails a request that runs too long and carries on with a fresh worker", async () => {
    const decoders = pool(2);
    const slow = decoders.decode({ url: "slow" });
    const next = decoders.decode({ url: "next" });
    vi.advanceTimersByTime(REQUEST_TIMEOUT_MS - 1);
    expect(workers[0].terminated).toBe(false);
    vi.advanceTimersByTime(1);
    await expect(slow).resolves.toMatchObject({ ok: false, error: TIMED_OUT });
    expect(workers[0].terminated).toBe(true);
    expect(workers).toHaveLength(2);
    expect(urls(workers[1])).toEqual(["next"]);
    workers[1].answer();
    await expect(next).resolves.toMatchObject({ ok: true, url: "next" });
    expect(decoders.broken).toBe(false);
  });

  it("after a crash fails the running request, and decodes only the waiting ones on the page", async () => {
    const decoders = pool(3);
    const first = decoders.decode({ url: "first" });
    const second = decoders.decode({ url: "second" });
    const waiting = decoders.decode({ url: "waiting", analyze: true });
    expect(workers.map(urls)).toEqual([["first"], ["second"]]);
    workers[0].crash();
    await expect(first).resolves.toMatchObject({ ok: false, error: CRASHED });
    await expect(waiting).resolves.toMatchObject({ ok: true, onPage: "waiting" });
    expect(onPage.mock.calls.map(([r]) => r.url)).toEqual(["waiting"]);
    expect(decoders.broken).toBe(true);
    // The other worker finishes what it runs, then goes; later requests go to the page at once.
    workers[1].answer();
    await expect(second).resolves.toMatchObject({ ok: true, url: "second" });
    expect(workers[1].terminated).toBe(true);
    await expect(decoders.decode({ url: "later" })).resolves.toMatchObject({ onPage: "later" });
    expect(workers).toHaveLength(2);
  });
});
