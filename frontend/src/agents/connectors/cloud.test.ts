// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeMcp, type FakeMcp } from "../../../../tools/fake-mcp/server.mjs";
import { FakeCloud } from "../../cloud/fake";
import { connectorErrorText, createCloudConnectors, REFRESH_FAILED } from "./cloud";
import { UNAUTHORIZED } from "./use";

let fake: FakeMcp;
beforeAll(async () => {
  fake = await startFakeMcp();
});
afterAll(() => fake.close());

const tokenCalls = (cloud: FakeCloud) => cloud.calls.filter((c) => c.name === "connectors:getToken").map((c) => c.args.force);

function setUp(now = () => 1_000_000) {
  const cloud = new FakeCloud();
  const connectors = createCloudConnectors({ cloud, fetch, now });
  const put = (url: string, extra: Record<string, unknown> = {}) =>
    cloud.connectors.put({ name: "Hub", slug: "hub", url, auth: { kind: "headers", headers: [{ name: "X-Key", value: "cloud-sekret" }] }, ...extra });
  const record = async (id: string) => (await connectors.list()).find((c) => c._id === id)!;
  return { cloud, connectors, put, record };
}

describe("cloud connectors", () => {
  it("lists a server on this computer here with the cloud's headers and stores its tools in the cloud", async () => {
    const { cloud, connectors, put, record } = setUp();
    const id = put(`${fake.url}/json`);
    expect(await connectors.refresh(await record(id))).toBe("2 tools available.");
    expect(fake.requests.at(-1)?.headers["x-key"]).toBe("cloud-sekret");
    expect(cloud.connectors.records()[0].tools.map((t: { exposed: string }) => t.exposed)).toEqual(["mcp__hub__echo", "mcp__hub__lookup"]);
    // What the cloud lists shows the stored value only by its first characters.
    expect((await record(id)).auth).toEqual({ kind: "headers", headers: [{ name: "X-Key", value: "clou" }] });
  });

  it.each<[string, unknown, string | Error]>([
    ["one tool", { kind: "ok", count: 1 }, "1 tool available."],
    ["the cloud's message", { message: "The server refused the cloud." }, new Error("The server refused the cloud.")],
    ["no answer", null, new Error(REFRESH_FAILED)],
    ["an unknown answer", { kind: "ok" }, new Error(REFRESH_FAILED)],
  ])("leaves any other server to the cloud's refresh (%s)", async (_, answer, outcome) => {
    const { cloud, connectors, put, record } = setUp();
    const id = put("https://hub.example/mcp");
    cloud.on("connectors:refresh", answer);
    const refreshed = connectors.refresh(await record(id));
    if (outcome instanceof Error) await expect(refreshed).rejects.toThrow(outcome.message);
    else expect(await refreshed).toBe(outcome);
    expect(cloud.calls.filter((c) => c.name === "connectors:refresh").map((c) => c.args)).toEqual([{ connector: id }]);
    expect(tokenCalls(cloud)).toEqual([]);
  });

  it("keeps one client per connector and record version until two minutes before its token expires", async () => {
    let now = 1_000_000;
    const { cloud, connectors, put, record } = setUp(() => now);
    const id = put(`${fake.url}/json`, { auth: { kind: "oauth", tokens: { access: "a1", expiresAt: now + 10 * 60_000 } } });
    const first = await record(id);
    await connectors.callTool(first, "echo", { text: "1" });
    await connectors.callTool(first, "echo", { text: "2" });
    expect(tokenCalls(cloud)).toEqual([false]);

    now += 8 * 60_000 + 1; // within two minutes of the expiry
    await connectors.callTool(first, "echo", { text: "3" });
    expect(tokenCalls(cloud)).toEqual([false, false]);

    const edited = { ...first, updated_at: first.updated_at + 1 };
    await connectors.callTool(edited, "echo", { text: "4" });
    expect(tokenCalls(cloud)).toEqual([false, false, false]);
    expect(fake.requests.at(-1)?.headers.authorization).toBe("Bearer a1");
  });

  it("asks for a forced token once when the server refuses the credentials, then gives up", async () => {
    const { cloud, connectors, put, record } = setUp();
    const id = put(`${fake.url}/auth`, { auth: { kind: "oauth", tokens: { access: "stale" } } });
    await expect(connectors.callTool(await record(id), "echo", {})).rejects.toThrow(UNAUTHORIZED);
    expect(tokenCalls(cloud)).toEqual([false, true]);
  });

  it("writes through the cloud's functions and reveals the whole authorisation for a copy", async () => {
    const { cloud, connectors, record } = setUp();
    const added = await connectors.insert({ name: "Docs", slug: "docs", url: "https://docs.example/mcp", auth: { kind: "headers", headers: [{ name: "X-Key", value: "docs-sekret" }] } });
    await expect(connectors.insert({ name: "Docs again", slug: "docs", url: "https://docs.example/mcp", auth: { kind: "none" } })).rejects.toThrow(
      "A connector with this identifier already exists.",
    );
    await connectors.update(await record(added._id), { enabled: false });
    expect(cloud.calls.filter((c) => c.name === "connectors:update").map((c) => c.args)).toEqual([
      { connector: added._id, name: "Docs", url: "https://docs.example/mcp", enabled: false },
    ]);
    expect(await connectors.reveal(added._id)).toEqual({ kind: "headers", headers: [{ name: "X-Key", value: "docs-sekret" }] });
    expect(await connectors.beginOAuth(added._id)).toBe(`https://auth.example/authorize?connector=${added._id}`);
    await connectors.remove(added._id);
    expect(await connectors.list()).toEqual([]);
  });
});

describe("the text of a failed action", () => {
  const withData = (data: unknown) => Object.assign(new Error("[CONVEX M(connectors:insert)] Server Error"), { data });
  it.each<[string, unknown, string]>([
    ["the backend's text", withData("Slug taken."), "Slug taken."],
    ["the backend's message", withData({ message: "Slug taken." }), "Slug taken."],
    ["a framed failure", new Error("[CONVEX M(connectors:insert)] A connector with this identifier already exists.\n  Called by client"), "A connector with this identifier already exists."],
    ["a server error", new Error("[CONVEX A(connectors:reveal)] [Request ID: 7f] Server Error\nUncaught Error: Not allowed.\n    at handler (x.ts:1)\n  Called by client"), "Not allowed."],
    ["a bare server error", new Error("[CONVEX A(connectors:reveal)] [Request ID: 7f] Server Error\n  Called by client"), "Something went wrong."],
    ["a plain error", new Error("The MCP server answered HTTP 500."), "The MCP server answered HTTP 500."],
    ["nothing to say", new Error(""), "Something went wrong."],
    ["not an error", 42, "Something went wrong."],
  ])("is %s", (_, error, text) => {
    expect(connectorErrorText(error)).toBe(text);
  });
});
