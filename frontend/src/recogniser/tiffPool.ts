// The TIFF decoder pool shared by every view: a few workers, first come first served, with urgent requests
// (the figure on screen) going to the front of the queue.
import { answerTiff, platformDecodeDeps, type TiffAnswer, type TiffRequest } from "./tiffDecode";

export const REQUEST_TIMEOUT_MS = 30_000;
export const TIMED_OUT = "TIFF decode timed out";
export const CRASHED = "TIFF decoder crashed";

export interface DecoderWorkerLike {
  postMessage(message: unknown): void;
  addEventListener(type: "message" | "error" | "messageerror", listener: (event: MessageEvent | Event) => void): void;
  terminate(): void;
}

export function decoderCount(cores: number | undefined): number {
  return Math.max(1, Math.min((cores || 4) - 1, 4));
}

export type DecodeAsk = Omit<TiffRequest, "id"> & { priority?: "high" | "normal" };
/** What a request answers: the pool's own failures and the decoder's are both `ok: false`. */
export type DecodeResult = Exclude<TiffAnswer, { ok: false }> | { id: number; ok: false; error: string };

interface Job {
  request: TiffRequest;
  resolve(answer: DecodeResult): void;
}

interface Slot {
  worker: DecoderWorkerLike;
  job: Job | null;
  timer: ReturnType<typeof setTimeout> | null;
}

export interface TiffPoolOptions {
  spawn(): DecoderWorkerLike;
  cores?: number;
  /** Decoding on the page once the workers are gone. */
  onPage?(request: TiffRequest): Promise<TiffAnswer>;
  timeoutMs?: number;
}

export class TiffDecoderPool {
  #slots: Slot[] = [];
  #queue: Job[] = [];
  #started = false;
  #broken = false;
  #nextId = 1;
  #pageChain: Promise<unknown> = Promise.resolve();

  constructor(readonly options: TiffPoolOptions) {}

  get broken(): boolean {
    return this.#broken;
  }

  get workers(): number {
    return this.#slots.length;
  }

  decode({ priority, ...ask }: DecodeAsk): Promise<DecodeResult> {
    const request: TiffRequest = { id: this.#nextId++, ...ask };
    return new Promise((resolve) => {
      const job: Job = { request, resolve };
      if (this.#broken) return this.#onPage(job);
      if (priority === "high") this.#queue.unshift(job);
      else this.#queue.push(job);
      this.#start();
      this.#pump();
    });
  }

  dispose(): void {
    for (const slot of this.#slots) this.#stop(slot);
    this.#slots = [];
  }

  #start() {
    if (this.#started) return;
    this.#started = true;
    const count = decoderCount(this.options.cores);
    for (let i = 0; i < count && !this.#broken; i++) this.#spawn();
  }

  #spawn(): Slot | null {
    let worker: DecoderWorkerLike;
    try {
      worker = this.options.spawn();
    } catch {
      this.#crash(null);
      return null;
    }
    const slot: Slot = { worker, job: null, timer: null };
    worker.addEventListener("message", (event) => this.#receive(slot, (event as MessageEvent).data));
    worker.addEventListener("error", () => this.#crash(slot));
    worker.addEventListener("messageerror", () => this.#crash(slot));
    this.#slots.push(slot);
    return slot;
  }

  #pump() {
    for (const slot of this.#slots) {
      if (this.#broken || this.#queue.length === 0) break;
      if (slot.job) continue;
      const job = this.#queue.shift()!;
      slot.job = job;
      slot.timer = setTimeout(() => this.#timeOut(slot), this.options.timeoutMs ?? REQUEST_TIMEOUT_MS);
      slot.worker.postMessage(job.request);
    }
  }

  #receive(slot: Slot, data: unknown) {
    const job = slot.job;
    const answer = data as TiffAnswer | null;
    if (!job || !answer || typeof answer !== "object" || answer.id !== job.request.id) return;
    this.#finish(slot);
    job.resolve(answer);
    if (this.#broken) this.#retire(slot);
    else this.#pump();
  }

  #finish(slot: Slot) {
    if (slot.timer) clearTimeout(slot.timer);
    slot.timer = null;
    slot.job = null;
  }

  #timeOut(slot: Slot) {
    const job = slot.job;
    this.#finish(slot);
    this.#retire(slot);
    job?.resolve({ id: job.request.id, ok: false, error: TIMED_OUT });
    if (!this.#broken) this.#spawn();
    this.#pump();
  }

  /**
   * A crashed worker breaks the pool: what waits is decoded on the page. The request it was running fails
   * instead of being run again, since the same input on the page could bring the whole window down.
   */
  #crash(slot: Slot | null) {
    this.#broken = true;
    if (slot) {
      const job = slot.job;
      this.#finish(slot);
      this.#retire(slot);
      job?.resolve({ id: job.request.id, ok: false, error: CRASHED });
    }
    // Idle workers go now; busy ones finish what they run.
    for (const other of [...this.#slots]) if (!other.job) this.#retire(other);
    const queued = this.#queue.splice(0);
    for (const job of queued) this.#onPage(job);
  }

  #retire(slot: Slot) {
    this.#stop(slot);
    this.#slots = this.#slots.filter((s) => s !== slot);
  }

  #stop(slot: Slot) {
    if (slot.timer) clearTimeout(slot.timer);
    try {
      slot.worker.terminate();
    } catch {
      // Already gone.
    }
  }

  #onPage(job: Job) {
    const decode = this.options.onPage ?? ((request: TiffRequest) => answerTiff(request, platformDecodeDeps));
    // One at a time, so the page keeps answering between drawings.
    this.#pageChain = this.#pageChain.then(() =>
      decode(job.request).then(job.resolve, (error: unknown) => job.resolve({ id: job.request.id, ok: false, error: String(error) })),
    );
  }
}

let shared: TiffDecoderPool | null = null;

/** The page's one decoder pool; its workers start with the first request. */
export function tiffDecoderPool(): TiffDecoderPool {
  shared ??= new TiffDecoderPool({
    spawn: () => new Worker(new URL("./tiff-decoder.worker.ts", import.meta.url), { type: "module", name: "tiff-decoder.worker" }),
    cores: typeof navigator !== "undefined" ? navigator.hardwareConcurrency : undefined,
  });
  return shared;
}
