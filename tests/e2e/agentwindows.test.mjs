// An agent window in the real window: on a device-local database, a message with a PDF sent against the fake
// provider, a second message queued while the reply streams and sent when it ends, then a stop.
import { describe, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { currentPath, eventually, inPage } from "./support/session.mjs";
import { buttonByText, click, type } from "./support/act.mjs";
import { cloudForFile, fakeAnthropicConfig, storeFakeAnthropicKey } from "./support/hooks.mjs";

const env = cloudForFile({ ai: {} });

/** A one-page PDF whose text layer reads `text`, with a cross-reference table that adds up. */
function onePagePdf(text) {
  const content = `BT /F1 18 Tf 72 720 Td (${text}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let pdf = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, "latin1").toString("base64");
}

const BOX = "section[data-agent-window] textarea";
const WINDOW = "//section[@data-agent-window]";
const hasText = (driver, text) => inPage(driver, "return document.body.innerText.includes(arguments[0]);", text);

describe("agent windows", () => {
  it("sends with a PDF, queues a message while the reply streams, and stops the next turn", async () => {
    const aiConfig = fakeAnthropicConfig(env.fake);
    const aiRouting = { provider: "anthropic-key", model: "claude-sonnet-5-5" };
    const session = await env.open({ stub: env.stub, kvDefaults: { aiConfig, aiRouting, localStorageModeChoice: true } });
    const { driver } = session;
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    await eventually(() => inPage(driver, "return Boolean(local?.store);"), "the local data layer");
    expect(await storeFakeAnthropicKey(driver, env.fake)).toEqual({ value: null });
    const db = await inPage(driver, `const e = await local.store.createDatabase("Gears", ""); await local.router.data.refresh(); return e.id;`);

    await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/${db}?p=agents`);
    const newAgent = By.xpath('//button[normalize-space(.)="New agent"]');
    await eventually(async () => (await driver.findElements(newAgent)).length === 1, "the agents page");
    await driver.findElement(newAgent).click();
    await eventually(async () => (await driver.findElements(By.css("section[data-agent-window] textarea"))).length === 1, "the window");

    env.fake.queue({ text: "Reading the gear patent now.", hold: true }, { text: "Claim 2 adds a clutch.", hold: true });
    await inPage(
      driver,
      `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       const input = document.querySelector("section[data-agent-window] input[type=file]");
       const files = new DataTransfer();
       files.items.add(new File([bytes], "gears.pdf", { type: "application/pdf" }));
       input.files = files.files;
       input.dispatchEvent(new Event("change", { bubbles: true }));`,
      onePagePdf("Gear train with a planetary stage"),
    );
    await type(driver, BOX, "What does this patent claim?");
    await click(driver, buttonByText("Send", WINDOW));

    const turns = () => env.fake.requests.filter((r) => r.path === "/v1/messages");
    await eventually(() => turns().length === 1, "the first turn");
    const first = turns()[0];
    const sent = JSON.stringify(first.body.messages);
    expect(sent).toContain("[Attached file: gears.pdf, converted to markdown]");
    expect(sent).toContain("Gear train with a planetary stage");
    await eventually(() => hasText(driver, "Reading the gear patent now."), "the streaming reply");
    expect(await inPage(driver, 'return [...document.querySelectorAll("[data-attachment]")].map((e) => e.textContent);')).toEqual(["gears.pdf"]);

    await type(driver, BOX, "And claim 2?");
    await click(driver, buttonByText("Send", WINDOW));
    await eventually(async () => (await driver.findElements(By.css('ul[aria-label="Queued"]'))).length === 1, "the queued message");
    expect(turns()).toHaveLength(1);

    env.fake.release();
    await eventually(() => turns().length === 2, "the queued message sent as the next turn");
    const second = JSON.stringify(turns()[1].body.messages);
    expect(second).toContain("And claim 2?");
    await eventually(() => hasText(driver, "Claim 2 adds a clutch."), "the second reply streaming");

    await click(driver, buttonByText("Stop", WINDOW));
    await eventually(async () => (await driver.findElements(By.xpath('//section[@data-agent-window]//button[normalize-space(.)="Stop"]'))).length === 0, "the stopped turn");
    env.fake.release();
    const stored = await inPage(driver, `return local.store.query(arguments[0], "agents_history", { limit: 10 });`, db);
    expect(stored).toHaveLength(1);
  });
});
