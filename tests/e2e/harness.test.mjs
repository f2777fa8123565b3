// Coding-agent sessions in the real window: the back end runs the stand-in
// program as its managed Claude build, a turn goes through the real driver
// and start_agent, the program's tool call is answered over the real MCP
// endpoint, and an abort writes the interrupt line to the program.
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { jsonLines } from "./support/agentWindow.mjs";
import { currentPath, eventually, inPage, keyringStore, openSession } from "./support/session.mjs";

const FAKE_AGENT = join(dirname(fileURLToPath(import.meta.url)), "..", "support", "fake_coding_agent.py");
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

let stub = null;
let session = null;
let scratch = "";
beforeAll(async () => {
  const home = process.env.HOME ?? "";
  const data = process.env.XDG_DATA_HOME ?? "";
  // The runner gives the test its own HOME and XDG folders; never touch the real ones.
  if (!data.startsWith(`${home}/`)) throw new Error("the test runs without its own home and XDG folders");
  const managed = join(data, "com.zentrova.desktop", "harness", "claude", "claude");
  mkdirSync(dirname(managed), { recursive: true });
  copyFileSync(FAKE_AGENT, managed);
  chmodSync(managed, 0o750);
  // Signed in: the stand-in keeps that under its configuration home, ~/.claude without an account.
  mkdirSync(join(home, ".claude"), { recursive: true });
  writeFileSync(join(home, ".claude", "fake-sign-in.json"), JSON.stringify({ authMethod: "claude.ai", email: "user@example.com", plan: "max" }));
  scratch = mkdtempSync(join(tmpdir(), "zentrova-harness-e2e-"));
  stub = await startCloudStub();
  keyringStore("session_token", DEV_SESSION_TOKEN);
});
afterAll(async () => {
  await stub?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});
afterEach(async () => {
  if (session) await inPage(session.driver, "return window.__zentrovaDev.agents?.harness.dispose();").catch(() => {});
  await session?.close();
  session = null;
});

/** Lines of the program's stream-JSON output. */
const stream = {
  init: { type: "system", subtype: "init", session_id: "fake-session-1", mcp_servers: [{ name: "zentrova", status: "connected" }] },
  toolUse: (id, name, input) => ({ type: "assistant", message: { id: `msg-${id}`, role: "assistant", content: [{ type: "tool_use", id, name, input }] } }),
  text: (message, text) => [
    { type: "stream_event", event: { type: "message_start", message: { id: message, usage: { input_tokens: 10 } } } },
    { type: "stream_event", event: { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } } },
    { type: "stream_event", event: { type: "content_block_delta", index: 0, delta: { type: "text_delta", text } } },
  ],
  endText: [
    { type: "stream_event", event: { type: "content_block_stop", index: 0 } },
    { type: "stream_event", event: { type: "message_delta", delta: { stop_reason: "end_turn" }, usage: { output_tokens: 4 } } },
  ],
  result: (text) => ({ type: "result", subtype: "success", is_error: false, result: text, session_id: "fake-session-1", usage: { input_tokens: 10, output_tokens: 4 } }),
};

/**
 * Opens the window with the program's scenario: the first turn calls
 * "memorize" over MCP and answers in text, the second starts its text and
 * waits until it is interrupted.
 */
async function open() {
  const files = { scenario: join(scratch, "scenario.json"), input: join(scratch, "input.log"), record: join(scratch, "record.json") };
  rmSync(files.input, { force: true });
  rmSync(files.record, { force: true });
  writeFileSync(
    files.scenario,
    JSON.stringify({
      start: [{ write: [stream.init] }],
      steps: [
        {
          match: "FIRST-TURN",
          do: [
            { write: [stream.toolUse("toolu_1", "mcp__zentrova__memorize", {})] },
            { mcp_call: { name: "memorize", arguments: {}, id: "toolu_1" } },
            { write: [...stream.text("msg-2", "Gears mesh."), ...stream.endText, stream.result("Gears mesh.")] },
          ],
        },
        { match: "SECOND-TURN", write: stream.text("msg-3", "Working on it") },
        { match: '"subtype":"interrupt"', write: [stream.result("")] },
      ],
    }),
  );
  process.env.FAKE_AGENT_SCENARIO = files.scenario;
  process.env.FAKE_AGENT_INPUT = files.input;
  process.env.FAKE_AGENT_RECORD = files.record;
  try {
    session = await openSession({ stub });
  } finally {
    delete process.env.FAKE_AGENT_SCENARIO;
    delete process.env.FAKE_AGENT_INPUT;
    delete process.env.FAKE_AGENT_RECORD;
  }
  const { driver } = session;
  await eventually(async () => (await currentPath(driver)) === "/library", "the library");
  await eventually(() => inPage(driver, "return Boolean(window.__zentrovaDev?.agents?.harness);"), "the harness hooks");
  return { driver, files };
}

const running = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};

describe("coding-agent sessions", () => {
  it("runs a Claude turn whose tool call the MCP endpoint answers, and interrupts the next on abort", async () => {
    const { driver, files } = await open();
    const first = await inPage(driver, `return window.__zentrovaDev.agents.harness.turn("FIRST-TURN: how do gears work?");`);
    expect(first.error).toBeUndefined();
    expect(first).toMatchObject({ text: "Gears mesh.", finished: true });
    // Only the back end's endpoint, routing to the memory tool, knows this answer.
    expect(first.tools).toEqual([{ id: "toolu_1", name: "memorize", input: {}, output: expect.anything() }]);
    expect(JSON.stringify(first.tools[0].output)).toContain("No memories yet.");

    // The managed build ran in its stream-JSON mode with the bridge's configuration.
    const record = JSON.parse(readFileSync(files.record, "utf8"));
    expect(record.argv).toEqual(expect.arrayContaining(["--input-format", "stream-json", "--output-format", "stream-json", "--mcp-config"]));
    const [turn] = jsonLines(files.input);
    expect(turn).toMatchObject({ type: "user", message: { role: "user" }, parent_tool_use_id: null, session_id: expect.any(String) });
    expect(JSON.stringify(turn.message.content)).toContain("FIRST-TURN: how do gears work?");

    await inPage(driver, `return window.__zentrovaDev.agents.harness.begin("SECOND-TURN: and pulleys?");`);
    const aborted = await inPage(driver, "return window.__zentrovaDev.agents.harness.abort();");
    expect(aborted.text).toBe("Working on it");
    expect(aborted.error).toBeUndefined();
    let interrupt;
    await eventually(() => (interrupt = jsonLines(files.input).find((l) => l.type === "control_request")), "the interrupt line");
    expect(interrupt).toEqual({ type: "control_request", request_id: expect.stringMatching(UUID), request: { subtype: "interrupt" } });
    expect(jsonLines(files.input).map((l) => l.type)).toEqual(["user", "user", "control_request"]);

    // Ending the session stops the program.
    await inPage(driver, "return window.__zentrovaDev.agents.harness.dispose();");
    await eventually(() => !running(record.pid), "the program to end");
  });
});
