import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { CATALOGUE, mcpForm } from "./catalogue";
import { mcpAnswer, startMcpBridge } from "./mcpBridge";

const image = (label: string, extra: Record<string, unknown> = {}) => ({ mediaType: "image/png", data: `img-${label}`, label, ...extra });

describe("MCP answers", () => {
  it("sends a media result's text, saved paths and only two images, each after its label", () => {
    const media = { kind: "tool-media", value: { found: 3 }, parts: [image("Fig. 1", { path: "/tmp/f1.png" }), image("Fig. 2"), image("Fig. 3")] };
    expect(mcpAnswer("c1", media)).toEqual({
      id: "c1",
      content: [
        { type: "text", text: '{"found":3}' },
        { type: "text", text: "Fig. 1 is saved at /tmp/f1.png. Read that file to look at it." },
        { type: "text", text: "Fig. 1" },
        { type: "image", data: "img-Fig. 1", mimeType: "image/png" },
        { type: "text", text: "Fig. 2" },
        { type: "image", data: "img-Fig. 2", mimeType: "image/png" },
      ],
    });
  });

  it.each<[unknown, boolean, unknown]>([
    [{ ok: true, text: true, result: "Rows: 3", ms: 5 }, false, { content: [{ type: "text", text: '{"ms":5,"ok":true,"text":true}\nRows: 3' }] }],
    [{ ok: true, text: true, result: "R" }, true, { structured: { ok: true, text: true, result: "R" } }],
    [{ kind: "mcp-content", parts: [{ type: "text", text: "raw" }] }, false, { content: [{ type: "text", text: "raw" }] }],
    [{ a: 1 }, false, { value: { a: 1 } }],
    [undefined, false, { value: null }],
  ])("answers %o in one form", (result, structured, expected) => {
    const answer = mcpAnswer("c", result, { structured });
    expect(answer).toMatchObject(expected as object);
    expect(["content", "value", "error"].filter((k) => k in answer)).toHaveLength(1);
  });
});

describe("the MCP bridge", () => {
  it("starts with the role's forms, runs calls through the router, cancels and stops", async () => {
    const bridge = installFakeBridge({ mcp_start: () => ({ url: "http://127.0.0.1:9/mcp", config: {}, token: "tok" }) });
    const resolved: unknown[] = [];
    bridge.answers.mcp_resolve = (args) => void resolved.push(args);
    const signals: AbortSignal[] = [];
    const calls: string[] = [];
    const forms = ["fetch", "memorize"].map((n) => mcpForm(n, CATALOGUE[n]!));
    const session = await startMcpBridge({
      tools: forms,
      onCall: (name) => calls.push(name),
      run: (name, args, signal) => {
        signals.push(signal);
        if (name === "fetch") return new Promise(() => {});
        if (name === "memorize") return Promise.reject(new Error("A memory needs a name."));
        return Promise.resolve({ echo: args });
      },
    });
    expect(session.token).toBe("tok");
    const start = bridge.namesCalled("mcp_start")[0] as { tools: unknown[]; onCall: unknown };
    expect(start.tools).toEqual(forms);
    const channel = bridge.channel(JSON.stringify(start.onCall).slice(1, -1));
    channel.send({ kind: "call", id: "1", name: "fetch", arguments: { id: "US1" } });
    channel.send({ kind: "call", id: "2", name: "memorize", arguments: {} });
    channel.send({ kind: "call", id: "3", name: "learn", arguments: { topic: "sdk" } });
    channel.send({ kind: "cancel", id: "1", reason: "closed" });
    await expect.poll(() => resolved.length).toBe(2);
    expect(signals[0]!.aborted).toBe(true);
    expect(resolved).toEqual([{ id: "2", error: "A memory needs a name." }, { id: "3", value: { echo: { topic: "sdk" } } }]);
    expect(calls).toEqual(["fetch", "memorize", "learn"]);
    await session.stop();
    expect(bridge.namesCalled("mcp_stop")).toEqual([{ token: "tok" }]);
  });

  it("answers the fixed text for a failure without its own", async () => {
    const bridge = installFakeBridge({ mcp_start: () => ({ url: "u", config: {}, token: "t" }) });
    const resolved: unknown[] = [];
    bridge.answers.mcp_resolve = (args) => void resolved.push(args);
    await startMcpBridge({ tools: [], run: () => Promise.reject(new Error("")) });
    bridge.channel(JSON.stringify((bridge.namesCalled("mcp_start")[0] as { onCall: unknown }).onCall).slice(1, -1)).send({ kind: "call", id: "9", name: "x" });
    await expect.poll(() => resolved).toEqual([{ id: "9", error: "The tool call failed." }]);
  });

  it("answers a call that got no result as failed, with the tool's description", async () => {
    const bridge = installFakeBridge({ mcp_start: () => ({ url: "u", config: {}, token: "t" }) });
    const resolved: unknown[] = [];
    bridge.answers.mcp_resolve = (args) => void resolved.push(args);
    await startMcpBridge({ tools: [], run: (name) => Promise.resolve(name === "show" ? undefined : null) });
    const channel = bridge.channel(JSON.stringify((bridge.namesCalled("mcp_start")[0] as { onCall: unknown }).onCall).slice(1, -1));
    const names = ["agents", "search", "monitor", "notify", "schedule", "show", "nothing"];
    names.forEach((name, i) => channel.send({ kind: "call", id: String(i), name, arguments: {} }));
    await expect.poll(() => resolved.length).toBe(names.length);
    expect(resolved).toEqual(
      names.map((name, i) => ({ id: String(i), error: CATALOGUE[name] ? `The tool call failed. ${name}: ${CATALOGUE[name]!.description}` : "The tool call failed." })),
    );
  });
});
