// Whole turns of subscription models in the real window: the stand-in coding agent sits where the program keeps
// its managed Claude or Codex build, is steered through the program's own environment, and its tool call goes
// over the real MCP endpoint into the page's tools, which change the database.
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { addColumn, ask, cloudStandIn, eachTurn, expectColumnTurn, jsonLines, openOn, startAnswers } from "./support/agentWindow.mjs";
import { invoke } from "./support/session.mjs";

const FAKE_AGENT = join(dirname(fileURLToPath(import.meta.url)), "..", "support", "fake_coding_agent.py");
const HARNESS = () => join(process.env.XDG_DATA_HOME, "com.zentrova.desktop", "harness");
const STEERING = ["FAKE_AGENT_SCENARIO", "FAKE_AGENT_INPUT"];

const cloud = cloudStandIn();
const turn = eachTurn({ after: () => STEERING.forEach((name) => delete process.env[name]) });

/** The managed build of each kind, as an installation leaves it. */
const MANAGED = { claude: ["claude", "claude"], codex: ["codex", "vendor", "x86_64-unknown-linux-musl", "bin", "codex"] };

/**
 * Puts the stand-in where the program finds its managed build and steers it with `scenario` through the
 * environment the program starts with; answers the files it writes.
 */
function installStandIn(kind, scenario) {
  const binary = join(HARNESS(), ...MANAGED[kind]);
  mkdirSync(dirname(binary), { recursive: true });
  copyFileSync(FAKE_AGENT, binary);
  chmodSync(binary, 0o750);
  const folder = join(process.env.XDG_STATE_HOME, "fake-agent");
  mkdirSync(folder, { recursive: true });
  const files = { scenario: join(folder, "scenario.json"), input: join(folder, "input.log") };
  writeFileSync(files.scenario, JSON.stringify(scenario));
  process.env.FAKE_AGENT_SCENARIO = files.scenario;
  process.env.FAKE_AGENT_INPUT = files.input;
  return files;
}

/** Adds an account of `kind` as the sign-in does first, and leaves the stand-in's sign-in in its folder. */
async function signedInAccount(driver, kind) {
  const added = await invoke(driver, "add_harness_account", { kind, label: "Work" });
  if (added.error) throw new Error(added.error);
  const home = added.value.dir;
  if (kind === "claude") {
    writeFileSync(join(home, "fake-sign-in.json"), JSON.stringify({ authMethod: "claude.ai", email: "user@example.com", plan: "max" }));
    return;
  }
  const b64 = (text) => Buffer.from(text).toString("base64url");
  const claims = { email: "user@example.com", "https://api.openai.com/auth": { chatgpt_plan_type: "pro" } };
  writeFileSync(join(home, "auth.json"), JSON.stringify({ tokens: { id_token: [b64('{"alg":"none"}'), b64(JSON.stringify(claims)), "sig"].join(".") } }));
}

const DONE = "Added the Torque column and Gearbox X.";
const ASKED = "Add a Torque column and the Gearbox X product.";

/** Claude's stream-JSON turn: the tool use, its call over MCP, the text and the result. */
function claudeScenario(input) {
  const session = "fake-session-1";
  const event = (e) => ({ type: "stream_event", event: e });
  return {
    start: [{ write: [{ type: "system", subtype: "init", session_id: session, mcp_servers: [{ name: "zentrova", status: "connected" }] }] }],
    steps: [
      {
        match: "Add a Torque column",
        do: [
          { write: [{ type: "assistant", message: { id: "msg-1", role: "assistant", content: [{ type: "tool_use", id: "toolu_1", name: "mcp__zentrova__execute", input }] } }] },
          { mcp_call: { name: "execute", arguments: input, id: "toolu_1" } },
          {
            write: [
              event({ type: "message_start", message: { id: "msg-2", usage: { input_tokens: 10 } } }),
              event({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }),
              event({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text: DONE } }),
              event({ type: "content_block_stop", index: 0 }),
              event({ type: "message_delta", delta: { stop_reason: "end_turn" }, usage: { output_tokens: 4 } }),
              { type: "result", subtype: "success", is_error: false, result: DONE, session_id: session, usage: { input_tokens: 10, output_tokens: 4 } },
            ],
          },
        ],
      },
    ],
  };
}

/** Codex's app-server answers and a turn on thread "thr-1": the tool call over MCP, then the message. */
function codexScenario(input) {
  const answer = (method, result) => ({ match: `"method":"${method}"`, write: [{ jsonrpc: "2.0", id: "${id}", result }] });
  const note = (method, params) => ({ jsonrpc: "2.0", method, params: { threadId: "thr-1", ...params } });
  return {
    steps: [
      answer("initialize", { userAgent: "codex" }),
      answer("skills/extraRoots/set", {}),
      {
        match: '"method":"thread/start"',
        write: [{ jsonrpc: "2.0", id: "${id}", result: { thread: { id: "thr-1" } } }, note("thread/started", { thread: { id: "thr-1" } })],
      },
      {
        match: '"method":"turn/start"',
        do: [
          { write: [{ jsonrpc: "2.0", id: "${id}", result: { turn: { id: "turn-1" } } }, note("turn/started", {})] },
          { write: [note("item/started", { item: { type: "mcpToolCall", id: "call-1", server: "zentrova", tool: "execute", arguments: input } })] },
          { mcp_call: { name: "execute", arguments: input, id: "call-1", thread: "thr-1" } },
          {
            write: [
              note("item/agentMessage/delta", { itemId: "m1", delta: DONE }),
              note("item/completed", { item: { type: "agentMessage", id: "m1", text: DONE } }),
              note("turn/completed", { turn: { id: "turn-1" } }),
            ],
          },
        ],
      },
    ],
  };
}

describe("a whole subscription turn in the window", () => {
  it.each([
    ["Claude", "claude", { provider: "claude-cli", model: "opus" }, claudeScenario],
    ["Codex", "codex", { provider: "codex-cli", model: "gpt-6.1-sol" }, codexScenario],
  ])("runs a %s session whose tool call comes back through the MCP endpoint and changes the database", async (_name, kind, routing, scenario) => {
    // The database's id is the script's; it is known once the window is open, so the scenario reads the call's
    // arguments from what the turn sends instead of fixing them here.
    const files = installStandIn(kind, { steps: [] });
    const opened = await openOn(cloud.stub, startAnswers(routing, [routing.provider]));
    turn.session = opened.session;
    const { driver, db } = opened;
    writeFileSync(files.scenario, JSON.stringify(scenario(addColumn(db))));
    await signedInAccount(driver, kind);
    await ask(driver, ASKED);

    // The window shows the call with its result, and what the page's tool made is in the database.
    await expectColumnTurn(driver, db, DONE);
    // The managed build ran as a session of its kind, and the user's message reached it.
    const input = jsonLines(files.input);
    if (kind === "claude") expect(input[0]).toMatchObject({ type: "user", message: { role: "user" } });
    else expect(input.map((l) => l.method)).toEqual(expect.arrayContaining(["initialize", "initialized", "thread/start", "turn/start"]));
    expect(JSON.stringify(input)).toContain(ASKED);
  });
});
