// Whole agent turns in the real window, each started as the development start does (the cloud stand-in, the
// stored session, the first-run answers, data kept on this computer) and driven as a user does: a database from
// the library, "Spawn agent", a message typed and sent. The model is the fake provider, or the stand-in coding
// agent as the managed Claude or Codex build, whose tool call comes back over the real MCP endpoint.
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { startFakeAi } from "../../tools/fake-ai/server.mjs";
import { currentPath, eventually, invoke, keyringStore, openSession, programLog, showing, waitForText } from "./support/session.mjs";

const FAKE_AGENT = join(dirname(fileURLToPath(import.meta.url)), "..", "support", "fake_coding_agent.py");
const APP = "com.zentrova.desktop";

let stub = null;
let fake = null;
let session = null;
let scratch = "";
let pages = null;
let origin = "";
const PAGES = {
  "/catalogue": `<!doctype html><title>Gear catalogue</title><main><h1>Gear catalogue</h1><p>Planetary stages for wind turbines.</p></main>`,
  "/datasheet.txt": "Helical gear datasheet\nThe helical stage carries 40 kilonewton-metres at 12 rpm.\n",
};
beforeAll(async () => {
  const home = process.env.HOME ?? "";
  if (!(process.env.XDG_DATA_HOME ?? "").startsWith(`${home}/`)) throw new Error("the test runs without its own home and XDG folders");
  stub = await startCloudStub();
  fake = await startFakeAi();
  keyringStore("session_token", DEV_SESSION_TOKEN);
  scratch = mkdtempSync(join(tmpdir(), "zentrova-agent-turns-"));
  writeFileSync(join(scratch, "chromium"), `#!/bin/sh\nexec /usr/bin/chromium --no-sandbox --disable-gpu --disable-dev-shm-usage "$@"\n`, { mode: 0o755 });
  pages = createServer((req, res) => {
    const path = (req.url ?? "/").split("?")[0];
    const body = PAGES[path];
    if (!body) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": path.endsWith(".txt") ? "text/plain; charset=utf-8" : "text/html" }).end(body);
  });
  await new Promise((resolve) => pages.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${pages.address().port}`;
});
afterAll(async () => {
  await new Promise((resolve) => pages?.close(resolve));
  await fake?.close();
  await stub?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});
afterEach(async () => {
  await session?.close();
  session = null;
  for (const name of ["FAKE_AGENT_SCENARIO", "FAKE_AGENT_INPUT"]) delete process.env[name];
});

/** The first-run answers of the development start, with the model the test runs on. */
function startAnswers(routing, connected, byoConfig = {}) {
  return { aiConfig: { answered: true, connected, byoConfig }, aiRouting: routing, localStorageModeChoice: true };
}

/** Opens the window on the library and makes a database on this computer, as the library's "New database" does. */
async function openOn(kvDefaults, args = []) {
  session = await openSession({ stub, kvDefaults, args });
  const { driver } = session;
  await eventually(async () => (await currentPath(driver)) === "/library", "the library");
  const created = await invoke(driver, "local_db_create", { name: "Gearboxes", org: "" });
  if (created.error) throw new Error(created.error);
  return { driver, db: created.value.id };
}

const windowButton = (name) => By.xpath(`//section[@data-agent-window]//button[normalize-space(.)=${JSON.stringify(name)}]`);

/** Opens the database from the library and an agent window from its sidebar, and sends `text`. */
async function ask(driver, text) {
  await showing(driver, () => waitForText(driver, "Gearboxes"));
  await driver.findElement(By.xpath('//a[normalize-space(.)="Gearboxes"]')).click();
  const spawn = By.xpath('//button[contains(normalize-space(.), "Spawn agent")]');
  await showing(driver, () => eventually(async () => (await driver.findElements(spawn)).length > 0, "the database's sidebar"));
  await driver.findElement(spawn).click();
  const box = By.css("section[data-agent-window] textarea");
  await showing(driver, () => eventually(async () => (await driver.findElements(box)).length === 1, "the agent window"));
  await driver.findElement(box).sendKeys(text);
  await driver.findElement(windowButton("Send")).click();
}

const query = async (driver, db, name, params = {}) => {
  const answer = await invoke(driver, "local_query", { db, name, params });
  if (answer.error) throw new Error(answer.error);
  return answer.value;
};

/** What the window shows of its conversation: each message's role and author, and each tool card. */
const shown = (driver) =>
  driver.executeScript(`
    const w = document.querySelector("section[data-agent-window]");
    return {
      messages: [...w.querySelectorAll("[data-role]")].map((m) => [m.getAttribute("data-role"), m.querySelector("[data-author]")?.textContent ?? ""]),
      tools: [...w.querySelectorAll("[data-tool]")].map((t) => ({ name: t.getAttribute("data-tool"), state: t.getAttribute("data-tool-state"), text: t.textContent })),
      status: w.querySelector("[data-window-status]")?.textContent ?? "",
      text: w.innerText,
    };`);

const addColumn = (db) => ({
  name: "Add the Torque column",
  code: `const made = await createAttribute({ database: ${JSON.stringify(db)}, object: "product", name: "Torque", type: "text" });
         const product = await addProduct({ database: ${JSON.stringify(db)}, name: "Gearbox X" });
         return { made, product };`,
});

/** Copies the stand-in to the managed place of `kind`, adds an account and signs it in. */
async function managed(driver, kind) {
  const data = join(process.env.XDG_DATA_HOME, APP, "harness");
  const binary = kind === "claude" ? join(data, "claude", "claude") : join(data, "codex", "vendor", "x86_64-unknown-linux-musl", "bin", "codex");
  mkdirSync(dirname(binary), { recursive: true });
  copyFileSync(FAKE_AGENT, binary);
  chmodSync(binary, 0o750);
  const added = await invoke(driver, "add_harness_account", { kind, label: "Work" });
  if (added.error) throw new Error(added.error);
  const home = join(data, "accounts", kind, added.value.id);
  mkdirSync(home, { recursive: true });
  if (kind === "claude") writeFileSync(join(home, "fake-sign-in.json"), JSON.stringify({ authMethod: "claude.ai", email: "user@example.com", plan: "max" }));
  else {
    const b64 = (s) => Buffer.from(s).toString("base64url");
    const claims = { email: "user@example.com", "https://api.openai.com/auth": { chatgpt_plan_type: "pro" } };
    writeFileSync(join(home, "auth.json"), JSON.stringify({ tokens: { id_token: [b64('{"alg":"none"}'), b64(JSON.stringify(claims)), "sig"].join(".") } }));
  }
}

/** Lines of the Claude stand-in's stream-JSON output. */
const claude = {
  init: { type: "system", subtype: "init", session_id: "fake-session-1", mcp_servers: [{ name: "zentrova", status: "connected" }] },
  toolUse: (id, name, input) => ({ type: "assistant", message: { id: `msg-${id}`, role: "assistant", content: [{ type: "tool_use", id, name, input }] } }),
  text: (message, text) => [
    { type: "stream_event", event: { type: "message_start", message: { id: message, usage: { input_tokens: 10 } } } },
    { type: "stream_event", event: { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } } },
    { type: "stream_event", event: { type: "content_block_delta", index: 0, delta: { type: "text_delta", text } } },
    { type: "stream_event", event: { type: "content_block_stop", index: 0 } },
    { type: "stream_event", event: { type: "message_delta", delta: { stop_reason: "end_turn" }, usage: { output_tokens: 4 } } },
  ],
  result: (text) => ({ type: "result", subtype: "success", is_error: false, result: text, session_id: "fake-session-1", usage: { input_tokens: 10, output_tokens: 4 } }),
};

/** The Codex stand-in's app-server answers and notifications, on thread "thr-1". */
const codex = {
  answer: (method, result) => ({ match: `"method":"${method}"`, write: [{ jsonrpc: "2.0", id: "${id}", result }] }),
  note: (method, params) => ({ jsonrpc: "2.0", method, params: { threadId: "thr-1", ...params } }),
};

function scenario(content) {
  const file = join(scratch, `scenario-${Date.now()}.json`);
  writeFileSync(file, JSON.stringify(content));
  process.env.FAKE_AGENT_SCENARIO = file;
}

describe("a whole agent turn in the window", () => {
  it("runs an API model whose tool calls add a column and a record, showing who said what and each call's result", async () => {
    const key = { "anthropic-key": { baseUrl: `${fake.url}/v1`, keyOrigin: fake.url } };
    const { driver, db } = await openOn(startAnswers({ provider: "anthropic-key", model: "claude-sonnet-5-5" }, ["anthropic-key"], key));
    expect(await invoke(driver, "secret_set", { key: "anthropic_api_key", value: "sk-ant-e2e", origin: fake.url })).toEqual({ value: null });
    fake.queue({ toolCalls: [{ id: "call-1", name: "execute", input: addColumn(db) }] }, { text: "Added the **Torque** column and Gearbox X." });
    await ask(driver, "Add a Torque column and the Gearbox X product.");

    await showing(driver, () => eventually(async () => (await shown(driver)).status === "Finished", "the finished turn", 60_000));
    const seen = await shown(driver);
    expect(seen.messages).toEqual([
      ["user", "You"],
      ["assistant", "Agent"],
    ]);
    expect(seen.tools).toEqual([expect.objectContaining({ name: "execute", state: "done" })]);
    expect(seen.tools[0].text).toContain("createAttribute");
    expect(seen.text).toContain("Added the Torque column and Gearbox X.");
    // The model saw the script's answer, and the database holds what it made.
    expect(JSON.stringify(fake.requests.at(-1).body.messages)).toContain("made");
    expect((await query(driver, db, "attributes_by_db")).map((a) => a.name)).toContain("Torque");
    expect((await query(driver, db, "products_by_db")).map((p) => p.name)).toContain("Gearbox X");
  });

  it.only.each([
    ["Claude", "claude", { provider: "claude-cli", model: "opus" }],
    ["Codex", "codex", { provider: "codex-cli", model: "gpt-6.1-sol" }],
  ])("runs a %s subscription session whose tool call comes back through the MCP endpoint and changes the database", async (_name, kind, routing) => {
    const { driver, db } = await openOn(startAnswers(routing, [routing.provider]));
    await managed(driver, kind);
    const input = addColumn(db);
    const done = "Added the Torque column.";
    if (kind === "claude")
      scenario({
        start: [{ write: [claude.init] }],
        steps: [
          {
            match: "Add a Torque column",
            do: [
              { write: [claude.toolUse("toolu_1", "mcp__zentrova__execute", input)] },
              { mcp_call: { name: "execute", arguments: input, id: "toolu_1" } },
              { write: [...claude.text("msg-2", done), claude.result(done)] },
            ],
          },
        ],
      });
    else
      scenario({
        steps: [
          codex.answer("initialize", { userAgent: "codex" }),
          codex.answer("skills/extraRoots/set", {}),
          { match: '"method":"thread/start"', write: [{ jsonrpc: "2.0", id: "${id}", result: { thread: { id: "thr-1" } } }, codex.note("thread/started", { thread: { id: "thr-1" } })] },
          {
            match: '"method":"turn/start"',
            do: [
              { write: [{ jsonrpc: "2.0", id: "${id}", result: { turn: { id: "turn-1" } } }, codex.note("turn/started", {})] },
              { write: [codex.note("item/started", { item: { type: "mcpToolCall", id: "call-1", server: "zentrova", tool: "execute", arguments: input } })] },
              { mcp_call: { name: "execute", arguments: input, id: "call-1", thread: "thr-1" } },
              { write: [codex.note("item/agentMessage/delta", { itemId: "m1", delta: done }), codex.note("item/completed", { item: { type: "agentMessage", id: "m1", text: done } }), codex.note("turn/completed", { turn: { id: "turn-1" } })] },
            ],
          },
        ],
      });
    await ask(driver, "Add a Torque column and the Gearbox X product.");

    await showing(driver, () => eventually(async () => (await shown(driver)).status === "Finished", "the finished turn", 60_000));
    const seen = await shown(driver);
    console.log("SEEN", JSON.stringify(seen), programLog().slice(-3000));
    expect(seen.tools).toEqual([expect.objectContaining({ name: "execute", state: "done" })]);
    expect(seen.text).toContain(done);
    expect((await query(driver, db, "attributes_by_db")).map((a) => a.name)).toContain("Torque");
  });

  it("browses a page served here, shows the live view, and saves a file whose text a later call finds", async () => {
    const key = { "anthropic-key": { baseUrl: `${fake.url}/v1`, keyOrigin: fake.url } };
    const { driver, db } = await openOn(startAnswers({ provider: "anthropic-key", model: "claude-sonnet-5-5" }, ["anthropic-key"], key), ["--dev-browser-dir", scratch]);
    await invoke(driver, "secret_set", { key: "anthropic_api_key", value: "sk-ant-e2e", origin: fake.url });
    const browse = { database: db, actions: [{ action: "navigate", url: `${origin}/catalogue` }, { action: "save-file", url: `${origin}/datasheet.txt` }], screenshot: false };
    fake.queue({ toolCalls: [{ id: "b1", name: "browse", input: browse }], hold: true }, { text: "Saved the datasheet." });
    await ask(driver, "Open the gear catalogue and save its datasheet.");

    // While the turn is held, the window shows the agent's live browser, which opens at full size on its page.
    const open = By.css("section[data-agent-window] [data-open-browser]");
    await showing(driver, () => eventually(async () => (await driver.findElements(open)).length > 0, "the live browser card", 60_000));
    await driver.findElement(open).click();
    await eventually(async () => (await currentPath(driver)).startsWith("/browser/"), "the browser's page");
    await showing(driver, () => eventually(async () => (await driver.findElements(By.css('main [data-browser] img[alt^="Live view of"]'))).length === 1, "the live picture"));
    await driver.findElement(By.xpath('//button[normalize-space(.)="Close browser"]')).click();
    await showing(driver, () => waitForText(driver, "This browser has closed."));
    fake.release();

    await eventually(() => fake.requests.filter((r) => r.path === "/v1/messages").length === 2, "the reply after the browse", 60_000);
    const saved = JSON.stringify(fake.requests.at(-1).body.messages).match(/saved datasheet\.txt as file ([^\s"\\]+)/);
    expect(saved).not.toBeNull();
    const file = saved[1];
    // The file's text is read as an upload's is, and a script then finds it.
    await eventually(async () => (await invoke(driver, "local_media_get_bytes", { db, key: `${file}.md.json` })).value != null, "the file's text", 60_000);
    fake.queue(
      { toolCalls: [{ id: "s1", name: "execute", input: { name: "Search the datasheet", code: `return await searchFile({ database: ${JSON.stringify(db)}, file: ${JSON.stringify(file)}, query: "kilonewton" });` } }] },
      { text: "It carries 40 kNm." },
    );
    await driver.findElement(By.css("section[data-agent-window] textarea")).sendKeys("How much torque does it carry?");
    await driver.findElement(windowButton("Send")).click();
    await eventually(() => fake.requests.filter((r) => r.path === "/v1/messages").length === 4, "the search's reply", 60_000);
    expect(JSON.stringify(fake.requests.at(-1).body.messages)).toContain("The helical stage carries 40 kilonewton-metres at 12 rpm.");
  });

  it("stops a turn whose database goes to the trash, and the window says why", async () => {
    const key = { "anthropic-key": { baseUrl: `${fake.url}/v1`, keyOrigin: fake.url } };
    const { driver, db } = await openOn(startAnswers({ provider: "anthropic-key", model: "claude-sonnet-5-5" }, ["anthropic-key"], key));
    await invoke(driver, "secret_set", { key: "anthropic_api_key", value: "sk-ant-e2e", origin: fake.url });
    fake.queue({ text: "Reading every gearbox patent, this takes a while.", hold: true });
    await ask(driver, "Read every gearbox patent.");
    await showing(driver, () => waitForText(driver, "Reading every gearbox patent", 60_000));
    expect((await invoke(driver, "local_db_trash", { id: db })).error).toBeUndefined();
    await showing(driver, () => waitForText(driver, "That database is in the trash. Restore it to continue."));
    await eventually(async () => (await driver.findElements(windowButton("Stop"))).length === 0, "the stopped turn");
    fake.release();
  });
});
