// @vitest-environment node
import { describe, expect, it } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { createChildren, liveDeps } from "./open";
import { TEXTS, type Run } from "./scheduler";

const LOCAL = `l0c${"a".repeat(29)}`;
const store = { load: async () => null, save: async () => {} };
const run = (extra: Partial<Run>): Run => ({ id: "k1", parent: "root", title: "t", prompt: "p", selection: "m", status: "active", queuedAt: 0, produced: 0, ...extra });
const first = { id: "spawn-k1", role: "user" as const, parts: [{ type: "text" as const, text: "p" }] };

describe("opening and closing subagent turns", () => {
  it("appends a device-local run's first message and reply, or only its error", async () => {
    const cloud = new FakeCloud();
    const deps = liveDeps({ client: cloud, holder: () => "dev", runnable: () => true }, store);
    const opened = await deps.open(run({ database: LOCAL }));
    expect(await opened.step({ type: "finish-step" })).toBe(true);
    await opened.end({ first, parts: [{ type: "start-step" }, { type: "text-delta", id: "t", delta: "Do" }, { type: "text-delta", id: "t", delta: "ne" }], heard: 0 });
    await opened.end({ first, parts: [], error: "boom", heard: 0 });
    const appends = cloud.calls.filter((c) => c.name === "agents:append").map((c) => c.args);
    expect(appends).toEqual([
      { agent: "k1", messages: [first, { id: "reply-k1", role: "assistant", parts: [{ type: "step-start" }, { type: "text", text: "Done" }] }] },
      { agent: "k1", messages: [], error: "boom" },
    ]);
  });

  it("accepts a cloud run's turn and stops it on failure, unless the app closed", async () => {
    const cloud = new FakeCloud().on("turns:accept", (a: { turn: string }) => (a.turn === "ok" ? { database: "db1", name: "Ann" } : null));
    const deps = liveDeps({ client: cloud, holder: () => "dev", runnable: () => true }, store);
    await expect(deps.open(run({}))).rejects.toThrow(TEXTS.notAccepted);
    await expect(deps.open(run({ turn: "refused" }))).rejects.toThrow(TEXTS.notAccepted);
    const opened = await deps.open(run({ turn: "ok" }));
    expect([opened.database, opened.name]).toEqual(["db1", "Ann"]);
    expect(cloud.calls.find((c) => c.name === "turns:accept")!.args).toEqual({ turn: "refused", holder: "dev" });
    const stops = () => cloud.calls.filter((c) => c.name === "turns:stop").length;
    const before = stops();
    await opened.end({ first, parts: [], heard: 0 });
    await opened.end({ first, parts: [], error: TEXTS.closed, heard: 0 });
    expect(stops()).toBe(before);
    await opened.end({ first, parts: [], error: "Cancelled", heard: 0 });
    expect(cloud.calls.at(-1)).toMatchObject({ name: "turns:stop", args: { agent: "k1", turn: "ok" } });
  });
});

describe("creating a call's children", () => {
  const kids = [{ title: "A", prompt: "a", selection: "m" }, { title: "B", prompt: "b", selection: "m" }];

  it("inserts device-local children in the conversation's database under one group", async () => {
    let n = 0;
    const cloud = new FakeCloud().on("agents:insert", () => `${LOCAL.slice(0, -1)}${++n}`);
    const made = await createChildren(cloud, "root", LOCAL)(kids);
    expect(made.agents.map((a) => a.agent.at(-1))).toEqual(["1", "2"]);
    expect(cloud.calls.map((c) => c.args)).toEqual([{ database: LOCAL, parent: "root", title: "A" }, { database: LOCAL, parent: "root", title: "B" }]);
  });

  it("takes the cloud's agents, turns and group, and refuses a short answer", async () => {
    const cloud = new FakeCloud().on("agents:spawn", { agents: [{ agent: "k1", turn: "t1" }, { agent: "k2", turn: "t2" }], group: "g" });
    expect(await createChildren(cloud, "root", "db1")(kids)).toEqual({ agents: [{ agent: "k1", turn: "t1" }, { agent: "k2", turn: "t2" }], group: "g" });
    cloud.on("agents:spawn", { agents: [{ agent: "k1" }], group: "g" });
    await expect(createChildren(cloud, "root", "db1")(kids)).rejects.toThrow(TEXTS.notAccepted);
  });
});
