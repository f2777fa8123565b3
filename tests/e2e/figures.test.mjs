// A patent's drawings in the real window: a TIFF sheet whose numerals read from the bottom up is
// decoded in the decoder worker, shown turned a quarter, and a click on its numeral 12 marks the
// paragraph of the description that names 12; the figure reader reads that numeral's box as "12". The patent and its sheet come from the cloud stub.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { currentPath, eventually, HANG_MS, showing } from "./support/session.mjs";
import { sessionPerTest } from "./support/hooks.mjs";

const SHEET = new URL("../../frontend/src/recogniser/fixtures/sideways.tif", import.meta.url);
const NUMBER = "EP1000001";
const text = (t) => [{ type: "text", text: t }];
const paragraph = (n, t) => ({ type: "paragraph", num: String(n).padStart(4, "0"), id: `n${n}`, content: text(t) });
const DOCUMENT = {
  title: "Bracket",
  description: [paragraph(1, "A bracket for shelves."), paragraph(2, "The housing 12 carries the arm 14."), paragraph(3, "The base 18 is flat.")],
  figures: [{ id: "f1", file: "sheet.tif", num: "1" }],
};

const sessions = sessionPerTest();

describe("patent figures", () => {
  it("turns a sideways sheet upright and finds the paragraph of a clicked numeral", async () => {
    const session = await sessions.open();
    const { driver, stub } = session;
    stub.serve(`/documents/${NUMBER}/${NUMBER}.json`, JSON.stringify(DOCUMENT), "application/json");
    stub.serve(`/documents/${NUMBER}/sheet.tif`, readFileSync(SHEET), "image/tiff");
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    // Patent documents come from the stub in place of the documents host.
    await driver.executeScript("window.__zentrovaDev.platform.config.patentDocumentsBaseUrl = arguments[0]; window.__zentrovaDev.navigate(arguments[1]);", `${stub.url}/documents`, `/patent/${NUMBER}`);

    await showing(driver, async () => {
      await eventually(async () => (await driver.findElements(By.css('button[aria-label="Fig. 1"] img[src^="blob:"]'))).length > 0, "the decoded thumbnail", HANG_MS);
      await driver.findElement(By.css('button[aria-label="Fig. 1"]')).click();
      await eventually(async () => (await driver.findElements(By.css('button[aria-label="Numeral 12"]'))).length > 0, "numeral 12 on the sheet", HANG_MS);
      const numeral = await driver.findElement(By.css('button[aria-label="Numeral 12"]'));
      const rotation = await driver.executeScript('return document.querySelector("[role=dialog] [data-rotation]")?.getAttribute("data-rotation");');
      expect(rotation).toBe("90");
      // The figure reader, with its models and runtime from the app's own scheme, reads the same box.
      const reading = await driver.executeAsyncScript(
        `const [button, url, done] = arguments;
         const img = document.querySelector("[role=dialog] img");
         const pct = (v) => parseFloat(v) / 100;
         const box = [pct(button.style.left) * img.naturalWidth, pct(button.style.top) * img.naturalHeight];
         box.push(box[0] + pct(button.style.width) * img.naturalWidth, box[1] + pct(button.style.height) * img.naturalHeight);
         window.__zentrovaDev.recogniser.readFigure(url, 90, [box.map(Math.round)]).then((r) => done(JSON.stringify(r)), (e) => done("failed: " + e));`,
        numeral,
        `${stub.url}/documents/${NUMBER}/sheet.tif`,
      );
      expect(JSON.parse(reading)?.[0]?.text).toBe("12");
      await driver.executeScript("arguments[0].click();", numeral);
      await eventually(
        async () => JSON.stringify(await driver.executeScript('return [...document.querySelectorAll("[data-highlighted]")].map((e) => e.getAttribute("data-cite"));')) === '["paragraph:2"]',
        "paragraph 2 marked",
      );
    });
  });
});
