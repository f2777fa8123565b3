import { afterAll, beforeAll, expect, it } from "vitest";
import { startFakeMcp, type FakeMcp } from "../../../../tools/fake-mcp/server.mjs";
import { installFakeBridge } from "../../test/fakeBridge";
import { answerShellHttp } from "../../test/fakeShellHttp";
import { createMcpClient } from "./client";
import { shellHttpFetch } from "./http";

let fake: FakeMcp;
beforeAll(async () => {
  fake = await startFakeMcp();
});
afterAll(() => fake.close());

it("lists and calls a server's tools through the shell's HTTP client, following no redirect", async () => {
  const transfers = answerShellHttp(installFakeBridge());
  const client = createMcpClient({ url: `${fake.url}/sse`, headers: () => ({ "X-Key": "k" }), fetch: shellHttpFetch });
  expect((await client.listTools()).length).toBe(2);
  expect(await client.callTool("echo", { text: "through the shell" })).toEqual({ kind: "text", text: "through the shell" });
  expect([...transfers.values()].map((t) => [t.config.method, t.config.maxRedirections])).toEqual([
    ["POST", 0],
    ["POST", 0],
  ]);
});
