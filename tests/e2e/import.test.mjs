// Files stored in a local database are read on this computer: a PDF's text
// pages through the window's PDF reader and the back end's markdown, its
// scanned page left unread on a device without text recognition, and an
// office document through the converter's worker. The sidecars are read back
// from the store as any reader of them would.
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";
import { currentPath, eventually, HANG_MS, inPage } from "./support/session.mjs";
import { sessionPerTest } from "./support/hooks.mjs";

// The front end's own packages make the fixtures.
const frontendRequire = createRequire(new URL("../../frontend/package.json", import.meta.url));
const { PDFDocument, StandardFonts } = frontendRequire("pdf-lib");
const { Document, Packer, Paragraph, HeadingLevel } = frontendRequire("docx");

const NO_RECOGNITION = "Text recognition is not available on this device.";
const DESKTOP = { name: "desktop", version: 1 };

const sessions = sessionPerTest();

// A 2 x 2 grey PNG, stored uncompressed.
const GREY_PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAADklEQVR4nGNoaGhgYGAAAAQEAQHtCfpRAAAAAElFTkSuQmCC", "base64");

/** Five pages of body text, the third a full-page picture with no text at all. */
async function fivePagePdf() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const png = await doc.embedPng(GREY_PNG);
  for (let n = 1; n <= 5; n++) {
    const page = doc.addPage([612, 792]);
    if (n === 3) {
      page.drawImage(png, { x: 0, y: 0, width: 612, height: 792 });
      continue;
    }
    page.drawText(`Section ${n} of the battery housing`, { x: 72, y: 700, size: 18, font });
    for (let line = 0; line < 8; line++)
      page.drawText(`Page ${n} line ${line + 1}: the coolant channel runs along the cell stack.`, { x: 72, y: 640 - line * 16, size: 11, font });
  }
  return Buffer.from(await doc.save());
}

async function docx() {
  const doc = new Document({
    sections: [
      {
        children: [
          new Paragraph({ text: "Cooling plate", heading: HeadingLevel.HEADING_1 }),
          new Paragraph("The plate carries coolant between the cells of the module."),
        ],
      },
    ],
  });
  return Buffer.from(await Packer.toBuffer(doc));
}

const upload = (driver, db, name, type, bytes) =>
  inPage(
    driver,
    `const bytes = Uint8Array.from(atob(arguments[3]), (c) => c.charCodeAt(0));
     return local.upload(arguments[0], { name: arguments[1], type: arguments[2], bytes });`,
    db,
    name,
    type,
    bytes.toString("base64"),
  );

/** A sidecar as the store holds it, or null while there is none. */
const sidecar = (driver, db, key) =>
  inPage(
    driver,
    `const bytes = await local.store.mediaGetBytes(arguments[0], arguments[1]);
     return bytes && bytes.length > 0 ? JSON.parse(new TextDecoder().decode(bytes)) : null;`,
    db,
    key,
  );

async function finished(driver, db, key) {
  let layout = null;
  await eventually(async () => Boolean((layout = await sidecar(driver, db, `${key}.layout.json`))?.extractor), `the layout of ${key}`, HANG_MS);
  return { layout, markdown: await sidecar(driver, db, `${key}.md.json`) };
}

describe("importing into a local database", () => {
  it("reads a PDF's text pages, records its scanned page as unread, and converts a .docx", async () => {
    const session = await sessions.open();
    const { driver } = session;
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    await eventually(() => inPage(driver, "return Boolean(local?.upload);"), "the upload hook");
    const db = await inPage(driver, `return (await local.store.createDatabase("Imports", "")).id;`);

    const pdf = await fivePagePdf();
    const stored = await upload(driver, db, "housing.pdf", "application/pdf", pdf);
    expect(stored).toMatchObject({ url: "", size: pdf.length });
    const { layout, markdown } = await finished(driver, db, stored.key);
    expect(layout.extractor).toEqual({ ...DESKTOP, engine: "pdfjs-text" });
    expect(layout.pages.map((p) => [p.pageNumber, p.width, p.height])).toEqual([1, 2, 3, 4, 5].map((n) => [n, 612, 792]));
    expect(layout.pages[2].error).toBe(NO_RECOGNITION);
    expect(layout).not.toHaveProperty("pageErrors");
    const paragraphPages = [...new Set(layout.paragraphs.map((p) => p.position.pageNumber))];
    expect(paragraphPages).toEqual([1, 2, 4, 5]);
    expect(layout.paragraphs.map((p) => p.text).join(" ")).toContain("Page 4 line 2: the coolant channel");
    expect(markdown.extractor).toEqual(layout.extractor);
    expect(markdown.pages.map((p) => p.page)).toEqual([1, 2, 4, 5]);
    for (const page of markdown.pages) expect(page.markdown).toContain(`Section ${page.page} of the battery housing`);

    // The same bytes again are the stored file.
    expect(await upload(driver, db, "copy.pdf", "application/pdf", pdf)).toEqual(stored);

    const word = await upload(driver, db, "plate.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", await docx());
    const office = await finished(driver, db, word.key);
    expect(office.layout.extractor).toEqual({ ...DESKTOP, engine: "paperloom" });
    expect(office.layout.source).toBe("text");
    expect(office.markdown.pages.map((p) => p.markdown).join("\n")).toContain("The plate carries coolant between the cells of the module.");
  });
});
