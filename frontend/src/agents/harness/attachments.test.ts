import { beforeEach, describe, expect, it } from "vitest";
import { serveOffice } from "../../import/officeWorker";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { fixture } from "../../paperloom/testing";
import { portWorker } from "../../test/workerPorts";
import { fromBytes } from "../chat/attachments";
import { attachmentParts } from "../chat/convert";
import type { ChatMessage } from "../engine/types";
import { attachmentName, collectFiles, documentText, eachLimited, prepareAttachments, savedFilesText, type AttachedFile } from "./attachments";

const PNG = "data:image/png;base64,iVBORw0KGgo=";
let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({ write_agent_attachment: (_b, o) => `/s/${o?.headers?.workspace}/attachments/${o?.headers?.["file-name"]}` });
});

const image = (i: number): AttachedFile => ({ name: `p${i}.png`, mediaType: "image/png", source: PNG });

describe("attachment names", () => {
  it.each([
    ["report 2024 (final).pdf", "application/pdf", "report-2024--final-.pdf"],
    ["photo", "image/jpeg", "photo.jpg"],
    ["", "image/png", "attachment.png"],
    [".", undefined, "attachment"],
    ["..", undefined, "attachment"],
    ["../../etc/passwd", undefined, "..-..-etc-passwd"],
    ["日本", "image/webp", "--.webp"],
  ])("%j (%s) becomes %j", (name, type, want) => {
    expect(attachmentName(name, type)).toBe(want);
  });

  it("collects the files of user messages after the last seen one", () => {
    const file = (name: string) => ({ type: "file", mediaType: "image/png", filename: name, url: PNG });
    const messages: ChatMessage[] = [
      { id: "u1", role: "user", parts: [file("old")] },
      { id: "r1", role: "assistant", parts: [file("reply")] },
      { id: "u2", role: "user", parts: [{ type: "text", text: "x" }, file("new")] },
    ];
    expect(collectFiles(messages, "u1").map((f) => f.name)).toEqual(["new.png"]);
    expect(collectFiles(messages, undefined).map((f) => f.name)).toEqual(["old.png", "new.png"]);
  });
});

describe("placing attachments", () => {
  it("keeps 16 images inline for Claude and saves and lists the rest", async () => {
    const placed = await prepareAttachments(Array.from({ length: 20 }, (_, i) => image(i)), "inline", "w1", {});
    expect(placed.inline).toHaveLength(16);
    expect(placed.inline[0]).toEqual({ mediaType: "image/png", data: "iVBORw0KGgo=" });
    expect(placed.listed.map((f) => f.name)).toEqual(["p16.png", "p17.png", "p18.png", "p19.png"]);
    expect(placed.localImages).toEqual([]);
  });

  it("saves images that would pass the inline byte budget", async () => {
    // Three images of 12 base64 characters against a budget of 30.
    const files = [0, 1, 2].map((i) => ({ name: `b${i}.png`, mediaType: "image/png", source: PNG }));
    const placed = await prepareAttachments(files, "inline", "w1", {}, () => {}, 30);
    expect(placed.inline).toHaveLength(2);
    expect(placed.listed.map((f) => f.name)).toEqual(["b2.png"]);
  });

  it("loads from media and the web, names what fails, and writes a PDF's text beside it", async () => {
    const read = async (key: string) => (key === "media-1" ? new Uint8Array([37, 80, 68, 70]) : undefined);
    const fetched: string[] = [];
    const fetchFake = (async (url: string) => {
      fetched.push(url);
      return url.endsWith("ok.png") ? new Response(new Uint8Array([1])) : new Response("", { status: 404 });
    }) as unknown as typeof fetch;
    const placed = await prepareAttachments(
      [
        { name: "doc.pdf", mediaType: "application/pdf", source: "media-1" },
        { name: "gone.pdf", mediaType: "application/pdf", source: "media-2" },
        { name: "ok.png", mediaType: "image/png", source: "https://a.example/ok.png" },
        { name: "lost.png", mediaType: "image/png", source: "https://a.example/lost.png" },
      ],
      "files",
      "w1",
      { read, fetch: fetchFake, markdown: async () => "# Doc" },
      () => {},
    );
    expect(placed.errors).toEqual(["[gone.pdf could not be loaded]", "[lost.png could not be loaded]"]);
    expect(placed.localImages).toEqual(["/s/w1/attachments/ok.png"]);
    expect(placed.listed).toEqual([{ name: "doc.pdf", path: "/s/w1/attachments/doc.pdf", image: false, markdownPath: "/s/w1/attachments/doc.pdf.md" }]);
    const md = bridge.calls.find((c) => c.command === "write_agent_attachment" && new TextDecoder().decode(c.args as Uint8Array) === "# Doc");
    expect(md).toBeDefined();
  });

  it.each([
    ["fixture.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "Bolts hold the frame together under load."],
    ["fixture.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", "Bolts hold the frame together under load."],
    // A type the browser did not know: the name says what it is.
    ["fixture.xlsx", "", "| Bolt | M8 |"],
  ])("saves %s (%j) of a cloud database with its converted text beside it", async (name, type, line) => {
    const bytes = fixture(name);
    const mediaType = type || "application/octet-stream";
    // The message as the conversation panel sends it from a cloud database: the stored file, by its address.
    const parts = await attachmentParts([{ file: fromBytes(name, bytes, type), stored: { key: "k1", url: `https://files.example/k1`, size: bytes.length } }], { pdfMarkdown: async () => null });
    const files = collectFiles([{ id: "u1", role: "user", parts }], undefined);
    expect(files).toEqual([{ name, mediaType, source: "https://files.example/k1" }]);
    const fetchFake = (async () => new Response(bytes)) as unknown as typeof fetch;
    const worker = () => portWorker(serveOffice) as unknown as Worker;
    const placed = await prepareAttachments(files, "files", "w1", { fetch: fetchFake, markdown: documentText({ officeWorker: worker }) }, () => {});
    expect(placed.errors).toEqual([]);
    expect(placed.listed).toEqual([{ name, path: `/s/w1/attachments/${name}`, image: false, markdownPath: `/s/w1/attachments/${name}.md` }]);
    // The file first, then its text.
    const written = bridge.namesCalled("write_agent_attachment");
    expect(written).toHaveLength(2);
    expect(new TextDecoder().decode(written[1] as Uint8Array).split("\n")).toContain(line);
    expect(savedFilesText(placed.listed, 40, { database: "db1", message: "u1" })).toContain(`Its text is at /s/w1/attachments/${name}.md.`);
  });

  it.each([
    { report: { markdown: "<!-- Page 1 -->\n# Hinge\n\nThe pin turns.", pagesNeedingOcr: [], hasEncodingIssues: false }, text: "<!-- Page 1 -->\n# Hinge\n\nThe pin turns." },
    // A text missing its scanned pages, or garbled, would pass for the whole document.
    { report: { markdown: "<!-- Page 1 -->\n# Hinge\n<!-- Page 2 -->\n", pagesNeedingOcr: [2], hasEncodingIssues: false }, text: undefined },
    { report: { markdown: "<!-- Page 1 -->\nH\uFFFDnge", pagesNeedingOcr: [], hasEncodingIssues: true }, text: undefined },
    { report: { markdown: "<!-- Page 1 -->\n\n<!-- Page 2 -->\n", pagesNeedingOcr: [], hasEncodingIssues: false }, text: undefined },
    { report: null, text: undefined },
  ])("gives a PDF of a cloud database the PDF package's text: $text", async ({ report, text }) => {
    const pdf = { name: "hinge.pdf", mediaType: "application/pdf", source: "https://files.example/k2" };
    const fetchFake = (async () => new Response(new Uint8Array([37, 80, 68, 70]))) as unknown as typeof fetch;
    const placed = await prepareAttachments([pdf], "files", "w1", { fetch: fetchFake, markdown: documentText({ pdf: async () => report }) }, () => {});
    expect(placed.listed[0]!.markdownPath).toBe(text === undefined ? undefined : "/s/w1/attachments/hinge.pdf.md");
    const written = bridge.namesCalled("write_agent_attachment");
    expect(written.slice(1).map((b) => new TextDecoder().decode(b as Uint8Array))).toEqual(text === undefined ? [] : [text]);
  });

  it("saves an office document that does not convert, and files of other kinds, without a text", async () => {
    const worker = () => portWorker(serveOffice) as unknown as Worker;
    const placed = await prepareAttachments(
      [
        { name: "broken.docx", mediaType: "application/vnd.openxmlformats-officedocument.wordprocessingml.document", source: "m1" },
        { name: "clip.mp4", mediaType: "video/mp4", source: "m1" },
      ],
      "files",
      "w1",
      { read: async () => new Uint8Array([0x50, 0x4b, 3, 4, 9]), markdown: documentText({ officeWorker: worker }) },
      () => {},
    );
    expect(placed.listed).toEqual([
      { name: "broken.docx", path: "/s/w1/attachments/broken.docx", image: false },
      { name: "clip.mp4", path: "/s/w1/attachments/clip.mp4", image: false },
    ]);
  });

  it("runs at most six loads at once", async () => {
    let running = 0;
    let most = 0;
    await eachLimited(Array.from({ length: 20 }, (_, i) => i), 6, async () => {
      most = Math.max(most, ++running);
      await new Promise((r) => setTimeout(r, 1));
      running--;
    });
    expect(most).toBe(6);
  });
});

describe("the saved-files text", () => {
  const saved = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `f${i}.pdf`, path: `/s/w/attachments/f${i}.pdf`, image: false }));

  it("names each file, with a PDF's text", () => {
    expect(savedFilesText([{ ...saved(1)[0]!, markdownPath: "/s/w/attachments/f0.pdf.md" }], undefined)).toBe(
      "1 file is saved in /s/w/attachments. Read a file to look at it.\nf0.pdf is saved at /s/w/attachments/f0.pdf. Its text is at /s/w/attachments/f0.pdf.md.",
    );
    expect(savedFilesText(saved(3), undefined)!.split("\n")[0]).toBe("3 files are saved in /s/w/attachments. Read a file to look at it.");
    expect(savedFilesText([], undefined)).toBeUndefined();
  });

  it("names 40 in a cloud conversation and says how to list the rest", () => {
    const lines = savedFilesText(saved(43), 40, { database: "db1", message: "u9" })!.split("\n");
    expect(lines).toHaveLength(42);
    expect(lines.at(-1)).toBe('3 more files are not listed here. List them with listFiles({ database: "db1", message: "u9" }) inside a script.');
    expect(savedFilesText(saved(41), 40, { database: "db1", message: "u9" })!.split("\n").at(-1)).toMatch(/^1 more file is not listed here\./);
  });
});
