import { afterAll, beforeAll, expect, it } from "vitest";
import { startFakeMcp, type FakeMcp } from "../../../../tools/fake-mcp/server.mjs";
import { installFakeBridge } from "../../test/fakeBridge";
import { createMcpClient } from "./client";
import { shellHttpFetch } from "./http";

let fake: FakeMcp;
beforeAll(async () => {
  fake = await startFakeMcp();
});
afterAll(() => fake.close());

/** The shell's HTTP commands as the back end answers them, carried out with this process's fetch. */
function answerHttp() {
  const bridge = installFakeBridge();
  const transfers = new Map<number, { config: { url: string; method: string; headers: [string, string][]; data?: number[]; maxRedirections?: number }; reader?: ReadableStreamDefaultReader<Uint8Array> }>();
  let next = 1;
  bridge.answers["plugin:http|fetch"] = (args) => {
    transfers.set(next, { config: (args as { clientConfig: never }).clientConfig });
    return next++;
  };
  bridge.answers["plugin:http|fetch_send"] = async (args) => {
    const t = transfers.get((args as { rid: number }).rid)!;
    const response = await fetch(t.config.url, { method: t.config.method, headers: t.config.headers, body: t.config.data ? new Uint8Array(t.config.data) : undefined });
    t.reader = response.body!.getReader();
    return { status: response.status, headers: [...response.headers] };
  };
  bridge.answers["plugin:http|fetch_read_body"] = async (args) => {
    const { value, done } = await transfers.get((args as { rid: number }).rid)!.reader!.read();
    if (done) return new Uint8Array([1]).buffer;
    const out = new Uint8Array(value.length + 1);
    out.set(value);
    return out.buffer;
  };
  return transfers;
}

it("lists and calls a server's tools through the shell's HTTP client, following no redirect", async () => {
  const transfers = answerHttp();
  const client = createMcpClient({ url: `${fake.url}/sse`, headers: () => ({ "X-Key": "k" }), fetch: shellHttpFetch });
  expect((await client.listTools()).length).toBe(2);
  expect(await client.callTool("echo", { text: "through the shell" })).toEqual({ kind: "text", text: "through the shell" });
  expect([...transfers.values()].map((t) => [t.config.method, t.config.maxRedirections])).toEqual([
    ["POST", 0],
    ["POST", 0],
  ]);
});
