// @vitest-environment node
import { describe, expect, it } from "vitest";
import { portWorker } from "../test/workerPorts";
import type { WorkerScope } from "../graph/workerScope";
import { FigureReaderPool, READER_CRASHED, readerCount, type ReaderWorkerLike } from "./figureReader";
import type { FigureRequest, Reading } from "./ppocr";

type Answer = { ok: true; readings: Reading[] } | { ok: false; error: string; broken: boolean };

/** A stand-in reader whose requests wait until the test answers them, and which can crash. */
class FakeReader {
  requests: FigureRequest[] = [];
  #scope!: WorkerScope;
  #listeners: ((event: Event) => void)[] = [];
  terminated = false;
  readonly worker: ReaderWorkerLike;
  #arrived: (() => void)[] = [];

  constructor() {
    const port = portWorker((scope) => {
      this.#scope = scope;
      scope.addEventListener("message", (event) => {
        this.requests.push(event.data as FigureRequest);
        this.#arrived.splice(0).forEach((wake) => wake());
      });
    });
    this.worker = {
      postMessage: (message) => port.postMessage(message),
      addEventListener: (type, listener) => (type === "message" ? port.addEventListener("message", listener) : this.#listeners.push(listener)),
      terminate: () => {
        this.terminated = true;
        port.terminate();
      },
    };
  }

  /** Resolves once `count` requests have reached the worker. */
  async received(count: number): Promise<void> {
    while (this.requests.length < count) await new Promise<void>((wake) => this.#arrived.push(wake));
  }

  answer(index: number, answer: Answer): void {
    this.#scope.postMessage({ id: this.requests[index].id, ...answer });
  }

  read(index: number, text: string): void {
    this.answer(index, { ok: true, readings: [{ text, score: 0.9 }] });
  }

  crash(): void {
    this.#listeners.forEach((listener) => listener(new Event("error")));
  }
}

function pool(cores?: number) {
  const readers: FakeReader[] = [];
  const spawn = () => {
    const reader = new FakeReader();
    readers.push(reader);
    return reader.worker;
  };
  return { readers, pool: new FigureReaderPool(spawn, cores) };
}

const box = (n: number): [number, number, number, number] => [n, 0, n + 10, 10];

describe("FigureReaderPool", () => {
  it.each([
    [undefined, 1],
    [1, 1],
    [3, 1],
    [4, 2],
    [16, 2],
  ])("runs readers for %s cores: %i", (cores, want) => {
    expect(readerCount(cores)).toBe(want);
  });

  it("starts its readers on first use and gives each request to the one with the fewest pending", async () => {
    const { pool: p, readers } = pool(8);
    expect(readers).toHaveLength(0);
    const first = p.read("a.tif", 0, [box(1)]);
    const second = p.read("b.tif", 0, [box(2)]);
    await readers[0].received(1);
    await readers[1].received(1);
    readers[0].read(0, "12");
    expect(await first).toEqual([{ text: "12", score: 0.9 }]);
    // The first reader is free again, the second still busy.
    const third = p.read("c.tif", 90, [box(3)]);
    await readers[0].received(2);
    expect(readers[0].requests[1]).toEqual({ id: expect.any(Number), kind: "figure", url: "c.tif", rotation: 90, boxes: [box(3)] });
    readers[0].read(1, "14a");
    readers[1].read(0, "3");
    expect([await second, await third]).toEqual([[{ text: "3", score: 0.9 }], [{ text: "14a", score: 0.9 }]]);
    expect(readers).toHaveLength(2);
  });

  it("fails only the crashed reader's requests and starts a fresh reader for the next", async () => {
    const { pool: p, readers } = pool(4);
    const first = p.read("a.tif", 0, [box(1)]);
    const kept = p.read("b.tif", 0, [box(2)]);
    // Both readers carry one request now; a tie goes to the first.
    const lost = [first, p.read("c.tif", 0, [box(3)])];
    await readers[0].received(2);
    await readers[1].received(1);
    readers[0].crash();
    await Promise.all(lost.map((read) => expect(read).rejects.toThrow(READER_CRASHED)));
    expect(readers[0].terminated).toBe(true);
    readers[1].read(0, "7");
    expect(await kept).toEqual([{ text: "7", score: 0.9 }]);
    expect(p.broken).toBe(false);
    const again = p.read("a.tif", 0, [box(1)]);
    await readers[2].received(1);
    readers[2].read(0, "12");
    expect(await again).toEqual([{ text: "12", score: 0.9 }]);
  });

  it("rejects a request the reader could not read and asks again next time", async () => {
    const { pool: p, readers } = pool(1);
    const failed = p.read("a.tif", 0, [box(1)]);
    await readers[0].received(1);
    readers[0].answer(0, { ok: false, error: "a.tif: 404", broken: false });
    await expect(failed).rejects.toThrow("a.tif: 404");
    const retried = p.read("a.tif", 0, [box(1)]);
    await readers[0].received(2);
    readers[0].read(1, "5");
    expect(await retried).toEqual([{ text: "5", score: 0.9 }]);
  });

  it("answers null for good once a reader reports itself broken", async () => {
    const { pool: p, readers } = pool(8);
    const broken = p.read("a.tif", 0, [box(1)]);
    const other = p.read("b.tif", 0, [box(2)]);
    await readers[0].received(1);
    await readers[1].received(1);
    readers[0].answer(0, { ok: false, error: "the PP-OCR models could not be loaded", broken: true });
    expect(await broken).toBeNull();
    expect(await other).toBeNull();
    expect(readers.every((r) => r.terminated)).toBe(true);
    expect(await p.read("c.tif", 0, [box(3)])).toBeNull();
    expect(readers).toHaveLength(2);
  });

  it("remembers the 64 most recent figure, rotation and boxes", async () => {
    const { pool: p, readers } = pool(1);
    const reader = () => readers[0];
    let sent = 0;
    const readFresh = async (url: string, rotation: number, boxes = [box(1)]) => {
      const read = p.read(url, rotation, boxes);
      await reader().received(++sent);
      reader().read(sent - 1, url);
      return read;
    };
    await readFresh("a.tif", 0);
    // Another rotation or other boxes are other questions.
    await readFresh("a.tif", 90);
    await readFresh("a.tif", 0, [box(2)]);
    expect(await p.read("a.tif", 0, [box(1)])).toEqual([{ text: "a.tif", score: 0.9 }]);
    expect(reader().requests).toHaveLength(3);
    // "a.tif" at 0 was just asked for, so the 62 new ones push out the other two first.
    for (let i = 0; i < 62; i++) await readFresh(`f${i}.tif`, 0);
    await p.read("a.tif", 0, [box(1)]);
    expect(reader().requests).toHaveLength(65);
    await readFresh("a.tif", 90);
    expect(reader().requests).toHaveLength(66);
  });
});
