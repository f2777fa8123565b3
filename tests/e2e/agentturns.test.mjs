// Whole agent turns in the real window, each started as the development start does (the cloud stand-in, the
// stored session, the first-run answers, data kept on this computer) and driven as a user does: a database from
// the library, "Spawn agent", a message typed and sent. The model is the fake provider.
import { describe, expect, it } from "vitest";
import { addColumn, ask, cloudStandIn, eachTurn, expectColumnTurn, openOnFakeModel, shown, windowButton } from "./support/agentWindow.mjs";
import { eventually, invoke, showing } from "./support/session.mjs";

const cloud = cloudStandIn();
// Each turn starts as a first start does, with a provider that has no replies left over from another test.
const turn = eachTurn({ fakeAi: true });

/** Opens the window on the fake provider; the test's session is closed after it. */
async function onFakeModel() {
  const opened = await openOnFakeModel(cloud.stub, turn.fake);
  turn.session = opened.session;
  return opened;
}

describe("a whole agent turn in the window", () => {
  it("runs an API model whose tool calls add a column and a record, showing who said what and each call's result", async () => {
    const { driver, db } = await onFakeModel();
    turn.fake.queue({ toolCalls: [{ id: "call-1", name: "execute", input: addColumn(db) }] }, { text: "Added the **Torque** column and Gearbox X." });
    await ask(driver, "Add a Torque column and the Gearbox X product.");

    await expectColumnTurn(driver, db, "Added the Torque column and Gearbox X.");
    // The model saw the script's answer (the follow-up suggestion, asked after the reply, aside).
    expect(JSON.stringify(turn.fake.requests.filter((r) => !r.aside).at(-1).body.messages)).toContain("made");
  });

  it("stops a turn whose database goes to the trash, and the window says why", async () => {
    const { driver, db } = await onFakeModel();
    turn.fake.queue({ text: "Reading every gearbox patent, this takes a while.", hold: true });
    await ask(driver, "Read every gearbox patent.");
    // The reply streams and holds: the turn is running when the database goes.
    await showing(driver, () => eventually(async () => (await shown(driver)).text.includes("Reading every gearbox patent, this takes"), "the streaming reply"));
    expect((await shown(driver)).status).toBe("Working…");
    expect((await invoke(driver, "local_db_trash", { id: db })).error).toBeUndefined();

    await showing(driver, () =>
      eventually(async () => (await shown(driver)).text.includes("That database is in the trash. Restore it to continue."), "the window saying why it stopped"),
    );
    await eventually(async () => (await driver.findElements(windowButton("Stop"))).length === 0, "the stopped turn");
    expect((await shown(driver)).status).not.toBe("Working…");
    turn.fake.release();
  });
});
