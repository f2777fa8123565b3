import { describe, expect, it } from "vitest";
import { uploadFile, type UploadHook } from "../../import/upload";
import { installFakeBridge } from "../../test/fakeBridge";
import { browserFileStore, browserSessions } from "./desktop";

it("drives a browser through the bridge's commands and channel, and closes it when the page goes away", async () => {
  const bridge = installFakeBridge({
    browser_detect: () => ({ found: true, kind: "chrome", path: "/usr/bin/chromium" }),
    browser_launch: (args) => {
      const channel = bridge.channel((args as { onEvent: { toJSON(): string } }).onEvent.toJSON());
      // The first records may come before the launch answers.
      channel.send({ type: "message", data: JSON.stringify({ method: "Target.targetCreated", params: {} }) });
      answer = (id, result) => channel.send({ type: "message", data: JSON.stringify({ id, result }) });
      return { id: "l0cdddddddddddddddddddddddddddddd", kind: "chrome", downloadPath: "/tmp/dl" };
    },
    browser_cdp_send: (args) => {
      const { id, method } = JSON.parse((args as { data: string }).data) as { id: number; method: string };
      const results: Record<string, unknown> = {
        "Target.getTargets": { targetInfos: [{ targetId: "T", type: "page" }] },
        "Target.attachToTarget": { sessionId: "S" },
        "Browser.getVersion": { userAgent: "HeadlessChrome/141.0", product: "HeadlessChrome/141.0" },
        "Page.getFrameTree": { frameTree: { frame: { id: "F", url: "about:blank" } } },
      };
      queueMicrotask(() => answer(id, results[method] ?? {}));
      return null;
    },
  });
  let answer: (id: number, result: unknown) => void = () => {};
  const sessions = browserSessions();
  const session = await sessions.open("agent-1", undefined);
  expect(session.id).toBe("l0cdddddddddddddddddddddddddddddd");
  expect(bridge.namesCalled("browser_cdp_send")[0]).toMatchObject({ sessionId: session.id });
  window.dispatchEvent(new Event("pagehide"));
  await expect.poll(() => bridge.namesCalled("browser_close")).toEqual([{ sessionId: session.id }]);
  expect(sessions.ids()).toEqual([]);
});

describe("files a browser on this computer saves", () => {
  it.each([
    ["a database on this computer", "l0c" + "f".repeat(29), "local"],
    ["a cloud database", "jd7cloud", "cloud"],
  ])("go into %s the way an upload does", async (_name, database, kind) => {
    const local: unknown[] = [];
    const cloud: unknown[] = [];
    const queued: unknown[] = [];
    const upload: UploadHook = (db, file) =>
      uploadFile(db, file, {
        store: {
          query: async <T,>() => null as T,
          mediaPut: async (d, name, mime, bytes) => (local.push({ d, name, mime, size: bytes.length }), { key: "m1", size: bytes.length }),
        },
        enqueue: async (request) => void queued.push(request),
        cloud: {} as never,
        uploadToCloud: async (_c, d, f) => (cloud.push({ d, name: f.name, type: f.type }), { key: "c1", url: "https://files.example/c1", size: f.bytes.length }),
      });
    const store = browserFileStore(() => upload);
    const pdf = new TextEncoder().encode("%PDF-1.4 saved");
    const saved = await store(database, { name: "report.pdf", mediaType: "application/pdf", bytes: pdf });
    if (kind === "local") {
      expect(saved).toEqual({ key: "m1" });
      expect(local).toEqual([{ d: database, name: "report.pdf", mime: "application/pdf", size: pdf.length }]);
      // Its text is read as an upload's is.
      expect(queued).toEqual([{ db: database, key: "m1", name: "report.pdf", type: "application/pdf" }]);
    } else {
      expect(saved).toEqual({ key: "c1" });
      expect(cloud).toEqual([{ d: database, name: "report.pdf", type: "application/pdf" }]);
      expect(local).toEqual([]);
    }
  });
});
