// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeMcp, type FakeMcp } from "../../../../tools/fake-mcp/server.mjs";
import { createMcpClient, headerParams, headerValue, McpError, TEXTS } from "./client";

let fake: FakeMcp;
beforeAll(async () => {
  fake = await startFakeMcp();
});
afterAll(() => fake.close());

const client = (path: string, headers: Record<string, string> = {}, timeoutMs?: number) =>
  createMcpClient({ url: `${fake.url}${path}`, headers: () => headers, fetch: (...a) => fetch(...a), timeoutMs });
const failure = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => (e instanceof McpError ? e.message : String(e)));

describe("MCP client", () => {
  it("sends the protocol headers, metadata and counting ids", async () => {
    const before = fake.requests.length;
    const c = client("/json", { "X-City": "Zürich", "X-Plain": "abc" });
    expect((await c.listTools()).map((t) => t.name)).toEqual(["echo", "lookup"]);
    expect(await c.callTool("lookup", { region: "eu", id: "7" })).toEqual({ kind: "structured", value: { id: "7" } });
    const [list, call] = fake.requests.slice(before);
    expect(list.headers).toMatchObject({
      accept: "application/json, text/event-stream",
      "mcp-protocol-version": "2026-07-28",
      "mcp-method": "tools/list",
      "x-city": "=?base64?WsO8cmljaA==?=",
      "x-plain": "abc",
    });
    expect(list.headers["mcp-name"]).toBeUndefined();
    expect(list.body).toMatchObject({
      jsonrpc: "2.0",
      id: 1,
      method: "tools/list",
      params: {
        _meta: {
          "io.modelcontextprotocol/protocolVersion": "2026-07-28",
          "io.modelcontextprotocol/clientInfo": { name: "zentrova", version: "1.0" },
          "io.modelcontextprotocol/clientCapabilities": {},
        },
      },
    });
    expect(call.body).toMatchObject({ id: 2, method: "tools/call", params: { name: "lookup", arguments: { region: "eu", id: "7" } } });
    expect(call.headers).toMatchObject({ "mcp-method": "tools/call", "mcp-name": "lookup", "mcp-param-region": "eu" });
  });

  it.each([
    ["/auth", TEXTS.unauthorized],
    ["/old", "The MCP server does not support MCP 2026-07-28. It supports: 2025-06-18."],
    ["/400", "The MCP server rejected the request (HTTP 400). Zentrova speaks MCP 2026-07-28, and the server likely only supports an older version."],
    ["/500", "The MCP server answered HTTP 500."],
    ["/cut", "The MCP stream ended without a response."],
  ])("answers %s with its text", async (path, text) => {
    expect(await failure(client(path).listTools())).toBe(text);
  });

  it("keeps the resource metadata address of a refusal", async () => {
    const error = await client("/auth").listTools().catch((e: McpError) => e);
    expect(error).toMatchObject({ kind: "unauthorized", details: { resourceMetadata: "https://auth.example/.well-known/oauth-protected-resource" } });
  });

  it("times out on a silent server and names an unreachable one", async () => {
    expect(await failure(client("/slow", {}, 150).listTools())).toBe(TEXTS.timeout);
    const gone = await startFakeMcp();
    const url = gone.url;
    await gone.close();
    const c = createMcpClient({ url, headers: () => ({}), fetch: (...a) => fetch(...a) });
    expect(await failure(c.listTools())).toBe(TEXTS.unreachable);
  });

  it("reads the response from the second event of a stream", async () => {
    expect(await client("/sse").callTool("echo", { text: "hi" })).toEqual({ kind: "text", text: "hi" });
  });

  it("reads at most eight pages of tools", async () => {
    expect((await client("/paged").listTools()).map((t) => t.name)).toEqual(["t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"]);
  });

  it("lists again once when a tool changed, then gives up on it", async () => {
    const before = fake.requests.length;
    expect(await failure(client("/gone").callTool("lookup", { id: "1" }))).toBe(TEXTS.noTool("lookup"));
    expect(fake.requests.slice(before).map((r) => r.body.method)).toEqual(["tools/list", "tools/call", "tools/list"]);
  });

  it.each([
    ["asks", TEXTS.inputRequired],
    ["fails", "first\nsecond"],
  ])("fails a %s result", async (tool, text) => {
    expect(await failure(client("/json").callTool(tool, {}))).toBe(text);
  });

  it("cuts a long text with a last line", async () => {
    const result = await client("/json").callTool("huge", {});
    expect(result.kind === "text" && result.text.length).toBe(49152);
    expect(result.kind === "text" && result.text.endsWith("\n[truncated]")).toBe(true);
  });
});

describe("header values", () => {
  it.each([
    ["plain", "plain"],
    [" padded", "=?base64?IHBhZGRlZA==?="],
    ["Zürich", "=?base64?WsO8cmljaA==?="],
  ])("%j travels as %j", (value, sent) => expect(headerValue(value)).toBe(sent));
});

describe("header arguments", () => {
  it.each([
    [{ properties: { r: { type: "string", "x-mcp-header": "Region" } } }, [["r", "Region"]]],
    [{ properties: { r: { type: "string", "x-mcp-header": "Bad Name" } } }, null],
    [{ properties: { r: { type: "object", "x-mcp-header": "Region" } } }, null],
    [{ properties: { a: { type: "string", "x-mcp-header": "R" }, b: { type: "integer", "x-mcp-header": "r" } } }, null],
  ])("%j", (schema, expected) => {
    const params = headerParams(schema);
    expect(params && [...params]).toEqual(expected);
  });
});
