import { describe, expect, it } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { useFakeAi } from "../../test/fakeAiBridge";
import { runTurn } from "../engine/loop";
import { fakeResolver, readReply, user } from "../engine/testing";
import { CATALOGUE } from "./catalogue";
import { catalogueTools, inputFault } from "./turnTools";

const ai = useFakeAi();

describe("catalogue tools in a turn", () => {
  it.each<[string, unknown, string | undefined]>([
    ["fetch", { id: "US1" }, undefined],
    ["fetch", {}, "id is required."],
    ["fetch", { id: 5 }, "id must be a string."],
    ["fetch", { id: "x", object: "book" }, "object must be one of patent, paper, standard, product."],
    ["fetch", { id: "x", extra: 1 }, "extra is not an argument of this tool."],
    ["execute", { name: "n", code: "c", params: {} }, "params must be an array."],
  ])("%s %o", (name, input, fault) => expect(inputFault(CATALOGUE[name]!, input)).toBe(fault));

  it("runs cloud tools through FakeCloud, labels results, and answers bad calls with an error the model sees", async () => {
    const cloud = new FakeCloud().on("agent.bridge.runTool", ({ tool }: Record<string, unknown>) => (tool === "search" ? { total: 2, items: [] } : null));
    const tools = catalogueTools({ role: "root", router: { cloud, agent: { agent: "ag1" }, local: {} }, earlier: () => [{ label: "A1" }] });
    expect(Object.keys(tools)).not.toContain("wait");
    const { model, profile } = await fakeResolver(ai).resolve("anthropic-key:claude-sonnet-5-5");
    ai.fake.queue(
      { toolCalls: [{ id: "s1", name: "search", input: { query: "widgets" } }, { id: "f1", name: "fetch", input: {} }, { id: "n1", name: "notify", input: { to: ["a@b.co", "agent1"], message: "m" } }] },
      { text: "Found two." },
    );
    const { reply } = await readReply(runTurn({ model, profile, system: "S", messages: [user("u", "Find")], tools }));
    const parts = Object.fromEntries(reply.parts.filter((p) => typeof p.toolCallId === "string").map((p) => [p.toolCallId, p]));
    expect(parts.s1).toMatchObject({ state: "output-available", output: { total: 2, label: "B1" } });
    expect(parts.f1).toMatchObject({ state: "output-error", errorText: "id is required." });
    expect(parts.n1).toMatchObject({ state: "output-error", errorText: "A list in to holds agent ids or email addresses, never both. Send one call for each." });
    expect(reply.parts.at(-1)).toMatchObject({ text: "Found two." });
    expect(cloud.calls.filter((c) => c.name === "agent.bridge.runTool")).toHaveLength(1);
  });

  it("delivers agent notifications through send, and drops notify with no one to address", async () => {
    const sent: unknown[] = [];
    const router = { cloud: new FakeCloud(), agent: {}, local: {} };
    const tools = catalogueTools({ role: "child", router, send: async (c) => (sent.push(c), { to: c.to, summary: "sent" }) });
    expect(await tools.notify!.execute!({ to: "parent", message: "Done" }, { toolCallId: "1", messages: [] })).toEqual({ to: "parent", summary: "sent" });
    expect(sent).toEqual([{ kind: "audience", to: "parent", message: "Done" }]);
    expect(catalogueTools({ role: "external" as never, emails: "off", router }).notify).toBeUndefined();
  });
});
