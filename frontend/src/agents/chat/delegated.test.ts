// @vitest-environment node
import type { ChatTransport, UIMessage, UIMessageChunk } from "ai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { DelegatedTurns, type AcceptedTurn, type TurnContext } from "./delegated";

const RESUME =
  "Zentrova lost contact with this computer while you were working, and the connection is back. Continue the task from where you stopped. Tool calls that were running did not finish. Subagents and workflows you started may still be running, so wait on them with the wait tool before you start them again.";

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function setup(listed: string[], accept: (args: Record<string, unknown>) => unknown = (a) => ({ turn: a.turn, agent: `agent-${a.turn}` })) {
  const cloud = new FakeCloud();
  let rows = listed.map((_id) => ({ _id }));
  cloud.on("turns:getManyByDevice", () => rows);
  cloud.on("turns:accept", accept);
  const runs = new Map<string, ReturnType<typeof deferred> & { turn: AcceptedTurn; context: TurnContext }>();
  let holders = 0;
  const stopScheduler = vi.fn();
  const turns = new DelegatedTurns({
    cloud,
    device: "dev-1",
    deviceName: "Lab PC",
    newHolder: () => `holder-${holders++}`,
    log: () => {},
    stopScheduler,
    execute: (turn, context) => {
      const d = deferred();
      runs.set(turn.turn, { ...d, turn, context });
      return d.promise;
    },
  });
  const list = (ids: string[]) => {
    rows = ids.map((_id) => ({ _id }));
    cloud.changed("turns:getManyByDevice");
  };
  const calls = (name: string) => cloud.calls.filter((c) => c.name === name).map((c) => c.args);
  return { cloud, turns, runs, list, calls, stopScheduler };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("delegated turns", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("releases what an earlier holder left, then runs at most two turns at once", async () => {
    const { turns, runs, calls } = setup(["t1", "t2", "t3"]);
    await turns.start();
    await settle();
    expect(calls("turns:release")).toEqual([{ device: "dev-1", holder: "holder-0" }]);
    expect(calls("turns:accept")).toEqual([
      { turn: "t1", holder: "holder-0", device: "dev-1" },
      { turn: "t2", holder: "holder-0", device: "dev-1" },
    ]);
    expect(runs.get("t1")?.context.patience).toBe(755_000);
    runs.get("t1")!.resolve();
    await settle();
    expect(calls("turns:accept").map((a) => a.turn)).toEqual(["t1", "t2", "t3"]);
    expect(turns.running).toEqual(["t2", "t3"]);
  });

  it("retries a failed acceptance after 5, 10, 20 s … up to 300 s, and never retries a refusal", async () => {
    const times: number[] = [];
    const start = Date.now();
    const { turns, list, calls } = setup(["t1", "t2"], (a) => {
      if (a.turn === "t2") return null;
      times.push(Date.now() - start);
      throw new Error("offline");
    });
    await turns.start();
    await settle();
    await vi.advanceTimersByTimeAsync(1_300_000);
    list(["t1", "t2"]);
    await settle();
    expect(times.slice(0, 10)).toEqual([0, 5_000, 15_000, 35_000, 75_000, 155_000, 315_000, 615_000, 915_000, 1_215_000]);
    expect(calls("turns:accept").filter((a) => a.turn === "t2")).toHaveLength(1);
  });

  it.each([
    { what: "a fresh turn", turn: {}, body: undefined, notice: undefined },
    { what: "a resumed turn", turn: { resumes: true }, body: RESUME, notice: undefined },
    {
      what: "a resumed turn the user answered meanwhile, with parts in the cloud",
      turn: { resumes: true, answers: ["Use EP 1", "Skip B"], start: 4 },
      body: `${RESUME}\n\nWhile contact was lost, the user answered your question:\n- Use EP 1\n- Skip B`,
      notice: "Continued after Lab PC reconnected.",
    },
  ])("continues $what", async ({ turn, body, notice }) => {
    const { turns, runs } = setup(["t1"], (a) => ({ turn: a.turn, agent: "a1", ...turn }));
    await turns.start();
    await settle();
    const sent: unknown[] = [];
    const inner: ChatTransport<UIMessage> = {
      sendMessages: async (options) => {
        sent.push((options.body as { resume?: unknown } | undefined)?.resume);
        return new ReadableStream<UIMessageChunk>({
          start(c) {
            c.enqueue({ type: "start" });
            c.enqueue({ type: "finish" });
            c.close();
          },
        });
      },
      reconnectToStream: async () => null,
    };
    const stream = await runs.get("t1")!.context.adapt(inner).sendMessages({ chatId: "a1", messages: [], abortSignal: undefined, trigger: "submit-message", messageId: undefined });
    const chunks: unknown[] = [];
    for await (const c of stream as unknown as AsyncIterable<UIMessageChunk>) chunks.push(c);
    expect(sent).toEqual([body]);
    expect(chunks).toEqual(notice ? [{ type: "start" }, { type: "data-notice", data: { text: notice } }, { type: "finish" }] : [{ type: "start" }, { type: "finish" }]);
  });

  it('settles a turn that fails after acceptance as "failed"', async () => {
    const { turns, runs, calls } = setup(["t1", "t2"]);
    await turns.start();
    await settle();
    runs.get("t1")!.reject(new Error("Model refused the key"));
    runs.get("t2")!.reject(new Error(""));
    await settle();
    expect(calls("turns:settle")).toEqual([
      { turn: "t1", holder: "holder-0", outcome: "failed", error: "Model refused the key" },
      { turn: "t2", holder: "holder-0", outcome: "failed", error: "The run stopped unexpectedly." },
    ]);
  });

  it("releases its turns with a fresh holder and stops the scheduler as the page unloads", async () => {
    const { turns, runs, calls, stopScheduler, list } = setup(["t1"]);
    await turns.start();
    await settle();
    await turns.unload();
    expect(runs.get("t1")!.context.signal.aborted).toBe(true);
    expect(stopScheduler).toHaveBeenCalledOnce();
    expect(calls("turns:release").at(-1)).toEqual({ device: "dev-1", holder: "holder-1" });
    list(["t1", "t9"]);
    await settle();
    expect(calls("turns:accept")).toHaveLength(1);
  });
});
