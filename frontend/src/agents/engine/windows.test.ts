import { describe, expect, it } from "vitest";
import { useFakeAi } from "../../test/fakeAiBridge";
import { runTurn } from "./loop";
import { cyrb53, markKey, textHash } from "./mark";
import { prepareTurn } from "./prepare";
import { fakeResolver, readReply, said, user } from "./testing";
import { SUMMARY_INSTRUCTION, SUMMARY_INTRO } from "./texts";
import type { ChatMessage } from "./types";
import { chooseWindow, LONG_WINDOW, STANDARD_WINDOW, windowFor } from "./windows";

describe("the window mark", () => {
  it("hashes with cyrb53 at two seeds, 28 hex digits in all", () => {
    expect([cyrb53("a"), cyrb53("b")]).toEqual([7929297801672961, 8684336938537663]);
    expect(textHash("a")).toBe("1c2ba782c979010432341afdfcd8");
    expect(markKey({ system: "S", tools: [], windowStart: "u1", trimLimit: 262_144, listable: true })).toBe("1e35403549a5bc100b820990f42b");
  });

  it("changes its key with any of its values", () => {
    const base = { system: "S", tools: [], windowStart: "u1", trimLimit: 262_144, listable: true };
    const keys = new Set([base, { ...base, system: "T" }, { ...base, windowStart: "u2" }, { ...base, listable: false }, { ...base, scope: "db" }].map(markKey));
    expect(keys.size).toBe(5);
  });
});

const big = (n: number) => "x ".repeat(n / 2);
const mark = (windowStart: string, trimBefore = windowStart) => ({ type: "data-prefix", data: { v: 3, call: "c", key: "k", windowStart, trimBefore } });

describe("windows", () => {
  it("picks the long window for the long-context families", () => {
    expect(windowFor("claude-sonnet-5-5")).toBe(LONG_WINDOW);
    expect(windowFor("gpt-4.1")).toBe(STANDARD_WINDOW);
  });

  const size = { window: 1_000, message: 600 };
  const injected = new Set<string>();
  it.each<[string, ChatMessage[], string | undefined, string, boolean]>([
    ["keeps a start that still fits", [user("u1", "a"), said("a1", "b"), user("u2", "c")], "u1", "u1", false],
    ["moves to the earliest user whose suffix fits half", [user("u1", big(500)), said("a1", "b"), user("u2", big(200)), said("a2", "b"), user("u3", "c")], "u1", "u2", true],
    ["else to the latest user that fits the whole", [user("u1", big(500)), said("a1", big(300)), user("u2", big(300)), said("a2", "b")], "u1", "u2", true],
    ["sends no history when nothing fits", [user("u1", big(500)), said("a1", big(900))], "u1", "now", true],
    ["never picks the previous start again", [user("u1", "a"), said("a1", big(990))], "u1", "now", true],
  ])("%s", (_name, history, previousStart, start, moved) => {
    expect(chooseWindow({ history, current: user("now", "q"), previousStart, size, injected })).toEqual({ start, moved });
  });

  it("does not move a start that is an injected message's boundary", () => {
    const history = [user("u1", "a"), said("a1", "b", [{ type: "data-injected", data: { text: "t", ids: ["u2"] } }]), user("u2", "queued")];
    const turn = prepareTurn([...history, user("u3", "real")], size, "c")!;
    expect(turn.injected.has("u2")).toBe(true);
    expect(turn.current.id).toBe("u3");
  });
});

describe("compaction", () => {
  const ai = useFakeAi();
  // A long-context window of 1,048,576 characters: two 600,000-character turns no longer fit.
  const history = (): ChatMessage[] => [
    user("u1", big(600_000)),
    said("a1", "first answer", [mark("u1")]),
    user("u2", big(600_000)),
    said("a2", "second answer", [mark("u1")]),
    user("u3", "And now?"),
  ];

  async function run(messages: ChatMessage[]) {
    const { model, profile } = await fakeResolver(ai).resolve("anthropic-key:claude-sonnet-5-5");
    const usage: string[] = [];
    const out = await readReply(runTurn({ model, profile, system: "S", messages, onStepUsage: (u) => usage.push(u.reason) }));
    return { ...out, usage };
  }

  it("summarises the old window, then runs on the summary", async () => {
    ai.fake.queue({ text: "<summary>\n They asked twice. \n</summary>" }, { text: "Here." });
    const { reply, usage } = await run(history());
    const notices = reply.parts.filter((p) => p.type === "data-notice");
    expect(notices).toEqual([expect.objectContaining({ data: { text: "Compacted context" } })]);
    expect(reply.parts.find((p) => p.type === "data-summary")).toMatchObject({ data: { start: "u3", text: "They asked twice." } });
    expect(JSON.stringify(ai.fake.requests[0]!.body.messages.at(-1))).toContain(SUMMARY_INSTRUCTION.slice(0, 80));
    const sent = JSON.stringify(ai.fake.requests[1]!.body.messages);
    expect(sent).toContain(`${SUMMARY_INTRO}\\n\\nThey asked twice.`);
    expect(sent).not.toContain("first answer");
    expect(usage).toEqual(["compact"]);
    expect(reply.parts.find((p) => p.type === "data-prefix")).toMatchObject({ data: { windowStart: "u3", trimBefore: "u3" } });
  });

  it("runs on the moved window when the summary step calls a tool", async () => {
    ai.fake.queue({ toolCalls: [{ id: "t", name: "lookup", input: {} }] }, { text: "Here." });
    const { reply, usage } = await run(history());
    expect(reply.parts.filter((p) => p.type === "data-notice")).toEqual([expect.objectContaining({ data: { text: "Could not compact context" } })]);
    expect(reply.parts.some((p) => p.type === "data-summary")).toBe(false);
    expect(reply.parts.at(-1)).toMatchObject({ text: "Here." });
    expect(JSON.stringify(ai.fake.requests[1]!.body.messages)).toContain("second answer");
    expect(usage).toEqual(["window"]);
  });

  it("keeps a start that still fits, and names a new conversation", async () => {
    ai.fake.queue({ text: "one" }, { text: "two" });
    const first = await run([user("u1", "Hi")]);
    expect(first.usage).toEqual(["new"]);
    const second = await run([user("u1", "Hi"), first.reply, user("u2", "Again")]);
    expect(second.usage).toEqual([""]);
    expect(second.reply.parts.find((p) => p.type === "data-prefix")).toMatchObject({ data: { windowStart: "u1" } });
    expect(ai.fake.requests.filter((r) => JSON.stringify(r.body).includes("Summarize"))).toHaveLength(0);
  });
});
