import { layoutHash, layoutSteps, runSlice, type LayoutInput, type LayoutResult, type LayoutStage } from "./layout";
import { messageKind } from "./workerScope";

export const READY_TIMEOUT_MS = 10_000;
export const SILENCE_MS = 30_000;
export const STOPPED_RESPONDING = "Layout stopped responding";
export const OVER_MAIN_THREAD_CAPS = "Graph exceeds the main-thread layout caps";

/** What the pool needs of a worker; a real module worker, or a port shim in tests. */
export interface LayoutWorkerLike {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: "message" | "error", listener: (event: MessageEvent | Event) => void): void;
  terminate(): void;
}

export function workerCount(cores: number | undefined): number {
  return Math.max(1, Math.min((cores || 4) - 1, 3));
}

export interface MainThreadCaps {
  coarsePointer: boolean;
}

/** Refuses graphs too large to lay out without freezing the window. */
export function checkMainThreadCaps(input: LayoutInput, { coarsePointer }: MainThreadCaps): void {
  const [nodes, edges] = coarsePointer ? [750, 3_000] : [5_000, 20_000];
  if (input.nodeCount > nodes || input.sources.length > edges) throw new Error(OVER_MAIN_THREAD_CAPS);
}

/** Main-thread layout in slices between frames; equal inputs reuse the finished layout. */
export class MainThreadLayout {
  #finished = new Map<string, LayoutResult>();
  constructor(
    readonly caps: MainThreadCaps,
    readonly now: () => number = () => performance.now(),
  ) {}

  run(input: LayoutInput, onHeartbeat?: (stage: LayoutStage, progress: number) => void, cancelled = () => false): Promise<LayoutResult> {
    try {
      checkMainThreadCaps(input, this.caps);
    } catch (error) {
      return Promise.reject(error);
    }
    const hash = layoutHash(input);
    const known = this.#finished.get(hash);
    if (known) return Promise.resolve(known);
    const steps = layoutSteps(input);
    return new Promise((resolve, reject) => {
      const slice = () => {
        if (cancelled()) return reject(new Error("cancelled"));
        try {
          const out = runSlice(steps, this.now);
          if (out.done) {
            this.#finished.set(hash, out.result);
            return resolve(out.result);
          }
          onHeartbeat?.(out.stage, out.progress);
          setTimeout(slice, 0);
        } catch (error) {
          reject(error);
        }
      };
      slice();
    });
  }
}

interface Job {
  task: number;
  input: LayoutInput;
  resolve(result: LayoutResult): void;
  reject(error: Error): void;
  onHeartbeat?: (stage: LayoutStage, progress: number) => void;
  cancelled: boolean;
}

interface Slot {
  worker: LayoutWorkerLike;
  ready: boolean;
  job: Job | null;
  readyTimer: ReturnType<typeof setTimeout> | null;
  silence: ReturnType<typeof setTimeout> | null;
  strikes: number;
}

export interface LayoutPoolOptions {
  spawn(): LayoutWorkerLike;
  cores?: number;
  mainThread: MainThreadLayout;
  /** Told once when the view moves to main-thread layout. */
  onFallback?(reason: string): void;
}

/**
 * Layout workers for one graph view: jobs wait in two queues (the first
 * served first) for an idle, ready worker. A worker that never gets ready,
 * fails to start or reports an error moves the whole view to the main thread.
 */
export class LayoutPool {
  #slots: Slot[] = [];
  #queues: [Job[], Job[]] = [[], []];
  #nextTask = 1;
  #mainThread = false;
  #released = false;

  constructor(readonly options: LayoutPoolOptions) {
    const count = workerCount(options.cores);
    for (let i = 0; i < count && !this.#mainThread; i++) this.#start();
  }

  get onMainThread(): boolean {
    return this.#mainThread;
  }

  get workers(): number {
    return this.#slots.length;
  }

  layout(input: LayoutInput, options: { urgent?: boolean; onHeartbeat?: (stage: LayoutStage, progress: number) => void } = {}): { result: Promise<LayoutResult>; cancel(): void } {
    let job!: Job;
    const result = new Promise<LayoutResult>((resolve, reject) => {
      job = { task: this.#nextTask++, input, resolve, reject, onHeartbeat: options.onHeartbeat, cancelled: false };
    });
    const cancel = () => {
      if (job.cancelled) return;
      job.cancelled = true;
      for (const q of this.#queues) {
        const at = q.indexOf(job);
        if (at >= 0) q.splice(at, 1);
      }
      const slot = this.#slots.find((s) => s.job === job);
      if (slot) {
        slot.worker.postMessage({ kind: "cancel", task: job.task });
        this.#idle(slot);
      }
      job.reject(new Error("cancelled"));
    };
    if (this.#mainThread) this.#runMain(job);
    else {
      this.#queues[options.urgent ? 0 : 1].push(job);
      this.#pump();
    }
    return { result, cancel };
  }

  /** Hands a finished positions buffer back to a worker for reuse. */
  release(task: number, buffer: ArrayBuffer): void {
    const slot = this.#slots.find((s) => s.ready && !s.job) ?? this.#slots[0];
    slot?.worker.postMessage({ kind: "release", task, buffer }, [buffer]);
  }

  dispose(): void {
    this.#released = true;
    for (const slot of this.#slots) this.#stop(slot);
    this.#slots = [];
  }

  #start() {
    let worker: LayoutWorkerLike;
    try {
      worker = this.options.spawn();
    } catch {
      return this.#fallBack("the layout worker failed to start");
    }
    const slot: Slot = { worker, ready: false, job: null, readyTimer: null, silence: null, strikes: 0 };
    slot.readyTimer = setTimeout(() => this.#fallBack("the layout worker did not get ready"), READY_TIMEOUT_MS);
    worker.addEventListener("error", () => this.#fallBack("the layout worker failed"));
    worker.addEventListener("message", (event) => this.#receive(slot, (event as MessageEvent).data));
    this.#slots.push(slot);
  }

  #receive(slot: Slot, data: unknown) {
    const kind = messageKind(data);
    if (kind === "ready") {
      if (slot.readyTimer) clearTimeout(slot.readyTimer);
      slot.readyTimer = null;
      slot.ready = true;
      return this.#pump();
    }
    const message = data as { task?: number; stage?: LayoutStage; progress?: number; error?: string; positions?: Float32Array; groupCentres?: Float32Array };
    const job = slot.job;
    if (!job || message.task !== job.task) return;
    if (kind === "failed") return this.#fallBack(message.error ?? "layout failed");
    this.#watch(slot);
    if (kind === "heartbeat") {
      job.onHeartbeat?.(message.stage ?? "refine", message.progress ?? 0);
    } else if (kind === "done" && ArrayBuffer.isView(message.positions)) {
      this.#idle(slot);
      job.resolve({ positions: message.positions, groupCentres: message.groupCentres ?? new Float32Array() });
      this.#pump();
    }
  }

  #watch(slot: Slot) {
    if (slot.silence) clearTimeout(slot.silence);
    slot.silence = setTimeout(() => {
      slot.strikes += 1;
      if (slot.strikes < 2) return this.#watch(slot);
      const job = slot.job;
      this.#stop(slot);
      this.#slots = this.#slots.filter((s) => s !== slot);
      job?.reject(new Error(STOPPED_RESPONDING));
      if (!this.#released && !this.#mainThread) this.#start();
      this.#pump();
    }, SILENCE_MS);
  }

  #idle(slot: Slot) {
    slot.job = null;
    slot.strikes = 0;
    if (slot.silence) clearTimeout(slot.silence);
    slot.silence = null;
  }

  #stop(slot: Slot) {
    if (slot.readyTimer) clearTimeout(slot.readyTimer);
    if (slot.silence) clearTimeout(slot.silence);
    slot.worker.terminate();
  }

  #pump() {
    if (this.#mainThread) return;
    for (const slot of this.#slots) {
      if (!slot.ready || slot.job) continue;
      const job = this.#queues[0].shift() ?? this.#queues[1].shift();
      if (!job) return;
      slot.job = job;
      slot.worker.postMessage({ kind: "layout", task: job.task, numeric: job.input });
      this.#watch(slot);
    }
  }

  #fallBack(reason: string) {
    if (this.#mainThread) return;
    this.#mainThread = true;
    const running = this.#slots.map((s) => s.job).filter((j): j is Job => j !== null);
    for (const slot of this.#slots) this.#stop(slot);
    this.#slots = [];
    const waiting = [...running, ...this.#queues[0], ...this.#queues[1]];
    this.#queues = [[], []];
    this.options.onFallback?.(reason);
    for (const job of waiting) this.#runMain(job);
  }

  #runMain(job: Job) {
    this.options.mainThread.run(job.input, job.onHeartbeat, () => job.cancelled).then(job.resolve, job.reject);
  }
}
