// @vitest-environment node
import { describe, expect, it } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { labelResult, nextLabelLetter, fromBlocks } from "./results";
import { CHILD_EMAIL, FAILED_CALL, routeToolCall, WAIT_IN_LOOP, type RouterContext } from "./router";

const context = (cloud: FakeCloud, over: Partial<RouterContext> = {}): RouterContext => ({
  cloud,
  agent: { agent: "ag1", turn: "t1", database: "db1" },
  local: {},
  newStep: () => "step-1",
  ...over,
});

describe("the tool router", () => {
  it("sends cloud tools to the tool bridge and reads MCP blocks as media", async () => {
    const cloud = new FakeCloud().on("agent.bridge.runTool", {
      blocks: [{ type: "text", text: "Figure 1" }, { type: "image", data: "AAA", mimeType: "image/png" }, { type: "text", text: "end" }],
    });
    const out = await routeToolCall("search", { query: "x" }, context(cloud));
    expect(cloud.calls[0]).toMatchObject({ kind: "action", name: "agent.bridge.runTool", args: { tool: "search", arguments: { query: "x" }, step: "step-1", agent: "ag1" } });
    expect(out).toEqual({ kind: "tool-media", value: "Figure 1\nend", parts: [{ mediaType: "image/png", data: "AAA", label: "Figure 1" }] });
  });

  it.each<[string, Record<string, unknown>, Partial<RouterContext>, string]>([
    ["wait", {}, {}, WAIT_IN_LOOP],
    ["search", { database: "l0cdb" }, {}, "search is not available for local databases."],
    ["fetch", { id: "x", filter: [{ record: "l0crec1" }] }, {}, "Unknown local id l0crec1. Read it from its database first, or check listDatabases."],
    ["notify", { to: ["a@b.co"], message: "m" }, { localChild: true }, CHILD_EMAIL],
    ["show", { view: "table" }, { localConversation: true, agent: { database: "l0cdb" }, hasDatabase: () => false }, "show could not find this conversation's database on this device."],
    ["search", { database: "db9" }, { isTrashed: (d) => d === "db9" }, "That database is in the trash. Restore it to continue."],
  ])("refuses %s %o", async (name, args, over, text) => {
    const cloud = new FakeCloud();
    await expect(routeToolCall(name, args, context(cloud, over))).rejects.toThrow(text);
    expect(cloud.calls).toHaveLength(0);
  });

  it("runs local tools on this computer", async () => {
    const ran: string[] = [];
    const handler = (tag: string) => async () => (ran.push(tag), tag);
    const ctx = context(new FakeCloud(), {
      localConversation: true,
      agent: { database: "l0cdb" },
      local: { execute: handler("execute"), memorize: handler("memorize"), notifyAgents: handler("agents"), fetch: handler("fetch"), show: handler("show") },
    });
    await routeToolCall("execute", { name: "n", code: "1" }, ctx);
    await routeToolCall("memorize", {}, ctx);
    await routeToolCall("notify", { to: ["agent2"], message: "m" }, ctx);
    await routeToolCall("notify", { to: "parent", message: "m" }, ctx);
    await routeToolCall("fetch", { id: "US1", database: "l0cdb" }, ctx);
    await routeToolCall("show", { view: "table" }, ctx);
    expect(ran).toEqual(["execute", "memorize", "agents", "agents", "fetch", "show"]);
  });

  it("answers a backend's own error text, else the fixed one", async () => {
    const cloud = new FakeCloud().on("agent.bridge.runTool", () => {
      throw new Error("Quota used up");
    });
    await expect(routeToolCall("search", {}, context(cloud))).rejects.toThrow("Quota used up");
    cloud.on("agent.bridge.runTool", { ok: false });
    await expect(routeToolCall("search", {}, context(cloud))).rejects.toThrow(FAILED_CALL);
  });
});

describe("result labels", () => {
  it("labels execute queries and searches with the next free letter", () => {
    expect(nextLabelLetter([])).toBe("A");
    const earlier = [{ queries: [{ label: "A1" }, { label: "A2" }] }, { label: "C1" }, "B7 text"];
    expect(labelResult("execute", { queries: [{ q: 1 }, { q: 2 }] }, earlier)).toEqual({ queries: [{ q: 1, label: "D1" }, { q: 2, label: "D2" }] });
    expect(labelResult("search", { total: 5, items: [] }, [])).toEqual({ total: 5, items: [], label: "A1" });
    expect(labelResult("search", { items: [] }, [])).toEqual({ items: [] });
  });

  it("leaves results without blocks as they are", () => expect(fromBlocks({ a: 1 })).toEqual({ a: 1 }));
});
