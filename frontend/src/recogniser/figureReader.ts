// The pool of PP-OCR reader workers that every figure view shares. The model is large and slow to start, so
// there are at most two workers, each keeping its model for the page's life.
import type { FigureAnswer, LabelBox, Reading } from "./ppocr";

export const READER_CRASHED = "the PP-OCR reader crashed";
const CACHE_SIZE = 64;

/** What the pool needs of a worker: a real module worker, or a port in tests. */
export interface ReaderWorkerLike {
  postMessage(message: unknown): void;
  addEventListener(type: "message" | "error" | "messageerror", listener: (event: MessageEvent | Event) => void): void;
  terminate(): void;
}

/** Two cores are left to the page and the decoder workers; a platform that does not say counts as two. */
export function readerCount(cores: number | undefined): number {
  return Math.max(1, Math.min(2, (cores || 2) - 2));
}

interface Pending {
  resolve(readings: Reading[] | null): void;
  reject(error: Error): void;
}

interface Slot {
  worker: ReaderWorkerLike;
  pending: Map<number, Pending>;
}

export class FigureReaderPool {
  #slots: (Slot | null)[] = [];
  #nextId = 1;
  #broken = false;
  #cache = new Map<string, Promise<Reading[] | null>>();

  constructor(
    private readonly spawn: () => ReaderWorkerLike,
    private readonly cores: number | undefined = globalThis.navigator?.hardwareConcurrency,
  ) {}

  get broken(): boolean {
    return this.#broken;
  }

  /** One reading per box, in order; null once the reader has been found unusable. */
  read(url: string, rotation: number, boxes: readonly LabelBox[]): Promise<Reading[] | null> {
    if (this.#broken) return Promise.resolve(null);
    const key = JSON.stringify([url, rotation, boxes]);
    const known = this.#cache.get(key);
    if (known) {
      // Most recent last, so the oldest is the first to go.
      this.#cache.delete(key);
      this.#cache.set(key, known);
      return known;
    }
    const reading = this.#send(url, rotation, boxes);
    this.#cache.set(key, reading);
    if (this.#cache.size > CACHE_SIZE) this.#cache.delete(this.#cache.keys().next().value!);
    // A failed read is not remembered: the next ask tries again.
    reading.then(
      (readings) => readings === null && this.#cache.delete(key),
      () => this.#cache.delete(key),
    );
    return reading;
  }

  /** Ends every worker; pending reads answer null. */
  dispose(): void {
    this.#disable();
  }

  #send(url: string, rotation: number, boxes: readonly LabelBox[]): Promise<Reading[] | null> {
    const slot = this.#leastBusy();
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      slot.pending.set(id, { resolve, reject });
      slot.worker.postMessage({ id, kind: "figure", url, rotation, boxes: boxes.map((b) => [...b]) });
    });
  }

  #leastBusy(): Slot {
    if (this.#slots.length === 0) this.#slots = Array.from({ length: readerCount(this.cores) }, () => null);
    let best = -1;
    for (let i = 0; i < this.#slots.length; i++) {
      const load = this.#slots[i]?.pending.size ?? 0;
      if (best < 0 || load < (this.#slots[best]?.pending.size ?? 0)) best = i;
    }
    return (this.#slots[best] ??= this.#start(best));
  }

  #start(index: number): Slot {
    const slot: Slot = { worker: this.spawn(), pending: new Map() };
    slot.worker.addEventListener("message", (event) => this.#answer(slot, (event as MessageEvent).data as FigureAnswer));
    const crashed = () => this.#crash(index, slot);
    slot.worker.addEventListener("error", crashed);
    slot.worker.addEventListener("messageerror", crashed);
    return slot;
  }

  #answer(slot: Slot, answer: FigureAnswer): void {
    const pending = slot.pending.get(answer?.id);
    if (!pending) return;
    slot.pending.delete(answer.id);
    if (answer.ok) return pending.resolve(answer.readings);
    if (answer.broken) {
      pending.resolve(null);
      return this.#disable();
    }
    pending.reject(new Error(answer.error));
  }

  // A crashed worker takes only its own requests with it; the next request starts a fresh one. The input that
  // brought it down is not sent again.
  #crash(index: number, slot: Slot): void {
    if (this.#slots[index] !== slot) return;
    this.#slots[index] = null;
    slot.worker.terminate();
    for (const pending of slot.pending.values()) pending.reject(new Error(READER_CRASHED));
    slot.pending.clear();
  }

  #disable(): void {
    this.#broken = true;
    for (const slot of this.#slots) {
      if (!slot) continue;
      slot.worker.terminate();
      for (const pending of slot.pending.values()) pending.resolve(null);
    }
    this.#slots = [];
    this.#cache.clear();
  }
}

let shared: FigureReaderPool | null = null;

/** The page's one pool, whose workers start on the first read. */
export function figureReader(): FigureReaderPool {
  shared ??= new FigureReaderPool(() => new Worker(new URL("./ppocr.worker.ts", import.meta.url), { type: "module", name: "ppocr.worker" }));
  return shared;
}
