// The PDF package's WebAssembly build in the real window: a PDF read as a cloud upload reads it, through the
// PDF worker and the text layer, gets its markdown sidecar from "pdf-kestrel-wasm" with one page marker per page.
import { createRequire } from "node:module";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DEV_SESSION_TOKEN } from "../../tools/cloud-stub/stub.mjs";
import { currentPath, eventually, keyringStore, openSession } from "./support/session.mjs";

const frontendRequire = createRequire(new URL("../../frontend/package.json", import.meta.url));
const { PDFDocument, StandardFonts } = frontendRequire("pdf-lib");

let session = null;
beforeEach(() => keyringStore("session_token", DEV_SESSION_TOKEN));
afterEach(async () => {
  await session?.close();
  session = null;
});

async function threePagePdf() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= 3; n++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Section ${n} of the gear housing`, { x: 72, y: 700, size: 18, font });
    for (let line = 0; line < 6; line++) page.drawText(`Page ${n} line ${line + 1}: the shaft turns in two bearings.`, { x: 72, y: 640 - line * 16, size: 11, font });
  }
  return Buffer.from(await doc.save());
}

describe("the PDF worker", () => {
  it("gives a PDF's markdown sidecar from its WebAssembly build", async () => {
    session = await openSession();
    const { driver } = session;
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    const answer = await driver.executeAsyncScript(
      `const [b64, done] = arguments;
       const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
       window.__zentrovaDev.pdf.extract(bytes, 3).then((r) => done(JSON.stringify(r)), (e) => done(JSON.stringify({ failed: String(e) })));`,
      (await threePagePdf()).toString("base64"),
    );
    const sidecars = JSON.parse(answer);
    expect(sidecars.failed).toBeUndefined();
    expect(sidecars.markdown?.extractor?.name).toBe("pdf-kestrel-wasm");
    expect(sidecars.markdown.pages).toHaveLength(3);
    expect(JSON.stringify(sidecars.markdown.pages[1])).toContain("Section 2 of the gear housing");
  });
});
