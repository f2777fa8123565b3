// @vitest-environment node
import { strToU8 } from "fflate";
import { describe, expect, it, vi } from "vitest";
import { fromBytes } from "./attachments";
import { readFileSync } from "node:fs";
import { serveOffice } from "../../import/officeWorker";
import { portWorker } from "../../test/workerPorts";
import { attachedText, attachmentParts, localPdfMarkdown, officeMarkdown, storedFrom, type PendingAttachment } from "./convert";

const local = (mediaKey: string) => ({ mediaKey, db: "l0caaaaaaaaaaaaaaaaaaaaaaaaaaaaa", size: 3 });
const textFile = (name: string, chars: number): PendingAttachment => ({ file: fromBytes(name, strToU8("a".repeat(chars))), stored: local(name) });
const noPdf = { pdfMarkdown: async () => null };

describe("attachment parts", () => {
  it("converts a PDF without a cloud key through the back end's PDF conversion, and sends other files as parts", async () => {
    const call = vi.fn(async () => ({ pages: [{ page: 1, markdown: "# Claims\n" }, { page: 2, markdown: "", needsOcr: true }, { page: 3, markdown: "1. A widget." }] }));
    const items: PendingAttachment[] = [
      { file: fromBytes("spec.pdf", strToU8("%PDF-1.7")), stored: local("m1") },
      { file: fromBytes("fig.png", new Uint8Array(4)), stored: { ...local("m2"), url: "" } },
      { file: fromBytes("cloud.pdf", strToU8("%PDF")), stored: { key: "k9", url: "https://files/k9", size: 4, pages: 2 } },
    ];
    const parts = await attachmentParts(items, { pdfMarkdown: localPdfMarkdown(call as never) });
    expect(call).toHaveBeenCalledWith("local_pdf_pages_markdown", { db: "l0caaaaaaaaaaaaaaaaaaaaaaaaaaaaa", key: "m1" });
    expect(parts).toEqual([
      {
        type: "text",
        text: "[Attached file: spec.pdf, converted to markdown]\n\n# Claims\n\n1. A widget.",
        attachment: { filename: "spec.pdf", mediaType: "application/pdf", size: 8 },
      },
      { type: "file", mediaType: "image/png", filename: "fig.png", url: "", size: 3, mediaKey: "m2" },
      { type: "file", mediaType: "application/pdf", filename: "cloud.pdf", url: "https://files/k9", size: 4, key: "k9", pages: 2 },
    ]);
  });

  it.each(["docx", "pptx", "xlsx", "odt", "doc"])("sends a .%s kept on this computer as its converted text", async (extension) => {
    const name = `fixture.${extension}`;
    const bytes = new Uint8Array(readFileSync(new URL(`../../paperloom/fixtures/${name}`, import.meta.url)));
    const worker = () => portWorker(serveOffice) as unknown as Worker;
    const [part] = await attachmentParts([{ file: fromBytes(name, bytes, ""), stored: local("m1") }], { ...noPdf, officeMarkdown: (f) => officeMarkdown(f, worker) });
    const text = (part as { text: string }).text;
    expect(part.type).toBe("text");
    expect(text.startsWith(`[Attached file: ${name}, converted to markdown]\n\n`)).toBe(true);
    expect(text.length).toBeGreaterThan(`[Attached file: ${name}, converted to markdown]\n\n`.length + 40);
    // A cloud-stored one goes to the cloud as its file, which reads it there.
    const [cloud] = await attachmentParts([{ file: fromBytes(name, bytes, ""), stored: { key: "k1", url: "https://f/k1", size: bytes.length } }], noPdf);
    expect(cloud).toMatchObject({ type: "file", key: "k1" });
  });

  it("refuses an office document that does not convert, by its name", async () => {
    const worker = () => portWorker(serveOffice) as unknown as Worker;
    await expect(attachmentParts([{ file: fromBytes("broken.docx", new Uint8Array([0x50, 0x4b, 3, 4, 9]), ""), stored: local("m2") }], { ...noPdf, officeMarkdown: (f) => officeMarkdown(f, worker) })).rejects.toThrow("Could not convert broken.docx.");
  });

  it("cuts a document at 200,000 characters with the note, and reads text files as they are", () => {
    const cut = attachedText("long.md", "b".repeat(200_001), false);
    expect(cut).toBe(`[Attached file: long.md]\n\n${"b".repeat(200_000)}\n\n[Truncated: the document continues beyond this point.]`);
    expect(attachedText("short.md", "b".repeat(200_000), false)).toBe(`[Attached file: short.md]\n\n${"b".repeat(200_000)}`);
  });

  it.each([
    { what: "three 150,000-character files", items: () => [textFile("1.txt", 150_000), textFile("2.txt", 150_000), textFile("3.txt", 150_000)], error: "These documents are too long to send together. Remove some and try again." },
    { what: "a file still uploading", items: () => [textFile("1.txt", 1), { file: fromBytes("2.txt", strToU8("x")) }], error: "1 file could not be uploaded. Retry or remove it, then send again." },
    { what: "two failed uploads", items: () => [{ file: fromBytes("1.txt", strToU8("x")), stored: "failed" as const }, { file: fromBytes("2.txt", strToU8("x")), stored: "failed" as const }], error: "2 files could not be uploaded. Retry or remove them, then send again." },
    { what: "a PDF with no text", items: () => [{ file: fromBytes("scan.pdf", strToU8("%PDF")), stored: local("m") }], error: "Could not convert scan.pdf." },
  ])("refuses $what", async ({ items, error }) => {
    await expect(attachmentParts(items(), noPdf)).rejects.toThrow(error);
  });

  it("sends two documents of 200,000 characters each, cut ones counting at their cut length", async () => {
    const parts = await attachmentParts([textFile("1.txt", 250_000), textFile("2.txt", 200_000)], noPdf);
    expect(parts.map((p) => p.text)).toEqual([attachedText("1.txt", "a".repeat(200_000), false) + "\n\n[Truncated: the document continues beyond this point.]", attachedText("2.txt", "a".repeat(200_000), false)]);
  });

  it("keeps an upload to a database here as a media key, so its PDF is converted, and a cloud upload as its key", async () => {
    const db = "l0caaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const calls: unknown[] = [];
    const pdfMarkdown = localPdfMarkdown(async (command, args) => (calls.push([command, args]), { pages: [{ markdown: "text" }] }) as never);
    const pdf = fromBytes("a.pdf", strToU8("%PDF"));
    const [local] = await attachmentParts([{ file: pdf, stored: storedFrom(db, { key: "m1", url: "", size: 4 }) }], { pdfMarkdown });
    const [cloud] = await attachmentParts([{ file: pdf, stored: storedFrom("db-cloud", { key: "k1", url: "https://f/k1", size: 4 }) }], { pdfMarkdown });
    expect(calls).toEqual([["local_pdf_pages_markdown", { db, key: "m1" }]]);
    expect(local.type).toBe("text");
    expect(cloud).toMatchObject({ type: "file", key: "k1", url: "https://f/k1" });
  });
});
