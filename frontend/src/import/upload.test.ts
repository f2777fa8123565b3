import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudClient } from "../cloud/client";
import { createLocalDataHooks } from "../local/startupHooks";
import { LocalStoreClient } from "../local/storeClient";
import type { Platform } from "../platform";
import { databaseEntry, installFakeMedia, installFakeStore, lid, type FakeMediaFile, type FakeStore } from "../test/fakeStore";
import type { ExtractionRequest } from "./extractionBoard";
import { resumeUnread, uploadFile, uploadHook, type UploadFile } from "./upload";

const DB = lid("db1");
const PDF = { name: "Prüfbericht.pdf", type: "application/octet-stream", bytes: new TextEncoder().encode("%PDF-1.7 claims") };

let store: FakeStore;
let files: Map<string, FakeMediaFile>;
let queued: ExtractionRequest[];
const enqueue = async (request: ExtractionRequest) => void queued.push(request);

beforeEach(() => {
  store = installFakeStore();
  store.databases.push(databaseEntry(DB));
  files = installFakeMedia(store);
  queued = [];
});
afterEach(() => vi.restoreAllMocks());

describe("uploading into a local database", () => {
  it("stores a new file under its hash with the type its bytes show, queues it, and answers a key without address", async () => {
    const answer = await uploadFile(DB, PDF, { store: new LocalStoreClient(), enqueue });
    expect(answer).toEqual({ key: expect.stringMatching(/^l0c/), url: "", size: PDF.bytes.length });
    const stored = files.get(`${DB} ${answer.key}`)!;
    expect(stored).toMatchObject({ name: "Prüfbericht.pdf", mime: "application/pdf", hash: expect.stringMatching(/^[0-9a-f]{64}$/) });
    expect([...stored.bytes]).toEqual([...PDF.bytes]);
    expect(queued).toEqual([{ db: DB, key: answer.key, name: "Prüfbericht.pdf", type: "application/pdf" }]);

    // The same bytes again, under another name: the stored file, nothing stored, and queued again under its own
    // name, so a file that was never read is read now (the queue passes over one that was).
    const again = await uploadFile(DB, { ...PDF, name: "copy.pdf" }, { store: new LocalStoreClient(), enqueue });
    expect(again).toEqual(answer);
    expect(store.queries().filter((q) => q.endsWith("media_by_hash"))).toHaveLength(2);
    expect(store.bridge.namesCalled("local_media_put")).toHaveLength(1);
    expect(queued).toEqual([queued[0], { db: DB, key: answer.key, name: "Prüfbericht.pdf", type: "application/pdf" }]);

    // The digest itself, on the standard's test vector; text without a type is told by its name.
    const text = await uploadFile(DB, { name: "abc.txt", type: "", bytes: new TextEncoder().encode("abc") }, { store: new LocalStoreClient(), enqueue });
    expect(files.get(`${DB} ${text.key}`)).toMatchObject({ mime: "text/plain", hash: "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" });
  });

  it("keeps the browser's type for what the bytes do not tell, and still answers when the queue cannot be reached", async () => {
    const warnings: unknown[][] = [];
    vi.spyOn(console, "warn").mockImplementation((...args: unknown[]) => void warnings.push(args));
    const docx: UploadFile = { name: "a.docx", type: "application/vnd.openxmlformats-officedocument.wordprocessingml.document", bytes: new Uint8Array([0x50, 0x4b, 3, 4]) };
    const broken = new Error("chunk failed to load");
    const answer = await uploadFile(DB, docx, { store: new LocalStoreClient(), enqueue: () => Promise.reject(broken) });
    expect(files.get(`${DB} ${answer.key}`)?.mime).toBe(docx.type);
    expect(warnings).toEqual([["[local-extract] enqueue failed", broken]]);
  });
});

describe("reading what the last run left unread", () => {
  it("queues files without sidecars and those left pending in databases that still exist, nothing else", async () => {
    const other = lid("db2");
    store.databases.push(databaseEntry(other));
    files = installFakeMedia(store);
    const put = (db: string, key: string, name: string, mime: string) => files.set(`${db} ${key}`, { name, mime, bytes: new Uint8Array([1]) });
    put(DB, "unread", "a.pdf", "application/pdf");
    put(DB, "done", "b.pdf", "application/pdf");
    put(DB, "done.layout.json", "done.layout.json", "application/json");
    put(DB, "done.md.json", "done.md.json", "application/json");
    put(DB, "half", "c.pdf", "application/pdf");
    put(DB, "half.layout.json", "half.layout.json", "application/json");
    put(DB, "zip", "d.zip", "application/zip");
    put(other, "sheet", "e.xlsx", "application/octet-stream");
    put(other, "scan", "f.png", "image/png");
    const pending = [
      { db: DB, key: "half", name: "c.pdf", type: "application/pdf" },
      { db: lid("gone"), key: "x", name: "x.pdf", type: "application/pdf" },
    ];
    const count = await resumeUnread(new LocalStoreClient(), pending, enqueue);
    expect(count).toBe(4);
    expect(queued.map((q) => `${q.db === DB ? 1 : 2}:${q.key}`).sort()).toEqual(["1:half", "1:unread", "2:scan", "2:sheet"]);
  });
});

describe("uploading into a cloud database", () => {
  it("goes to the cloud upload with the page's client and leaves the local store alone", async () => {
    const cloud = {} as CloudClient;
    const uploadToCloud = vi.fn(async () => ({ key: "k1", url: "https://files.example/k1", size: 15 }));
    const onProgress = () => {};
    const answer = await uploadFile("cloud_db_1", PDF, { store: new LocalStoreClient(), enqueue, cloud, uploadToCloud, onProgress });
    expect(answer).toEqual({ key: "k1", url: "https://files.example/k1", size: 15 });
    expect(uploadToCloud).toHaveBeenCalledWith(cloud, "cloud_db_1", PDF, { onProgress, signal: undefined });
    expect(store.bridge.calls).toEqual([]);
  });
});

describe("the start-up's upload hook", () => {
  it("is installed with the local data layer and stores through the page's store client", async () => {
    const hooks = createLocalDataHooks();
    await hooks.installLocalDataHooks!({ config: { channel: "production" }, kv: null } as unknown as Platform);
    store.answer(DB, "media_by_hash", { key: lid("old"), name: "old.pdf", mime: "application/pdf", size: 15, createdAt: 1 });
    expect(await uploadHook()(DB, PDF)).toEqual({ key: lid("old"), url: "", size: 15 });
  });
});
