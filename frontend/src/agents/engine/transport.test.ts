import { jsonSchema, tool, type Tool, type UIMessage } from "ai";
import { describe, expect, it } from "vitest";
import { configureModels } from "../../ai/models";
import { FakeCloud } from "../../cloud/fake";
import { defaultAiSetup } from "../../settings/aiSetup";
import { defaultPolicies } from "../../settings/policies";
import { useFakeAi } from "../../test/fakeAiBridge";
import { LocalConversation } from "./places";
import { readReply, user } from "./testing";
import { createDesktopTransport, turnTools, type SubagentPlace } from "./transport";

const ai = useFakeAi();

function configure() {
  ai.backEnd.secrets.set("anthropic_api_key", "k");
  const setup = { ...defaultAiSetup(), connected: ["anthropic-key"] };
  configureModels({ siteUrl: ai.fake.url, token: async () => "t", context: () => ({ setup, policies: defaultPolicies() }), warn: () => {} });
}

describe("the desktop transport", () => {
  it("runs a device-local turn, appends the resume text and stores the new messages", async () => {
    configure();
    ai.fake.queue({ text: "Resumed." });
    const cloud = new FakeCloud().on("agents:append", null);
    const transport = createDesktopTransport({
      selection: () => "anthropic-key:claude-sonnet-5-5",
      database: "l0cdb",
      prompt: () => ({ system: "Stable", context: { date: "## Date\nMonday" } }),
      tools: () => ({}),
      storage: new LocalConversation(cloud, "l0cagent"),
    });
    const stream = await transport.sendMessages({
      chatId: "c", messages: [user("u1", "Hello")] as unknown as UIMessage[], abortSignal: undefined,
      trigger: "submit-message", messageId: undefined, body: { resume: "Continue the task" },
    });
    const { reply } = await readReply(stream);
    expect(reply.parts.at(-1)).toMatchObject({ type: "text", text: "Resumed." });
    const sent = JSON.stringify(ai.fake.requests[0]!.body.messages);
    expect(sent).toContain("Continue the task");
    expect(sent).toContain("## Date\\nMonday");
    // The sonnet default effort is sent when the conversation names none.
    expect(ai.fake.requests[0]!.body).toMatchObject({ output_config: { effort: "high" } });
    const append = cloud.calls.find((c) => c.name === "agents:append")!;
    expect((append.args.messages as { role: string }[]).map((m) => m.role)).toEqual(["user", "user", "assistant"]);
    expect(await transport.reconnectToStream({ chatId: "c" })).toBeNull();
  });

  it("registers a place for subagents that runs them as children", async () => {
    configure();
    const places: SubagentPlace[] = [];
    const roles: string[] = [];
    createDesktopTransport({
      selection: () => "anthropic-key:claude-sonnet-5-5",
      prompt: (role) => (roles.push(role), { system: role, context: {} }),
      tools: (role): Record<string, Tool> => (role === "child" ? {} : { todos: tool({ inputSchema: jsonSchema({ type: "object" }) }) }),
      scheduler: { register: (p) => places.push(p) },
    });
    expect(places.map((p) => [p.limit, p.selection])).toEqual([[25, "anthropic-key:claude-sonnet-5-5"]]);
    ai.fake.queue({ text: "child done" });
    const stream = await places[0]!.transport.sendMessages({
      chatId: "c", messages: [user("u1", "Go")] as unknown as UIMessage[], abortSignal: undefined, trigger: "submit-message", messageId: undefined,
    });
    const { reply } = await readReply(stream);
    expect(reply.parts.at(-1)).toMatchObject({ text: "child done" });
    expect(roles).toEqual(["child"]);
    expect(ai.fake.requests[0]!.body.system).toEqual([expect.objectContaining({ text: "child" })]);
  });

  it("keeps catalogue tools over connector tools of the same name", () => {
    const a = tool({ description: "ours", inputSchema: jsonSchema({ type: "object" }) });
    const b = tool({ description: "theirs", inputSchema: jsonSchema({ type: "object" }) });
    expect(turnTools({ fetch: a }, { fetch: b, crm: b })).toEqual({ fetch: a, crm: b });
  });
});
