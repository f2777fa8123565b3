// A device connector in the real window: added in the Connectors section with
// a custom header, its tools listed from the stand-in MCP server through the
// shell's HTTP client, its header kept in the run's keyring and out of the
// key-value store, and a device-local turn calling one of its tools.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeMcp } from "../../tools/fake-mcp/server.mjs";
import { currentPath, eventually, inPage, invoke, keyringLookup, waitForText } from "./support/session.mjs";
import { buttonByText, click, type } from "./support/act.mjs";
import { cloudForFile, fakeAnthropicConfig, storeFakeAnthropicKey } from "./support/hooks.mjs";

const HEADER_VALUE = "e2e-header-sekret";
const env = cloudForFile({ ai: {} });
let mcp = null;
beforeAll(async () => {
  mcp = await startFakeMcp();
});
afterAll(() => mcp?.close());

const field = (label) => `//label[starts-with(normalize-space(.), ${JSON.stringify(label)})]/input`;
const listings = () => mcp.requests.filter((r) => r.body?.method === "tools/list").length;

describe("connectors", () => {
  it("adds a custom-headers connector, keeps its header in the keyring and lets a turn call its tool", async () => {
    const aiConfig = fakeAnthropicConfig(env.fake);
    // The connector is this device's: the cloud is neither read nor written.
    const session = await env.open({ stub: env.stub, kvDefaults: { aiConfig, syncChoices: { connectors: { read: false, write: false } } } });
    const { driver } = session;
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    await eventually(() => inPage(driver, "return Boolean(local?.store && window.__zentrovaDev.agents);"), "the agent hooks");
    expect(await storeFakeAnthropicKey(driver, env.fake)).toEqual({ value: null });

    await driver.executeScript("window.__zentrovaDev.navigate('/library?settings=connectors')");
    await click(driver, buttonByText("Add MCP server"));
    await type(driver, field("Name"), "Fake MCP");
    await type(driver, field("Server URL"), `${mcp.url}/json`);
    await click(driver, "//label[starts-with(normalize-space(.), 'Authorization')]//select/option[normalize-space(.)='Custom headers']");
    await click(driver, buttonByText("Add header"));
    await type(driver, "//input[@aria-label='Header name']", "X-Token");
    await type(driver, "//input[@aria-label='Header value']", HEADER_VALUE);
    await click(driver, buttonByText("Save"));
    // Saving lists the tools once; the button lists them again.
    await waitForText(driver, "2 tools available.");
    expect(listings()).toBe(1);
    await click(driver, "//li[@aria-label='Fake MCP']//button[@aria-label='Refresh tools']");
    await eventually(() => listings() === 2, "the second listing");
    await waitForText(driver, "2 tools available.");
    expect(mcp.requests.every((r) => r.headers["x-token"] === HEADER_VALUE)).toBe(true);

    const stored = (await invoke(driver, "store_kv_get", { key: "connectors" })).value;
    const [record] = JSON.parse(stored).connectors;
    expect(record).toMatchObject({ name: "Fake MCP", slug: "fake-mcp", url: `${mcp.url}/json`, auth: { kind: "headers" } });
    expect(record.tools.map((t) => t.exposed)).toEqual(["mcp__fake-mcp__echo", "mcp__fake-mcp__lookup"]);
    expect(stored).not.toContain(HEADER_VALUE);
    expect(JSON.parse(keyringLookup(`connector:${record._id}`))).toEqual({ headers: { "X-Token": HEADER_VALUE } });

    const db = await inPage(driver, `const e = await local.store.createDatabase("Connector turns", ""); await local.router.data.refresh(); return e.id;`);
    env.fake.queue({ toolCalls: [{ id: "t1", name: "mcp__fake-mcp__echo", input: { text: "from the window" } }] }, { text: "It echoed." });
    const answer = await inPage(
      driver,
      `return window.__zentrovaDev.agents.turn("anthropic-key:claude-sonnet-5-5", arguments[0], "Echo through the connector", [arguments[1]]);`,
      db,
      record._id,
    );
    expect(answer.error).toBeUndefined();
    expect(answer).toMatchObject({ text: "It echoed.", tools: [{ name: "mcp__fake-mcp__echo", output: "from the window" }] });
    const turns = env.fake.requests.filter((r) => r.path === "/v1/messages");
    expect(turns[0].body.tools.map((t) => t.name)).toEqual(expect.arrayContaining(["mcp__fake-mcp__echo", "mcp__fake-mcp__lookup"]));
    expect(JSON.stringify(turns[1].body.messages)).toContain("from the window");
    const call = mcp.requests.find((r) => r.body?.method === "tools/call");
    expect(call).toMatchObject({ headers: { "x-token": HEADER_VALUE, "mcp-name": "echo" }, body: { params: { name: "echo", arguments: { text: "from the window" } } } });
  });
});
