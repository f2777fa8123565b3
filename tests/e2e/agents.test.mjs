// Agent turns in the real window: a device-local conversation answered by the
// fake provider through the back end's AI request proxy and stored in its
// database, and the MCP bridge answering a "tools/call" posted with curl.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { describe, expect, it } from "vitest";
import { currentPath, eventually, inPage } from "./support/session.mjs";
import { cloudForFile, fakeAnthropicConfig, storeFakeAnthropicKey } from "./support/hooks.mjs";

const run = promisify(execFile);
const env = cloudForFile({ ai: {} });

/** A session whose Anthropic key points at the fake provider, with the agent hooks loaded. */
async function open() {
  const aiConfig = fakeAnthropicConfig(env.fake);
  const session = await env.open({ stub: env.stub, kvDefaults: { aiConfig } });
  const { driver } = session;
  await eventually(async () => (await currentPath(driver)) === "/library", "the library");
  await eventually(() => inPage(driver, "return Boolean(local?.store && window.__zentrovaDev.agents);"), "the agent hooks");
  expect(await storeFakeAnthropicKey(driver, env.fake)).toEqual({ value: null });
  return driver;
}

describe("agents", () => {
  it("runs a device-local turn against the fake provider and stores the conversation", async () => {
    const driver = await open();
    const db = await inPage(driver, `const e = await local.store.createDatabase("Turns", ""); await local.router.data.refresh(); return e.id;`);
    env.fake.queue({ text: "Two gears mesh." });
    const answer = await inPage(driver, `return window.__zentrovaDev.agents.turn("anthropic-key:claude-sonnet-5-5", arguments[0], "How do gears work?");`, db);
    expect(answer).toMatchObject({ text: "Two gears mesh.", agent: expect.stringMatching(/^l0c/) });
    expect(answer.error).toBeUndefined();
    const request = env.fake.requests.find((r) => r.path === "/v1/messages");
    expect(request.headers["x-api-key"]).toBe("sk-ant-e2e");
    expect(request.body.system[0]).toMatchObject({ cache_control: { type: "ephemeral" } });
    expect(JSON.stringify(request.body.messages)).toContain("How do gears work?");
    const stored = await inPage(driver, `return local.store.query(arguments[0], "agents_history", { limit: 10 });`, db);
    expect(stored).toEqual([expect.objectContaining({ _id: answer.agent })]);
  });

  it("answers a tools/call posted to the MCP endpoint through mcp_resolve", async () => {
    const driver = await open();
    const { url, token } = await inPage(driver, "return window.__zentrovaDev.agents.mcp();");
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+/);
    // The endpoint speaks the stateless protocol: every request names its version and method.
    const post = async (method, params = {}) => {
      const body = { jsonrpc: "2.0", id: 1, method, params: { ...params, _meta: { "io.modelcontextprotocol/protocolVersion": "2026-07-28", "io.modelcontextprotocol/clientCapabilities": {} } } };
      const headers = [`Authorization: Bearer ${token}`, "Content-Type: application/json", "Accept: application/json, text/event-stream", "MCP-Protocol-Version: 2026-07-28", `Mcp-Method: ${method}`];
      if (params.name) headers.push(`Mcp-Name: ${params.name}`);
      const { stdout } = await run("curl", ["-s", "-X", "POST", url, ...headers.flatMap((h) => ["-H", h]), "-d", JSON.stringify(body)]);
      return stdout;
    };
    const listed = await post("tools/list");
    expect(listed).toContain('"memorize"');
    expect(listed).not.toContain('"token"');
    const called = await post("tools/call", { name: "memorize", arguments: {} });
    expect(called).toContain("No memories yet.");
    await inPage(driver, "return window.__zentrovaDev.agents.stopMcp();");
    expect(await post("tools/list")).not.toContain('"memorize"');
  });
});
