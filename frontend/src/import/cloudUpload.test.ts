import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import type { WorkerScope } from "../graph/workerScope";
import { bodyLines, makePdf, type FixturePage } from "../test/pdfFixtures";
import { startPutRecorder, type PutRecorder } from "../test/putRecorder";
import { portWorker } from "../test/workerPorts";
import { BROWSER_EXTRACT_DEPS, extractInBrowser, pdfKestrelWorker, readPdfPages, type BrowserSidecars } from "./browserExtract";
import { UnreadableFileError, uploadToCloud, type CloudUploadDeps, type UploadProgress } from "./cloudUpload";
import type { LayoutSidecar, MarkdownSidecar } from "./types";

let storage: PutRecorder;
beforeEach(async () => {
  storage = await startPutRecorder();
});
afterEach(async () => {
  vi.restoreAllMocks();
  await storage.close();
});

const DB = "databases_1";
const bytesOf = (text: string): Uint8Array => new TextEncoder().encode(text);
const sha = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");
const PDF = { name: "a.pdf", type: "application/pdf", bytes: bytesOf("%PDF-1.7 two pages") };

const layout = (page: number): LayoutSidecar => ({
  pages: [{ pageNumber: page, width: 612, height: 792 }],
  paragraphs: [],
  extractor: { name: "web", version: 1, engine: "pdfjs-text" },
});
const MARKDOWN: MarkdownSidecar = { pages: [{ page: 1, markdown: "One" }], extractor: { name: "pdf-kestrel-wasm", version: "3" } };
const wholeFile = (l: LayoutSidecar) => ({ range: { from: 1, to: 2 }, layout: l });
const READ: BrowserSidecars = { layouts: [wholeFile(layout(1))], markdown: MARKDOWN, fallback: null };
const UNREAD: BrowserSidecars = { layouts: null, markdown: null, fallback: null };

function grant(extra: Record<string, unknown> = {}) {
  return {
    key: "k1",
    url: `${storage.base}/file`,
    headers: { "Content-Type": "application/pdf", "x-amz-meta-db": DB },
    layoutUrl: `${storage.base}/layout`,
    markdownUrl: `${storage.base}/md`,
    ...extra,
  };
}

function setup(options: { grant?: Record<string, unknown>; pages?: number; found?: BrowserSidecars | null; deps?: Partial<CloudUploadDeps> } = {}) {
  const cloud = new FakeCloud().on("files:mint", () => [grant(options.grant)]);
  const extractPdf = vi.fn(async () => (options.found === undefined ? READ : options.found));
  const progress: UploadProgress[] = [];
  const deps: Partial<CloudUploadDeps> = {
    readPdf: async () => ({ pages: options.pages ?? 2, coverage: [0, 0.5] }),
    extractPdf,
    ...options.deps,
  };
  const args = (name: string) => cloud.calls.filter((c) => c.name === name).map((c) => c.args);
  const upload = (file = PDF, opts: { signal?: AbortSignal } = {}) =>
    uploadToCloud(cloud, DB, file, { onProgress: (p) => progress.push(p), deps, ...opts });
  return { cloud, args, upload, extractPdf, progress };
}

const json = (body: Buffer) => JSON.parse(body.toString("utf8"));

describe("uploadToCloud", () => {
  it("asks for a grant, PUTs the file with the grant's headers and the browser's sidecars as JSON, then registers it", async () => {
    const { cloud, args, upload, extractPdf, progress } = setup();
    cloud.on("images:getUrl", ({ key }: { key: string }) => `https://files.example/${key}`);

    expect(await upload()).toEqual({ key: "k1", url: "https://files.example/k1", size: PDF.bytes.length });

    const described = { name: "a.pdf", type: "application/pdf", size: PDF.bytes.length, hash: sha(PDF.bytes), pages: 2 };
    expect(args("files:mint")).toEqual([{ database: DB, files: [described] }]);
    expect(extractPdf).toHaveBeenCalledWith({ name: "a.pdf", bytes: PDF.bytes, pages: 2, coverage: [0, 0.5], ranges: undefined });
    const [file] = storage.to("/file");
    expect(file.method).toBe("PUT");
    expect(file.headers).toMatchObject({ "content-type": "application/pdf", "x-amz-meta-db": DB });
    expect([...file.body]).toEqual([...PDF.bytes]);
    for (const [path, body] of [["/layout", layout(1)], ["/md", MARKDOWN]] as const) {
      const [sent] = storage.to(path);
      expect(sent.method).toBe("PUT");
      expect(sent.headers["content-type"]).toBe("application/json");
      expect(json(sent.body)).toEqual(body);
    }
    expect(args("files:insert")).toEqual([{ database: DB, ...described, key: "k1" }]);
    expect(args("files:extract")).toEqual([]);
    expect(args("files:discard")).toEqual([]);
    expect(progress.at(-1)).toEqual({ phase: "uploading", loaded: PDF.bytes.length, total: PDF.bytes.length });
  });

  it("sends each page range's layout to its own address, and the content type when the grant names no headers", async () => {
    const ranges = [
      { from: 1, to: 1, layoutUrl: `${storage.base}/l1` },
      { from: 2, to: 2, layoutUrl: `${storage.base}/l2` },
    ];
    const found: BrowserSidecars = {
      layouts: [
        { range: { from: 1, to: 1 }, layout: layout(1) },
        { range: { from: 2, to: 2 }, layout: layout(2) },
      ],
      markdown: MARKDOWN,
      fallback: null,
    };
    const { upload, extractPdf } = setup({ grant: { ranges, headers: undefined, layoutUrl: undefined }, found });
    await upload();
    expect(extractPdf.mock.calls[0]).toMatchObject([{ ranges: [{ from: 1, to: 1 }, { from: 2, to: 2 }] }]);
    expect(storage.to("/file")[0].headers["content-type"]).toBe("application/pdf");
    expect(json(storage.to("/l1")[0].body)).toEqual(layout(1));
    expect(json(storage.to("/l2")[0].body)).toEqual(layout(2));
  });

  it("ends with the key of a file the grant says is stored already", async () => {
    const { args, upload } = setup({ grant: { key: "old", exists: true, url: undefined } });
    expect(await upload()).toEqual({ key: "old", url: "", size: PDF.bytes.length });
    expect(storage.requests).toEqual([]);
    expect([...args("files:insert"), ...args("files:discard"), ...args("files:extract")]).toEqual([]);
  });

  it.each([
    ["a PDF that does not open", { readPdf: async () => Promise.reject(new Error("Invalid PDF structure")) }],
    ["a PDF without pages", { readPdf: async () => ({ pages: 0 }) }],
  ])("refuses %s before asking for a grant", async (_, deps) => {
    const { args, upload } = setup({ deps });
    const failure = upload();
    await expect(failure).rejects.toThrow(UnreadableFileError);
    await expect(failure).rejects.toThrow("a.pdf could not be read.");
    expect(args("files:mint")).toEqual([]);
  });

  it.each([
    ["a failure status", (path: string) => storage.fail(path, 500), "Upload failed for a.pdf: 500"],
    ["a dropped connection", (path: string) => storage.drop(path), "Network error while uploading a.pdf"],
    ["an abort", () => undefined, "Upload aborted for a.pdf"],
  ])("gives the grant back after %s while the file uploads", async (how, arrange, message) => {
    // jsdom reports a dropped connection on the console besides failing the request.
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { args, upload } = setup();
    arrange("/file");
    const controller = new AbortController();
    if (how === "an abort") void storage.hold("/file").then(() => controller.abort());
    await expect(upload(PDF, { signal: controller.signal })).rejects.toThrow(message);
    expect(args("files:discard")).toEqual([{ database: DB, key: "k1" }]);
    expect(args("files:insert")).toEqual([]);
  });

  it("only logs a markdown sidecar that did not upload, but fails on a layout that did not", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const first = setup();
    storage.fail("/md", 500);
    await expect(first.upload()).resolves.toMatchObject({ key: "k1" });
    expect(warn).toHaveBeenCalledWith("Markdown sidecar upload failed for k1", expect.any(Error));
    expect(first.args("files:discard")).toEqual([]);

    const second = setup();
    storage.fail("/layout", 403);
    await expect(second.upload()).rejects.toThrow("Upload failed for k1.layout.json: 403");
    expect(second.args("files:discard")).toEqual([{ database: DB, key: "k1" }]);
  });
});

describe("reading in the backend", () => {
  const chunked = ({ from, chunk, pages }: { from: number; chunk: number; pages: number }) =>
    from + chunk > pages ? { done: true } : { next: from + chunk };

  it.each([
    ["the default chunk", {}, 8, 75],
    ["the grant's chunk", { chunk: 50 }, 50, 12],
  ])("reads a 600-page PDF from page 1 in chunks, with %s", async (_, extra, chunk, calls) => {
    const bytes = await makePdf(Array.from({ length: 600 }, () => ({})));
    const { cloud, args, upload, progress } = setup({ grant: extra, deps: { readPdf: readPdfPages, extractPdf: (input) => extractInBrowser(input) } });
    cloud.on("files:extract", chunked);
    await upload({ ...PDF, bytes });
    expect(args("files:mint")[0]).toMatchObject({ files: [{ pages: 600 }] });
    const sent = args("files:extract");
    expect(sent).toHaveLength(calls);
    expect(sent[0]).toEqual({ database: DB, key: "k1", pages: 600, chunk, from: 1 });
    expect(sent.map((a) => a.from)).toEqual(Array.from({ length: calls }, (_, i) => 1 + i * chunk));
    expect(progress.filter((p) => p.phase === "reading")).toEqual(sent.map((a) => ({ phase: "reading", page: a.from, pages: 600 })));
    expect(storage.to("/layout")).toEqual([]);
  });

  it("leaves a PDF past the size limit to the backend without counting its pages", async () => {
    const readPdf = vi.fn();
    const put = vi.fn(async () => ({ status: 200 }));
    const { cloud, args, upload } = setup({ deps: { readPdf, put } });
    cloud.on("files:extract", { done: true });
    await upload({ ...PDF, bytes: new Uint8Array(52_428_801) });
    expect(readPdf).not.toHaveBeenCalled();
    expect(args("files:mint")[0]).toMatchObject({ files: [{ size: 52_428_801 }] });
    expect((args("files:mint")[0].files as object[])[0]).not.toHaveProperty("pages");
    expect(args("files:extract")).toEqual([{ database: DB, key: "k1", chunk: 8, from: 1 }]);
  });

  it("stops reading when the upload is aborted, and gives the grant back", async () => {
    const controller = new AbortController();
    const { cloud, args, upload } = setup({ pages: 600, found: null });
    cloud.on("files:extract", (a: { from: number; chunk: number; pages: number }) => {
      if (a.from === 9) controller.abort();
      return chunked(a);
    });
    await expect(upload(PDF, { signal: controller.signal })).rejects.toThrow("Upload aborted for a.pdf");
    expect(args("files:extract").map((a) => a.from)).toEqual([1, 9]);
    expect(args("files:discard")).toEqual([{ database: DB, key: "k1" }]);
  });

  const failing = (times: number, then: unknown = { done: true }) => {
    let failures = 0;
    return () => {
      if (failures++ < times) throw new Error("extraction worker lost");
      return then;
    };
  };
  const FALLBACK: BrowserSidecars = { layouts: null, markdown: MARKDOWN, fallback: { layouts: [wholeFile(layout(1))], markdown: MARKDOWN } };

  it.each([
    ["an answer that does not advance", { next: 1 }, UNREAD, "Reading a.pdf made no progress."],
    ["no answer", null, UNREAD, "Reading a.pdf made no progress."],
    ["one failed call, retried", failing(1), UNREAD, null],
    ["two failed calls", failing(2), UNREAD, "extraction worker lost"],
    ["two failed calls with the browser's fallback", failing(2), FALLBACK, null],
  ])("%s", async (_, answer, found, message) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { cloud, args, upload } = setup({ found });
    cloud.on("files:extract", answer);
    const done = upload();
    if (message) await expect(done).rejects.toThrow(message);
    else await expect(done).resolves.toMatchObject({ key: "k1" });
    expect(args("files:discard")).toEqual(message ? [{ database: DB, key: "k1" }] : []);
    const fellBack = found === FALLBACK;
    expect(storage.to("/layout").map((r) => json(r.body))).toEqual(fellBack ? [layout(1)] : []);
    expect(storage.to("/md").map((r) => json(r.body))).toEqual(fellBack ? [MARKDOWN] : []);
  });
});

describe("other kinds of file", () => {
  const OFFICE = { layout: { pages: [], paragraphs: [{ text: "converted" }], source: "text" }, markdown: { pages: [{ page: 1, markdown: "converted" }] } };
  const officeDeps = (converted: { markdown: string } | null) => ({
    officeFormatOf: (name: string) => (name.endsWith(".docx") ? "docx" : null),
    convertOffice: vi.fn(async () => converted),
    officeSidecars: vi.fn(() => OFFICE as never),
    textSidecars: vi.fn(() => OFFICE as never),
  });
  const DOCX = { name: "a.docx", type: "", bytes: bytesOf("PK docx") };

  it("converts an office document first and sends its sidecars, or leaves it to the backend without a result", async () => {
    const converted = setup({ deps: officeDeps({ markdown: "# converted" }) });
    await converted.upload(DOCX);
    const deps = officeDeps(null);
    const unconverted = setup({ deps });
    unconverted.cloud.on("files:extract", { done: true });
    await unconverted.upload(DOCX);

    expect(deps.convertOffice).toHaveBeenCalledWith(DOCX.bytes, "docx");
    expect(storage.to("/layout").map((r) => json(r.body))).toEqual([OFFICE.layout]);
    expect(storage.to("/md").map((r) => json(r.body))).toEqual([OFFICE.markdown]);
    expect(converted.args("files:extract")).toEqual([]);
    expect(unconverted.args("files:extract")).toEqual([{ database: DB, key: "k1", chunk: 8, from: 1 }]);
  });

  it("names the engine of each pageless reading", async () => {
    const deps = officeDeps({ markdown: "# converted" });
    const { upload } = setup({ deps });
    await upload(DOCX);
    await upload({ name: "notes.md", type: "", bytes: bytesOf("# Notes\n\nÄrger") });
    expect(deps.officeSidecars).toHaveBeenCalledWith("# converted", { name: "web", version: 1, engine: "paperloom" });
    expect(deps.textSidecars).toHaveBeenCalledWith("# Notes\n\nÄrger", { name: "web", version: 1, engine: "text" });
  });

  it("stores an STL model as model/stl and asks nobody to read it", async () => {
    const { args, upload } = setup({ grant: { headers: undefined } });
    await upload({ name: "bracket.STL", type: "application/octet-stream", bytes: bytesOf("solid bracket") });
    expect(args("files:mint")[0]).toMatchObject({ files: [{ name: "bracket.STL", type: "model/stl" }] });
    expect(storage.to("/file")[0].headers["content-type"]).toBe("model/stl");
    expect(args("files:insert")).toHaveLength(1);
    expect(args("files:extract")).toEqual([]);
  });
});

describe("images", () => {
  /** The first bytes of a PNG: signature and header chunk, which carry the size. */
  const png = (width: number, height: number) => {
    const b = new Uint8Array(33);
    b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
    new DataView(b.buffer).setUint32(16, width);
    new DataView(b.buffer).setUint32(20, height);
    return { name: "a.png", type: "image/png", bytes: b };
  };

  function imageCloud() {
    const cloud = new FakeCloud().on("images:generateUploadUrl", () => ({ key: "img1", url: `${storage.base}/image` }));
    const args = (name: string) => cloud.calls.filter((c) => c.name === name).map((c) => c.args);
    return { cloud, args };
  }

  it.each([
    ["within both limits", png(5000, 5000), { width: 5000, height: 5000 }],
    ["past the size sent", png(6000, 40), {}],
    ["whose header says nothing", { name: "a.png", type: "image/png", bytes: bytesOf("not a png") }, {}],
  ])("uploads an image %s", async (_, file, sizes) => {
    const { cloud, args } = imageCloud();
    const result = await uploadToCloud(cloud, DB, file);
    expect(result).toMatchObject({ key: "img1", size: file.bytes.length });
    const described = { name: "a.png", type: "image/png", size: file.bytes.length, hash: sha(file.bytes) };
    expect(args("images:generateUploadUrl")).toEqual([{ database: DB, ...described }]);
    expect([...storage.to("/image")[0].body]).toEqual([...file.bytes]);
    expect(args("images:insert")).toEqual([{ database: DB, ...described, key: "img1", ...sizes }]);
    expect(args("images:extract")).toEqual([{ database: DB, key: "img1" }]);
    expect(args("files:mint")).toEqual([]);
  });

  it("refuses an image past 9,000 pixels on a side before asking for a grant", async () => {
    const { cloud, args } = imageCloud();
    await expect(uploadToCloud(cloud, DB, png(9001, 10))).rejects.toThrow("Image too large (9001×10). Max 9000×9000 pixels.");
    await expect(uploadToCloud(cloud, DB, png(10, 9000))).resolves.toMatchObject({ key: "img1" });
    expect(args("images:generateUploadUrl")).toHaveLength(1);
  });

  it("gives the grant back when the backend cannot take the image", async () => {
    const { cloud, args } = imageCloud();
    cloud.on("images:extract", () => {
      throw new Error("image reader unavailable");
    });
    await expect(uploadToCloud(cloud, DB, png(10, 10))).rejects.toThrow("image reader unavailable");
    expect(args("files:discard")).toEqual([{ database: DB, key: "img1" }]);
  });
});

describe("a generated PDF", () => {
  const TEXT_PAGE: FixturePage = { texts: bodyLines(20) };
  // A scan with an OCR text layer laid over it: only the picture's coverage tells it from a text page.
  const SCANNED_PAGE: FixturePage = { images: [[0, 0, 612, 792]], texts: bodyLines(20) };
  const reply = (pages: number) => ({
    ok: true,
    version: "0.9.1",
    result: {
      pageCount: pages,
      pagesNeedingOcr: [],
      hasEncodingIssues: false,
      pdfType: "TextBased",
      markdown: Array.from({ length: pages }, (_, i) => `<!-- Page ${i + 1} -->\n\nThe quick brown fox, page ${i + 1}.`).join("\n\n"),
    },
  });
  const answering = (answer: unknown) =>
    pdfKestrelWorker(() => portWorker((scope: WorkerScope) => scope.addEventListener("message", () => scope.postMessage(answer))) as unknown as Worker);

  it.each([
    ["two text pages", "browser", [TEXT_PAGE, TEXT_PAGE], answering(reply(2))],
    ["a scanned page", "backend", [TEXT_PAGE, SCANNED_PAGE], answering(reply(2))],
    ["two text pages without the PDF worker", "backend", [TEXT_PAGE, TEXT_PAGE], BROWSER_EXTRACT_DEPS.pdfWorker],
  ] as const)("%s: read by the %s", async (_, reader, pages, pdfWorker) => {
    const bytes = await makePdf([...pages]);
    const extractPdf = (input: Parameters<typeof extractInBrowser>[0]) => extractInBrowser(input, { ...BROWSER_EXTRACT_DEPS, pdfWorker });
    const { cloud, args, upload } = setup({ deps: { readPdf: readPdfPages, extractPdf } });
    cloud.on("files:extract", { done: true });
    await upload({ ...PDF, bytes });

    expect(args("files:mint")[0]).toMatchObject({ files: [{ pages: 2 }] });
    expect([...storage.to("/file")[0].body]).toEqual([...bytes]);
    expect(args("files:extract")).toHaveLength(reader === "backend" ? 1 : 0);
    const layouts = storage.to("/layout").map((r) => json(r.body) as LayoutSidecar);
    if (reader === "backend") return void expect(layouts).toEqual([]);
    const [layout] = layouts;
    expect(layout.pages).toEqual([
      { pageNumber: 1, width: 612, height: 792 },
      { pageNumber: 2, width: 612, height: 792 },
    ]);
    expect(layout.extractor).toEqual({ name: "web", version: 1, engine: "pdfjs-text" });
    expect(new Set(layout.paragraphs.map((p) => p.position.pageNumber))).toEqual(new Set([1, 2]));
    expect(layout.paragraphs[0].text).toMatch(/^The quick brown fox jumps over the lazy dog The quick/);
    expect(json(storage.to("/md")[0].body)).toEqual({
      pages: [
        { page: 1, markdown: "The quick brown fox, page 1." },
        { page: 2, markdown: "The quick brown fox, page 2." },
      ],
      extractor: { name: "pdf-kestrel-wasm", version: "0.9.1" },
    });
  });
});
