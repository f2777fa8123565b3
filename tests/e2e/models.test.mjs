// Models in the real window: an own key at the fake provider's address, a
// one-shot completion through the stand-in Claude program, and a Claude
// subscription signed in with the code that the screen asks for after the link.
import { copyFileSync, chmodSync, existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { startWindowFakeAi } from "./support/hooks.mjs";
import { eventually, HANG_MS, invoke, keyringLookup, keyringStore, openSession, waitForText } from "./support/session.mjs";
import { buttonStarting, click } from "./support/act.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const fakeAgentScript = join(here, "..", "support", "fake_coding_agent.py");
const harness = join(process.env.XDG_DATA_HOME ?? "", "com.zentrova.desktop", "harness");
const agentRecord = join(process.env.XDG_DATA_HOME ?? "", "fake-agent-record.json");

let stub = null;
let fake = null;
let session = null;
beforeAll(async () => {
  stub = await startCloudStub();
  fake = await startWindowFakeAi({ models: ["tuned-1", "tuned-2"] });
});
afterAll(async () => {
  await fake?.close();
  await stub?.close();
});
beforeEach(() => keyringStore("session_token", DEV_SESSION_TOKEN));
afterEach(async () => {
  await session?.close();
  session = null;
  rmSync(join(harness, "claude"), { recursive: true, force: true });
  for (const name of ["FAKE_AGENT_STDOUT_HEX", "FAKE_AGENT_RECORD"]) delete process.env[name];
});

const stored = async (driver, key) => (await invoke(driver, "store_kv_get", { key })).value;
const openModels = (driver) => driver.executeScript("window.__zentrovaDev.navigate('/library?settings=models')");

/** Puts the stand-in program where the harness keeps Claude's build. */
function installFakeClaude() {
  const dest = join(harness, "claude", "claude");
  mkdirSync(dirname(dest), { recursive: true });
  copyFileSync(fakeAgentScript, dest);
  chmodSync(dest, 0o755);
}

describe("models", () => {
  it("tests a key at a custom endpoint before storing it, then re-tests it through the proxy", async () => {
    session = await openSession({ stub });
    const { driver } = session;
    await eventually(async () => (await driver.getCurrentUrl()).includes("/library"), "the library");
    await openModels(driver);
    const row = await driver.wait(async () => (await driver.findElements(By.xpath("//div[div/div[normalize-space(.)='OpenAI (API key)']]")))[0], HANG_MS);
    await row.findElement(By.xpath(".//button[normalize-space(.)='Connect']")).click();
    await driver.findElement(By.css("input[placeholder='sk-...']")).sendKeys("sk-e2e-typed");
    await driver.findElement(By.css("input[placeholder='https://api.openai.com/v1']")).sendKeys(`${fake.url}/v1`);
    await click(driver, buttonStarting("Save"));
    await waitForText(driver, "Disconnect");
    expect(fake.requests.map((r) => [r.method, r.path, r.headers.authorization])).toEqual([["GET", "/v1/models", "Bearer sk-e2e-typed"]]);
    expect(keyringLookup("openai_api_key")).toBe("sk-e2e-typed");
    expect(JSON.parse(await stored(driver, "aiConfig"))).toMatchObject({
      connected: ["openai-key"],
      byoConfig: { "openai-key": { baseUrl: `${fake.url}/v1`, models: ["tuned-1", "tuned-2"], keyOrigin: fake.url } },
    });

    // Without a typed key the stored one is tested by the back end's proxy, at the origin it was stored for.
    await click(driver, buttonStarting("Edit"));
    await click(driver, buttonStarting("Save"));
    await eventually(() => fake.requests.length === 2, "the re-test");
    expect(fake.requests[1]).toMatchObject({ path: "/v1/models", headers: { authorization: "Bearer sk-e2e-typed" } });
  });

  it("answers a one-shot completion through the Claude program", async () => {
    installFakeClaude();
    process.env.FAKE_AGENT_RECORD = agentRecord;
    const lines = [
      { type: "assistant", message: { content: [{ type: "text", text: "Prior art found." }] } },
      { type: "result", result: "Prior art found.", usage: { input_tokens: 5, output_tokens: 3 } },
    ];
    process.env.FAKE_AGENT_STDOUT_HEX = Buffer.from(lines.map((l) => JSON.stringify(l) + "\n").join("")).toString("hex");
    session = await openSession({ stub });
    const { driver } = session;
    await eventually(async () => (await driver.getCurrentUrl()).includes("/library"), "the library");
    const answer = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__zentrovaDev.ai.generate("claude-cli:haiku", "Any prior art?").then((text) => done({ text }), (e) => done({ error: String(e?.message ?? e) }));`,
    );
    expect(answer).toEqual({ text: "Prior art found." });
    const run = JSON.parse(readFileSync(agentRecord, "utf8"));
    expect(run.argv).toEqual([
      "-p", "--output-format", "stream-json", "--verbose", "--strict-mcp-config", "--tools", "", "--safe-mode", "--restricted",
      "--setting-sources", "", "--no-session-persistence", "--model", "haiku", "--system-prompt", "",
    ]);
    expect(run.env).toMatchObject({ CLAUDE_CODE_PROMPT_CACHE_TTL: "5m", CLAUDE_CODE_DISABLE_ADVISOR_TOOL: "1" });
  });

  it("signs in a Claude subscription at first run: the code field shows after the link, then the provider is connected", async () => {
    installFakeClaude();
    // The earlier tests answered the first-run questions in this home: ask them again.
    session = await openSession({ stub });
    await invoke(session.driver, "store_kv_set", { key: "aiConfig", value: JSON.stringify({ answered: false }) });
    await invoke(session.driver, "store_kv_delete", { key: "aiRouting" });
    await session.close();
    session = await openSession({ stub, kvDefaults: {} });
    const { driver } = session;
    await waitForText(driver, "Do you want to enable cloud sync for your data?");
    await click(driver, buttonStarting("No"));
    await waitForText(driver, "Do you want to use your own models or subscriptions?");
    await click(driver, buttonStarting("Yes"));
    await click(driver, buttonStarting("Claude"));
    await click(driver, buttonStarting("Subscription"));
    await waitForText(driver, "Opening browser for authentication...");
    await waitForText(driver, "https://example.test/login?code=1");
    const linkShown = Date.now();
    await waitForText(driver, "Waiting for your code...", HANG_MS);
    expect(Date.now() - linkShown).toBeGreaterThanOrEqual(3_000);
    await driver.findElement(By.css("input[aria-label='Code']")).sendKeys("123456");
    await click(driver, buttonStarting("Continue"));
    await eventually(async () => JSON.parse((await stored(driver, "aiConfig")) ?? "{}").connected?.includes("claude-cli"), "the connected subscription", HANG_MS);
    expect(JSON.parse(await stored(driver, "aiRouting"))).toMatchObject({ provider: "claude-cli", model: "sonnet" });
    expect(existsSync(join(harness, "claude", "claude"))).toBe(true);
  });
});
