// The PDF package's WebAssembly build in the real window: a PDF read as a cloud upload reads it, through the
// PDF worker and the text layer, gets its markdown sidecar from "pdf-kestrel-wasm" with one page marker per page,
// and a PDF uploaded to a cloud database of the stub puts that sidecar beside its layout.
import { createRequire } from "node:module";
import { expect, it } from "vitest";
import { describeWith } from "./support/missing.mjs";
import { currentPath, eventually, inPage } from "./support/session.mjs";
import { sessionPerTest } from "./support/hooks.mjs";

const frontendRequire = createRequire(new URL("../../frontend/package.json", import.meta.url));
const { PDFDocument, StandardFonts } = frontendRequire("pdf-lib");

const sessions = sessionPerTest();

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

// A build without the WebAssembly toolchain has no module, and its worker rightly gives no result.
const built = Boolean(process.env.ZENTROVA_PDFK_WASM);

describeWith(built ? null : "this build made no WebAssembly module of the PDF package (tools/wasm/build-toolchain.sh, then the build)", "the PDF worker", () => {
  it("gives a PDF's markdown sidecar from its WebAssembly build", async () => {
    const session = await sessions.open();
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

  it("puts the worker's markdown beside the layout of a PDF uploaded to a cloud database", async () => {
    const session = await sessions.open();
    const { driver, stub } = session;
    const key = "files/doc1.pdf";
    stub.on("files:mint", () => [{ key, url: `${stub.url}/storage/${key}`, layoutUrl: `${stub.url}/storage/${key}.layout.json`, markdownUrl: `${stub.url}/storage/${key}.md.json` }]);
    stub.on("files:insert", null);
    stub.on("images:getUrl", null);
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    await eventually(() => inPage(driver, "return Boolean(local?.upload);"), "the upload hook");
    const result = await inPage(
      driver,
      `const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
       return local.upload(arguments[0], { name: "gears.pdf", type: "application/pdf", bytes }).then((r) => r.key, (e) => "failed: " + e);`,
      "c".repeat(32),
      (await threePagePdf()).toString("base64"),
    );
    expect(result).toBe(key);
    const markdown = stub.stored.get(`${key}.md.json`);
    expect(markdown?.extractor?.name).toBe("pdf-kestrel-wasm");
    expect(stub.stored.get(`${key}.layout.json`)).toBeTruthy();
    expect(stub.stored.has(key)).toBe(true);
    expect(stub.requests.some((r) => r.path.includes("files:extract") || JSON.stringify(r.body ?? "").includes("files:extract"))).toBe(false);
  });
});
