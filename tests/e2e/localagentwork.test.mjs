// An API-model agent working in a database kept on this computer, in the real window: its script adds patents
// by number (their documents fetched from the made-up corpus), edits a value, writes a note, tags a record and
// charts claim 1 against a product, all in the local data; it then starts two subagents that each read a patent;
// and the user undoes the agent's last step from the database's history buttons. A connector chosen in the conversation's
// composer gives the agent its tools.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { By, Key } from "selenium-webdriver";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { corpusNumber, patentCorpus } from "../../tools/cloud-stub/corpus.mjs";
import { startFakeMcp } from "../../tools/fake-mcp/server.mjs";
import { click, find, type } from "./support/act.mjs";
import { ask, eachTurn, finished, openOnFakeModel, shown, windowButton } from "./support/agentWindow.mjs";
import { dialogClosed, eventually, HANG_MS, inPage, keyringStore, showing, waitForText } from "./support/session.mjs";

const held = { stub: null, mcp: null };
beforeAll(async () => {
  held.stub = await startCloudStub({ corpus: true });
  held.mcp = await startFakeMcp();
  keyringStore("session_token", DEV_SESSION_TOKEN);
});
afterAll(async () => {
  await held.stub?.close();
  await held.mcp?.close();
});
const turn = eachTurn({ fakeAi: true });

const NUMBERS = [0, 1, 2].map(corpusNumber);
// The opening words of claim 1 of the first patent, as the agent quotes them in its chart.
const claimOpening = patentCorpus().documents.get(NUMBERS[0]).claims[0].content[0].content[0].text;

/** The agent's script: every write goes to the database on this computer. */
const work = (db) => ({
  name: "Chart the gearbox patents",
  code: `const database = ${JSON.stringify(db)};
    const added = await addRecords({ database, object: "patent", ids: ${JSON.stringify(NUMBERS)} });
    await createAttribute({ database, object: "patent", name: "Relevance", type: "text" });
    await editRecord({ database, object: "patent", id: added.added[0], fields: { Relevance: "high" } });
    const tag = await createTag({ name: "Gear patents" });
    await createAttribute({ database, object: "patent", name: "Tag", type: "text" });
    await editRecord({ database, object: "patent", id: added.added[1], fields: { Tag: "Gear patents" } });
    const page = await createPage({ database, name: "Findings", type: "note" });
    const note = page.id ?? page._id ?? page.page ?? page;
    await updateNote({ database, note, text: "Three gearbox patents.\\nClaim 1 of the first reads on Gearbox X." });
    const read = await getNote({ database, note });
    const product = await addProduct({ database, name: "Gearbox X" });
    const target = product.id ?? product._id ?? product.product ?? product;
    await createMapping({ database, patent: added.added[0], target, kind: "product" });
    const chart = await updateMapping({ database, patent: added.added[0], target, claims: [{ claim: 1, rows: [{ claim: [${JSON.stringify(claimOpening)}], status: "yes", text: "Gearbox X has it." }] }] });
    return { added: added.added, tag: Boolean(tag), note: read, chart };`,
});

const spawn = {
  name: "Read two patents",
  code: `const started = await spawnAgents({ agents: [
      { label: "Read ${NUMBERS[0]}", prompt: "Read patent ${NUMBERS[0]} and say what it claims." },
      { label: "Read ${NUMBERS[1]}", prompt: "Read patent ${NUMBERS[1]} and say what it claims." },
    ] });
    return started;`,
};

const historyButton = (word) => By.xpath(`//span[@aria-label="History"]//button[starts-with(normalize-space(.), ${JSON.stringify(word)})]`);

describe("an agent in a database on this computer", () => {
  it("adds, edits, notes, tags and charts locally, starts two subagents, and the user undoes its last step", async () => {
    const opened = await openOnFakeModel(held.stub, turn.fake);
    turn.session = opened.session;
    const { driver, db } = opened;

    turn.fake.queue({ toolCalls: [{ id: "call-1", name: "execute", input: work(db) }] }, { text: "Charted claim 1 of the first patent against Gearbox X." });
    await ask(driver, "Add the three gearbox patents, note what you find and chart claim 1 against Gearbox X.");
    await finished(driver);
    const seen = await shown(driver);
    expect(seen.tools).toEqual([expect.objectContaining({ name: "execute", state: "done" })]);
    expect(seen.text).toContain("Charted claim 1 of the first patent against Gearbox X.");
    // What the model saw of its script: every step ran in the local data.
    const results = turn.fake.requests
      .flatMap((r) => (Array.isArray(r.body?.messages) ? r.body.messages : []))
      .flatMap((m) => (Array.isArray(m.content) ? m.content : []))
      .filter((part) => part.type === "tool_result");
    const answer = JSON.stringify(results);
    for (const number of NUMBERS) expect(answer).toContain(number);
    expect(answer).toContain("Claim 1 of the first reads on Gearbox X.");
    expect(answer).toContain("Gear patents");
    const stack = () => inPage(driver, `return local.router.runLocalQuery("operations:getStack", { database: arguments[0] });`, db);
    const patents = () => inPage(driver, `return (await local.store.query(arguments[0], "records_list", { object: "patent" })).length;`, db);
    expect(await patents()).toBe(3);
    // Their documents were fetched as the search screen's import fetches them: the table shows their claims.
    await showing(driver, () =>
      eventually(async () => (await driver.executeScript("return document.body.innerText")).includes(claimOpening.slice(0, 40)), "the patents' claims"),
    );
    // The agent's last step, under its name: the chart it wrote.
    const last = (await stack()).undo;
    expect(last).toMatchObject({
      label: expect.stringContaining("Add claim chart"),
      agent: {
        id: expect.any(String),
        title: expect.stringContaining("Add the three gearbox patents"),
      },
    });

    // The user undoes the agent's last step (the chart it wrote) from the database's history.
    await eventually(async () => (await (await find(driver, historyButton("Undo"))).getText()).includes("Add claim chart"), "the agent's step to undo");
    await click(driver, historyButton("Undo"));
    await showing(driver, () => eventually(async () => (await stack()).undo?.step !== last.step, "the agent's last step undone"));
    expect(await patents()).toBe(3);

    // Two subagents, each reading a patent, run on this computer. Which reply reaches which of them depends on
    // the order they ask in; every reply is taken, and both patents get read.
    const before = turn.fake.requests.length;
    const read = (number) => ({
      name: `Read ${number}`,
      code: `return await getRecord({ database: ${JSON.stringify(db)}, object: "patent", id: ${JSON.stringify(number)} });`,
    });
    turn.fake.queue(
      { toolCalls: [{ id: "call-2", name: "execute", input: spawn }] },
      {
        toolCalls: [{ id: "read-1", name: "execute", input: read(NUMBERS[0]) }],
      },
      {
        toolCalls: [{ id: "read-2", name: "execute", input: read(NUMBERS[1]) }],
      },
      { text: "Started two readers." },
      { text: "It claims an assembly." },
      { text: "It claims an assembly too." },
    );
    const box = By.css("section[data-agent-window] textarea");
    await type(driver, box, "Have two subagents read the first two patents.");
    await click(driver, windowButton("Send"));
    const later = () => JSON.stringify(turn.fake.requests.slice(before).map((r) => r.body?.messages ?? ""));
    await showing(driver, () =>
      eventually(
        () => later().includes(`Read patent ${NUMBERS[0]}`) && later().includes(`Read patent ${NUMBERS[1]}`),
        "each subagent's turn on the model",
        60_000,
      ),
    );
    // Each read answered its patent's record from the local data.
    const readResults = () =>
      turn.fake.requests
        .slice(before)
        .flatMap((r) => (Array.isArray(r.body?.messages) ? r.body.messages : []))
        .flatMap((m) => (Array.isArray(m.content) ? m.content : []))
        .filter((part) => part.type === "tool_result" && String(part.tool_use_id).startsWith("read-"))
        .map((part) => JSON.parse(JSON.parse(part.content).result).publication_number);
    await showing(driver, () => eventually(() => readResults().length === 2, "both patents read", 60_000));
    expect(readResults().sort()).toEqual([NUMBERS[0], NUMBERS[1]]);
  });

  it("lets the agent call the tool of a connector chosen for the conversation", async () => {
    const opened = await openOnFakeModel(held.stub, turn.fake);
    turn.session = opened.session;
    const { driver, db } = opened;

    // The connector, added in Settings as a user adds one.
    await driver.executeScript("window.__zentrovaDev.navigate('/library?settings=connectors')");
    await click(driver, '//button[normalize-space(.)="Add MCP server"]');
    await type(driver, '//label[starts-with(normalize-space(.), "Name")]/input', "Fake MCP");
    await type(driver, '//label[starts-with(normalize-space(.), "Server URL")]/input', `${held.mcp.url}/json`);
    await click(driver, '//button[normalize-space(.)="Save"]');
    await waitForText(driver, "2 tools available.");
    await driver.executeScript("window.__zentrovaDev.navigate('/library')");
    // The settings dialog closes with an animation; until it is gone it lies over the library.
    await dialogClosed(driver, "dialog");

    // Chosen in the conversation's composer, then the message sent.
    await click(driver, '//a[normalize-space(.)="Gearboxes"]');
    await click(driver, '//button[contains(normalize-space(.), "Spawn agent")]');
    await click(driver, '//section[@data-agent-window]//button[@aria-label="Connectors"]');
    await click(driver, '//*[@role="menuitemcheckbox"][normalize-space(.)="Fake MCP"]');
    await eventually(
      async () => (await (await find(driver, "section[data-agent-window] [data-connectors]")).getAttribute("data-connectors")) === "1",
      "the chosen connector",
    );
    // The menu of connectors is closed as from the keyboard, at the menu itself (the item chosen may be gone).
    if ((await driver.findElements(By.css('[role="menu"]'))).length > 0) await type(driver, '[role="menu"]', Key.ESCAPE);
    await dialogClosed(driver, "menu");
    turn.fake.queue(
      {
        toolCalls: [
          {
            id: "t1",
            name: "mcp__fake-mcp__echo",
            input: { text: `gearboxes in ${db}` },
          },
        ],
      },
      { text: "It echoed." },
    );
    await type(driver, "//section[@data-agent-window]//textarea", "Echo through the connector.");
    await click(driver, windowButton("Send"));
    await finished(driver);

    const turns = turn.fake.requests.filter((r) => r.path === "/v1/messages" && Array.isArray(r.body?.tools) && r.body.tools.length > 0);
    expect(turns[0].body.tools.map((t) => t.name)).toEqual(expect.arrayContaining(["mcp__fake-mcp__echo", "mcp__fake-mcp__lookup"]));
    const call = held.mcp.requests.find((r) => r.body?.method === "tools/call");
    expect(call).toMatchObject({
      body: {
        params: { name: "echo", arguments: { text: `gearboxes in ${db}` } },
      },
    });
    expect((await shown(driver)).text).toContain("It echoed.");
  });
});
