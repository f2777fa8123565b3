import type { UIMessageChunk } from "ai";
import { bench, describe } from "vitest";
import type { CloudClient } from "../../cloud/client";
import type { Clock } from "../subagents/scheduler";
import { PublishedTurn } from "./turn";

// A reply of about 2 MB as a long research turn streams it over 10 s:
// reasoning, a search whose records come back, and long prose, eight times.
function chunks(): UIMessageChunk[] {
  const out: UIMessageChunk[] = [];
  const stream = (kind: "text" | "reasoning", id: string, text: string) => {
    out.push({ type: `${kind}-start`, id });
    for (let i = 0; i < text.length; i += 64) out.push({ type: `${kind}-delta`, id, delta: text.slice(i, i + 64) });
    out.push({ type: `${kind}-end`, id });
  };
  for (let step = 0; step < 8; step++) {
    out.push({ type: "start-step" });
    stream("reasoning", `r${step}`, `Weighing the claims of step ${step} against the cited art. `.repeat(280));
    out.push({ type: "tool-input-available", toolCallId: `s${step}`, toolName: "search", input: { object: "patent", query: "battery cooling channels" } });
    const records = Array.from({ length: 120 }, (_, i) => ({ id: `p${step}-${i}`, title: `Battery housing with cooling channels, variant ${i}`, abstract: "A housing for battery cells with channels that carry coolant. ".repeat(7), score: i / 120 }));
    out.push({ type: "tool-output-available", toolCallId: `s${step}`, output: { results: records, total: 120 } });
    stream("text", `t${step}`, `The closest art for step ${step} discloses cooling channels between cells. `.repeat(2_400));
    out.push({ type: "finish-step" });
  }
  return out;
}

/** Timers run when the bench moves the time on; nothing waits in real time. */
class ManualClock implements Clock {
  t = 0;
  #next = 0;
  readonly #timers = new Map<number, { at: number; fn: () => void }>();
  now = () => this.t;
  setTimeout = (fn: () => void, ms: number) => {
    const id = ++this.#next;
    this.#timers.set(id, { at: this.t + ms, fn });
    return id;
  };
  clearTimeout = (h: unknown) => void this.#timers.delete(h as number);
  advanceTo(t: number): void {
    for (;;) {
      let due: [number, { at: number; fn: () => void }] | undefined;
      for (const entry of this.#timers) if (entry[1].at <= t && (!due || entry[1].at < due[1].at)) due = entry;
      if (!due) break;
      this.#timers.delete(due[0]);
      this.t = Math.max(this.t, due[1].at);
      due[1].fn();
    }
    this.t = t;
  }
}

// The cloud stores what it is sent and answers at once.
const cloud = {
  mutation: async (_name: string, args: Record<string, unknown> = {}) => ({ sealed: Number(args.from ?? 0) + ((args.parts as unknown[]) ?? []).length, control: "live" }),
  query: async () => null,
} as unknown as Pick<CloudClient, "mutation" | "query">;

const all = chunks();
const STREAM_MS = 10_000;
const at = (i: number) => (i * STREAM_MS) / all.length;

/**
 * The peer: the reply kept as one object that each chunk edits in place,
 * written out whole with JSON.stringify every 1,500 ms.
 */
function stringifyEvery1500(): { written: number; size: number } {
  const clock = new ManualClock();
  const parts: Record<string, unknown>[] = [];
  const open = new Map<string, Record<string, unknown>>();
  let written = 0;
  let tick = 1_500;
  all.forEach((chunk, i) => {
    clock.advanceTo(at(i));
    if (clock.t >= tick) {
      written += JSON.stringify(parts).length;
      tick += 1_500;
    }
    const c = chunk as Record<string, unknown> & { type: string };
    if (c.type === "text-start" || c.type === "reasoning-start") {
      const part = { type: c.type.slice(0, -6), text: "", state: "streaming" };
      open.set(String(c.id), part);
      parts.push(part);
    } else if (c.type === "text-delta" || c.type === "reasoning-delta") open.get(String(c.id))!.text += String(c.delta);
    else if (c.type === "text-end" || c.type === "reasoning-end") open.get(String(c.id))!.state = "done";
    else if (c.type === "start-step") parts.push({ type: "step-start" });
    else if (c.type === "tool-input-available") {
      const part = { type: `tool-${String(c.toolName)}`, toolCallId: c.toolCallId, state: "input-available", input: c.input };
      open.set(String(c.toolCallId), part);
      parts.push(part);
    } else if (c.type === "tool-output-available") Object.assign(open.get(String(c.toolCallId))!, { state: "output-available", output: c.output });
  });
  const size = JSON.stringify(parts).length;
  return { written: written + size, size };
}

const turnCount = { calls: 0 };
async function mirrorOnce(): Promise<void> {
  const clock = new ManualClock();
  const turn = new PublishedTurn(
    { turn: `t${++turnCount.calls}`, agent: "a", patience: 1_800_000 },
    { cloud, holder: "h", clock, log: () => undefined },
  );
  let checked = 0;
  for (let i = 0; i < all.length; i++) {
    clock.advanceTo(at(i));
    turn.feed(all[i]!);
    if (clock.t - checked >= 100) {
      checked = clock.t;
      await Promise.resolve();
    }
  }
  await turn.finish();
}

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)] ?? NaN;
function printRatio(): void {
  const ratio = median(times.ours) / median(times.peer);
  process.stdout.write(`\nmirroring / JSON.stringify every 1,500 ms (medians): ${ratio.toFixed(2)}x (${median(times.ours).toFixed(1)} ms / ${median(times.peer).toFixed(1)} ms)\n`);
}

const times = { peer: [] as number[], ours: [] as number[] };
const RUNS = { time: 3_000, warmupTime: 500 };

describe(`mirroring a ${(stringifyEvery1500().size / 1e6).toFixed(1)} MB reply streamed over 10 s`, () => {
  bench(
    "JSON.stringify of the reply every 1,500 ms",
    () => {
      const start = performance.now();
      stringifyEvery1500();
      times.peer.push(performance.now() - start);
    },
    RUNS,
  );
  bench(
    "mirroring: merged deltas, live copy, writes with their tails, sealing, settle",
    async () => {
      const start = performance.now();
      await mirrorOnce();
      times.ours.push(performance.now() - start);
    },
    { ...RUNS, teardown: (_task, mode) => void (mode === "run" && printRatio()) },
  );
});
