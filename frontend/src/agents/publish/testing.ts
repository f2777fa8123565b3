// A cloud for publishing tests: FakeCloud answering the turn functions as
// the backend does (parts stored by position, amendments by call id), with
// failures and control answers queued per function.
import type { UIMessageChunk } from "ai";
import { FakeCloud, type RecordedCall } from "../../cloud/fake";
import { isPlainObject } from "../messages/text";
import { TURN_FUNCTIONS } from "./texts";
import type { ControlAnswer } from "./turn";

export const clock = {
  now: () => Date.now(),
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface TurnsCloud {
  cloud: FakeCloud;
  /** The parts the cloud stored for good, per turn. */
  stored: Map<string, unknown[]>;
  /** Calls of one function, with the fake clock's time of each. */
  calls(name: string): (RecordedCall & { at: number })[];
  /** The next calls of `name` fail with these errors, in order. */
  fail(name: string, ...errors: unknown[]): void;
  /** The next answers of `name` carry these fields, in order. */
  answer(name: string, ...answers: ControlAnswer[]): void;
}

export function turnsCloud(cloud = new FakeCloud()): TurnsCloud {
  const stored = new Map<string, unknown[]>();
  const failures = new Map<string, unknown[]>();
  const answers = new Map<string, ControlAnswer[]>();
  const times = new WeakMap<object, number>();
  const push = cloud.calls.push.bind(cloud.calls);
  cloud.calls.push = (...items: RecordedCall[]) => {
    for (const item of items) times.set(item, Date.now());
    return push(...items);
  };
  const next = (name: string): ControlAnswer => {
    const failure = failures.get(name)?.shift();
    if (failure !== undefined) throw failure;
    return answers.get(name)?.shift() ?? {};
  };
  cloud.on(TURN_FUNCTIONS.stream, (args: Record<string, unknown>) => {
    const extra = next(TURN_FUNCTIONS.stream);
    const turn = String(args.turn);
    const list = stored.get(turn) ?? [];
    list.length = Math.min(list.length, Number(args.from));
    list.push(...(args.parts as unknown[]));
    for (const amended of (args.amend as unknown[] | undefined) ?? []) {
      const at = list.findIndex((p) => isPlainObject(p) && isPlainObject(amended) && p.toolCallId === amended.toolCallId);
      if (at >= 0) list[at] = amended;
    }
    stored.set(turn, list);
    return { sealed: list.length, control: "live", ...extra };
  });
  cloud.on(TURN_FUNCTIONS.beat, () => ({ control: "live", ...next(TURN_FUNCTIONS.beat) }));
  cloud.on(TURN_FUNCTIONS.settle, () => (next(TURN_FUNCTIONS.settle), null));
  cloud.on(TURN_FUNCTIONS.answer, () => (next(TURN_FUNCTIONS.answer), null));
  return {
    cloud,
    stored,
    calls: (name) => cloud.calls.filter((c) => c.name === name).map((c) => ({ ...c, at: times.get(c) ?? 0 })),
    fail: (name, ...errors) => failures.set(name, [...(failures.get(name) ?? []), ...errors]),
    answer: (name, ...list) => answers.set(name, [...(answers.get(name) ?? []), ...list]),
  };
}

/** The chunks of one text part streamed in `pieces` deltas. */
export function textChunks(id: string, text: string, pieces: number): UIMessageChunk[] {
  const size = Math.ceil(text.length / pieces);
  const chunks: UIMessageChunk[] = [{ type: "text-start", id }];
  for (let i = 0; i < text.length; i += size) chunks.push({ type: "text-delta", id, delta: text.slice(i, i + size) });
  chunks.push({ type: "text-end", id });
  return chunks;
}
