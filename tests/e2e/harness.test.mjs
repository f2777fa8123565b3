// Coding-agent sessions in the real window: the back end runs the stand-in
// program as its managed Claude build, a turn sent from an agent window goes
// through the real driver and start_agent, the program's tool call is
// answered over the real MCP endpoint, and Stop writes the interrupt line to
// the program.
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { By } from "selenium-webdriver";
import { currentPath, eventually, invoke, keyringStore, openSession, showing, waitForText } from "./support/session.mjs";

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
  scratch = mkdtempSync(join(tmpdir(), "zentrova-harness-e2e-"));
  stub = await startCloudStub();
  keyringStore("session_token", DEV_SESSION_TOKEN);
});
afterAll(async () => {
  await stub?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});
afterEach(async () => {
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
 * Opens the window with the program's scenario on the Claude subscription, with a signed-in account and a
 * database on this computer: the first turn calls "memorize" over MCP and answers in text, the second starts
 * its text and waits until it is interrupted.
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
  const kvDefaults = { aiConfig: { answered: true, connected: ["claude-cli"] }, aiRouting: { provider: "claude-cli", model: "opus" }, localStorageModeChoice: true };
  try {
    session = await openSession({ stub, kvDefaults });
  } finally {
    delete process.env.FAKE_AGENT_SCENARIO;
    delete process.env.FAKE_AGENT_INPUT;
    delete process.env.FAKE_AGENT_RECORD;
  }
  const { driver } = session;
  await eventually(async () => (await currentPath(driver)) === "/library", "the library");
  // An account signed in: the stand-in keeps that under the account's configuration home.
  const account = await invoke(driver, "add_harness_account", { kind: "claude", label: "Work" });
  const home = join(process.env.XDG_DATA_HOME, "com.zentrova.desktop", "harness", "accounts", "claude", account.value.id);
  mkdirSync(home, { recursive: true });
  writeFileSync(join(home, "fake-sign-in.json"), JSON.stringify({ authMethod: "claude.ai", email: "user@example.com", plan: "max" }));
  const db = (await invoke(driver, "local_db_create", { name: "Gears", org: "" })).value.id;
  await showing(driver, () => waitForText(driver, "Gears"));
  await driver.findElement(By.xpath('//a[normalize-space(.)="Gears"]')).click();
  const spawn = By.xpath('//button[contains(normalize-space(.), "Spawn agent")]');
  await showing(driver, () => eventually(async () => (await driver.findElements(spawn)).length > 0, "the database's sidebar"));
  await driver.findElement(spawn).click();
  await showing(driver, () => eventually(async () => (await driver.findElements(box)).length === 1, "the agent window"));
  return { driver, files, db };
}

const box = By.css("section[data-agent-window] textarea");
const windowButton = (name) => By.xpath(`//section[@data-agent-window]//button[normalize-space(.)=${JSON.stringify(name)}]`);
async function send(driver, text) {
  await driver.findElement(box).sendKeys(text);
  await driver.findElement(windowButton("Send")).click();
}
const windowStatus = (driver) => driver.executeScript('return document.querySelector("section[data-agent-window] [data-window-status]")?.textContent ?? "";');

const inputLines = (file) =>
  existsSync(file)
    ? readFileSync(file, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

const running = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};

describe("coding-agent sessions", () => {
  it("runs a Claude turn whose tool call the MCP endpoint answers, and interrupts the next on Stop", async () => {
    const { driver, files } = await open();
    await send(driver, "FIRST-TURN: how do gears work?");
    await showing(driver, () => eventually(async () => (await windowStatus(driver)) === "Finished", "the first turn", 60_000));
    await showing(driver, () => waitForText(driver, "Gears mesh."));
    // Only the back end's endpoint, routing to the memory tool, knows this answer.
    const card = await driver.findElement(By.css('section[data-agent-window] [data-tool="memorize"]'));
    expect(await card.getAttribute("data-tool-state")).toBe("done");
    expect(await driver.executeScript("return arguments[0].textContent;", card)).toContain("No memories yet.");

    // The managed build ran in its stream-JSON mode with the bridge's configuration.
    const record = JSON.parse(readFileSync(files.record, "utf8"));
    expect(record.argv).toEqual(expect.arrayContaining(["--input-format", "stream-json", "--output-format", "stream-json", "--mcp-config"]));
    const [turn] = inputLines(files.input);
    expect(turn).toMatchObject({ type: "user", message: { role: "user" }, parent_tool_use_id: null, session_id: expect.any(String) });
    expect(JSON.stringify(turn.message.content)).toContain("FIRST-TURN: how do gears work?");

    await send(driver, "SECOND-TURN: and pulleys?");
    await showing(driver, () => waitForText(driver, "Working on it"));
    await driver.findElement(windowButton("Stop")).click();
    let interrupt;
    await eventually(() => (interrupt = inputLines(files.input).find((l) => l.type === "control_request")), "the interrupt line");
    expect(interrupt).toEqual({ type: "control_request", request_id: expect.stringMatching(UUID), request: { subtype: "interrupt" } });
    expect(inputLines(files.input).map((l) => l.type)).toEqual(["user", "user", "control_request"]);
    // One program served both turns; closing the window ends it.
    await eventually(async () => (await driver.findElements(windowButton("Stop"))).length === 0, "the stopped turn");
    expect(running(record.pid)).toBe(true);
    await driver.findElement(By.css('section[data-agent-window] button[aria-label="Close"]')).click();
    await eventually(() => !running(record.pid), "the program to end");
  });
});
