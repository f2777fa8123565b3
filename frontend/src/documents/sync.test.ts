import { Editor, Extension, type EditorOptions, type JSONContent } from "@tiptap/core";
import { Node as PmNode } from "@tiptap/pm/model";
import { EditorState, TextSelection, type Transaction } from "@tiptap/pm/state";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { LocalStoreClient } from "../local/storeClient";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../test/fakeStore";
import { collabKey } from "./collab";
import { documentSchema, noteExtensions, parseDocument } from "./schema";
import {
  cloudSyncSource,
  DocumentSync,
  installLocalSyncSources,
  LocalSyncSources,
  MISSING_DOCUMENT,
  readSnapshot,
  SEND_DELAY_MS,
  SNAPSHOT_DELAY_MS,
  STILL_SENDABLE,
  syncSourceFor,
  type StoredSnapshot,
  type SyncSource,
} from "./sync";

const schema = documentSchema("note");
const docOf = (...texts: string[]): JSONContent => ({ type: "doc", content: texts.map((t) => (t ? { type: "paragraph", content: [{ type: "text", text: t }] } : { type: "paragraph" })) });
const textOf = (editor: Editor) => editor.state.doc.textContent;
const insertStep = (doc: JSONContent, text: string, at: number) =>
  JSON.stringify(EditorState.create({ doc: schema.nodeFromJSON(doc) }).tr.insertText(text, at).steps[0].toJSON());

interface Opened {
  editor: Editor;
  sync: DocumentSync;
  errors: unknown[];
  halts: number;
  reloads: number;
}

const opened: Opened[] = [];

function open(source: SyncSource, id: string, snapshot: StoredSnapshot, options: { swallowConfirmations?: boolean; clientId?: number } = {}): Opened {
  const result = { errors: [] as unknown[], halts: 0, reloads: 0 } as Opened;
  result.sync = new DocumentSync({
    source,
    id,
    version: snapshot.version,
    clientId: options.clientId,
    onError: (error) => result.errors.push(error),
    onHalt: () => result.halts++,
    onReload: () => result.reloads++,
  });
  const plugin = Extension.create({ name: "documentSync", addProseMirrorPlugins: () => [result.sync.plugin] });
  let swallowed = false;
  const editor: Editor = new Editor({
    extensions: [...noteExtensions(), plugin],
    content: parseDocument(snapshot.content, schema)!.toJSON(),
    // An editor that drops the store's first confirmation, as a broken view would.
    editorProps: options.swallowConfirmations
      ? ({
          dispatchTransaction: (tr: Transaction) => {
            if (tr.getMeta(collabKey) && !swallowed) swallowed = true;
            else editor.view.updateState(editor.view.state.apply(tr));
          },
        } as EditorOptions["editorProps"])
      : {},
  });
  result.editor = editor;
  opened.push(result);
  return result;
}

async function openStored(source: SyncSource, id: string, options?: { swallowConfirmations?: boolean }): Promise<Opened> {
  return open(source, id, await readSnapshot(source, id), options);
}

/** Types at the end of the last paragraph, as one transaction. */
function type(editor: Editor, text: string): void {
  editor.view.dispatch(editor.state.tr.insertText(text, editor.state.doc.content.size - 1));
}

/** A source whose calls are listed, with what each answered. */
function recording(source: SyncSource) {
  const calls: { name: string; args: unknown[]; answer?: unknown }[] = [];
  const wrapped = { ...source };
  for (const name of ["getSnapshot", "latestVersion", "getSteps", "submitSteps", "submitSnapshot"] as const) {
    wrapped[name] = (async (...args: unknown[]) => {
      const call: (typeof calls)[number] = { name, args };
      calls.push(call);
      call.answer = await (source[name] as (...a: unknown[]) => Promise<unknown>)(...args);
      return call.answer;
    }) as never;
  }
  return { source: wrapped as SyncSource, calls, named: (name: string) => calls.filter((c) => c.name === name) };
}

let warnings: unknown[][];

beforeEach(() => {
  vi.useFakeTimers();
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...args) => void warnings.push(args));
});

afterEach(() => {
  for (const { sync, editor } of opened.splice(0)) {
    sync.close();
    editor.destroy();
  }
  installLocalSyncSources(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const warned = (text: string) => warnings.some((args) => String(args[0]).includes(text));

describe("document sync on the local store", () => {
  const db = lid("d1");
  const id = lid("n1");
  let store: FakeStore;
  let sources: LocalSyncSources;

  beforeEach(() => {
    store = installFakeStore();
    store.databases.push(databaseEntry(db));
    sources = new LocalSyncSources(new LocalStoreClient());
    store.notes.put(id, 1, docOf("Hello"));
  });

  it("lets two editors of one page type at once: the second rebases over the first and both converge", async () => {
    const first = recording(sources.source(db));
    const second = recording(sources.source(db));
    const a = await openStored(first.source, id);
    const b = await openStored(second.source, id);
    expect(a.sync.clientId).not.toBe(b.sync.clientId);
    for (const client of [a.sync.clientId, b.sync.clientId]) expect(client >>> 0).toBe(client);

    type(a.editor, " from A");
    type(b.editor, " from B");
    // No change event follows a step submission: the raised version wakes the editor that went first.
    await vi.waitFor(() => {
      expect(textOf(a.editor)).toHaveLength("Hello from A from B".length);
      expect(textOf(b.editor)).toHaveLength("Hello from A from B".length);
    });
    expect(["Hello from A from B", "Hello from B from A"]).toContain(textOf(a.editor));

    const statuses = (calls: { answer?: unknown }[]) => calls.map((c) => (c.answer as { status: string }).status);
    const answers = [statuses(first.named("submitSteps")), statuses(second.named("submitSteps"))].sort((x, y) => x.length - y.length);
    expect(answers).toEqual([["synced"], ["needs-rebase", "synced"]]);
    expect(textOf(b.editor)).toBe(textOf(a.editor));
    expect(store.notes.document(id, schema).textContent).toBe(textOf(a.editor));
    expect(store.notes.submissions.map((s) => s.version)).toEqual([1, 2]);
    expect(new Set(store.notes.submissions.map((s) => s.clientId))).toEqual(new Set([a.sync.clientId, b.sync.clientId]));
  });

  it("follows another writer after a change of the database, and ignores changes of other databases", async () => {
    const a = await openStored(sources.source(db), id);
    await a.sync.sync();
    store.notes.submitSteps({ id, version: 1, clientId: 7, steps: [insertStep(docOf("Hello"), "!", 6)] });

    store.changed({ db: lid("d2") });
    await vi.advanceTimersByTimeAsync(0);
    expect(textOf(a.editor)).toBe("Hello");
    store.changed({ db });
    await vi.waitFor(() => expect(textOf(a.editor)).toBe("Hello!"));
  });

  it("reads the version again for a document opened after changes made while nobody had it open", async () => {
    const source = sources.source(db);
    const a = await openStored(source, id);
    await a.sync.sync();
    a.sync.close();
    store.notes.submitSteps({ id, version: 1, clientId: 7, steps: [insertStep(docOf("Hello"), "!", 6)] });
    store.changed({ db });
    const b = await openStored(source, id);
    await b.sync.sync();
    expect(textOf(b.editor)).toBe("Hello!");
  });

  it("reads a failed version load as no version: a new document stores its snapshot", async () => {
    const fresh = lid("n2");
    store.answer(db, "note_latest_version", () => {
      throw { kind: "io", message: "disk gone" };
    });
    const a = open(sources.source(db), fresh, { version: 1, content: JSON.stringify(docOf("New")) });
    await a.sync.sync();
    expect(warned(`local note version load failed id=${fresh}`)).toBe(true);
    expect(store.notes.snapshot(fresh)).toEqual({ version: 1, content: JSON.stringify(a.editor.getJSON()) });
    expect(a.errors).toEqual([]);
  });

  it("sends 2,500 steps as 1,000, 1,000 and 500", async () => {
    const a = await openStored(sources.source(db), id);
    let tr = a.editor.state.tr;
    for (let i = 0; i < 2500; i++) tr = tr.insertText("x", 6 + i);
    a.editor.view.dispatch(tr);
    await a.sync.sync();
    await a.sync.sync();
    expect(store.notes.submissions.map((s) => [s.version, s.steps.length])).toEqual([
      [1, 1000],
      [1001, 1000],
      [2001, 500],
    ]);
    expect(store.notes.latest(id)).toBe(2501);
    expect(store.notes.document(id, schema).textContent).toBe("Hello" + "x".repeat(2500));
  });

  it("swaps in the stored snapshot when the store kept a later snapshot instead of the missed steps", async () => {
    const source = sources.source(db);
    const a = await openStored(source, id);
    await a.sync.sync();
    a.editor.view.dispatch(a.editor.state.tr.setSelection(TextSelection.create(a.editor.state.doc, 3)));
    store.notes.put(id, 4, docOf("Rewritten elsewhere"));
    store.changed({ db });
    await vi.advanceTimersByTimeAsync(1499);
    expect(textOf(a.editor)).toBe("Hello");
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(textOf(a.editor)).toBe("Rewritten elsewhere"));
    expect(a.editor.state.selection.anchor).toBe(3);
    type(a.editor, " and here");
    await a.sync.sync();
    expect(store.notes.submissions.at(-1)?.version).toBe(4);
    expect(store.notes.document(id, schema).textContent).toBe("Rewritten elsewhere and here");
  });
});

describe("document sync on the cloud", () => {
  const id = "note1";
  let cloud: FakeCloud;

  beforeEach(() => {
    cloud = new FakeCloud();
    cloud.documents.put(id, 1, docOf("Hello"));
  });

  it("passes the share token and the family to every sync function", async () => {
    const a = await openStored(cloudSyncSource(cloud, "mappings", "tok"), id);
    type(a.editor, "!");
    await a.sync.sync();
    const names = cloud.calls.filter((c) => c.name.startsWith("mappings:")).map((c) => [c.name, c.args.token]);
    expect(names).toContainEqual(["mappings:getSnapshot", "tok"]);
    expect(names).toContainEqual(["mappings:latestVersion", "tok"]);
    expect(names).toContainEqual(["mappings:submitSteps", "tok"]);
  });

  it("stores the snapshot a second after the last successful sync, debounced", async () => {
    const a = await openStored(cloudSyncSource(cloud, "notes"), id);
    type(a.editor, " one");
    await a.sync.sync();
    await vi.advanceTimersByTimeAsync(600);
    type(a.editor, " two");
    await a.sync.sync();
    await vi.advanceTimersByTimeAsync(999);
    expect(cloud.documents.snapshotsSubmitted).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(cloud.documents.snapshotsSubmitted).toEqual([{ id, version: 3, content: JSON.stringify(a.editor.getJSON()) }]);
  });

  it("sends a key after a quiet spell at once and the keys after it together, serialising only steps until the snapshot, and what waits when the page goes", async () => {
    const a = await openStored(cloudSyncSource(cloud, "notes"), id);
    await a.sync.sync();
    const submitted = () => cloud.calls.filter((c) => c.name === "notes:submitSteps").map((c) => (c.args as { steps: string[] }).steps.length);
    const documentJson = vi.spyOn(PmNode.prototype, "toJSON");
    const wholeDocuments = () => documentJson.mock.contexts.filter((node) => (node as PmNode).type.name === "doc").length;
    for (const key of "abc") {
      type(a.editor, key);
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(submitted()).toEqual([1]);
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS - 30 - 1);
    expect(submitted()).toEqual([1]);
    await vi.advanceTimersByTimeAsync(1);
    expect(submitted()).toEqual([1, 2]);
    await vi.advanceTimersByTimeAsync(SNAPSHOT_DELAY_MS - 1);
    expect(wholeDocuments()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(wholeDocuments()).toBe(1);
    expect(parseDocument(cloud.documents.snapshotsSubmitted.at(-1)?.content, schema)?.textContent).toBe("Helloabc");

    type(a.editor, "d");
    await vi.advanceTimersByTimeAsync(0);
    expect(submitted()).toEqual([1, 2, 1]);
    type(a.editor, "e");
    await vi.advanceTimersByTimeAsync(0);
    expect(submitted()).toEqual([1, 2, 1]);
    window.dispatchEvent(new Event("pagehide"));
    await vi.advanceTimersByTimeAsync(0);
    expect(submitted()).toEqual([1, 2, 1, 1]);
    expect(cloud.documents.document(id, schema).textContent).toBe("Helloabcde");
  });

  it("drops a pending snapshot when the store moves past it", async () => {
    const a = await openStored(cloudSyncSource(cloud, "notes"), id);
    const b = await openStored(cloudSyncSource(cloud, "notes"), id);
    type(a.editor, " one");
    await a.sync.sync();
    await vi.advanceTimersByTimeAsync(500);
    type(b.editor, " two");
    await b.sync.sync();
    await vi.waitFor(() => expect(textOf(a.editor)).toBe("Hello one two"));
    await vi.advanceTimersByTimeAsync(700);
    // Only the writer of the newest version stores it.
    expect(cloud.documents.snapshotsSubmitted).toEqual([]);
    await vi.advanceTimersByTimeAsync(300);
    expect(cloud.documents.snapshotsSubmitted.map((s) => s.version)).toEqual([3]);
  });

  it("stores a document nothing holds when it is at version 1, and refuses a later one", async () => {
    const fresh = open(cloudSyncSource(cloud, "notes"), "fresh", { version: 1, content: JSON.stringify(docOf("First")) });
    type(fresh.editor, "!");
    await fresh.sync.sync();
    expect(cloud.documents.snapshotsSubmitted[0]).toMatchObject({ id: "fresh", version: 1 });
    expect(JSON.parse(cloud.documents.snapshotsSubmitted[0].content)).toMatchObject(docOf("First"));
    expect(cloud.documents.document("fresh", schema).textContent).toBe("First!");

    const gone = open(cloudSyncSource(cloud, "notes"), "gone", { version: 5, content: JSON.stringify(docOf("Lost")) });
    type(gone.editor, "?");
    await gone.sync.sync();
    expect(new Set(gone.errors.map((e) => (e as Error).message))).toEqual(new Set([MISSING_DOCUMENT]));
    expect(gone.sync.unconfirmed).toBe(true);
    expect(cloud.documents.snapshotsSubmitted.map((s) => s.id)).toEqual(["fresh"]);
  });

  it("stops, rather than sending them again, when the editor did not take confirmed steps", async () => {
    const a = await openStored(cloudSyncSource(cloud, "notes"), id, { swallowConfirmations: true });
    type(a.editor, "!");
    await a.sync.sync();
    expect(a.errors.map((e) => (e as Error).message)).toEqual([STILL_SENDABLE]);
    expect(cloud.documents.submissions).toHaveLength(1);
  });

  it.each([
    ["null steps", () => null],
    [
      "a StepsUnavailable error",
      () => {
        throw Object.assign(new Error("gone"), { data: { code: "StepsUnavailable" } });
      },
    ],
  ])("swaps to the stored snapshot after %s, 1,500 ms later, then syncs on", async (_, getSteps) => {
    const a = await openStored(cloudSyncSource(cloud, "notes"), id);
    cloud.documents.put(id, 9, docOf("Compacted"));
    cloud.on("notes:getSteps", getSteps);
    cloud.changed("notes:latestVersion");
    await vi.advanceTimersByTimeAsync(1400);
    expect(textOf(a.editor)).toBe("Hello");
    await vi.advanceTimersByTimeAsync(100);
    await vi.waitFor(() => expect(textOf(a.editor)).toBe("Compacted"));
    type(a.editor, "!");
    await a.sync.sync();
    expect(cloud.documents.submissions.map((s) => s.version)).toEqual([9]);
    expect(a.errors).toEqual([]);
  });

  it("halts on a stored snapshot it cannot show, writing nothing", async () => {
    const a = await openStored(cloudSyncSource(cloud, "notes"), id);
    cloud.documents.put(id, 9, { type: "doc", content: [{ type: "hologram" }] });
    cloud.changed("notes:latestVersion");
    await vi.advanceTimersByTimeAsync(1500);
    await vi.waitFor(() => expect(a.halts).toBe(1));
    expect(warned(`[sync] content does not match the schema id=${id}`)).toBe(true);
    expect(a.editor.view.editable).toBe(false);
    type(a.editor, "!");
    await a.sync.sync();
    a.sync.close();
    expect(cloud.documents.submissions).toEqual([]);
    expect(cloud.documents.snapshotsSubmitted).toEqual([]);
  });

  it("halts on steps it cannot apply", async () => {
    const a = await openStored(cloudSyncSource(cloud, "notes"), id);
    cloud.documents.submitSteps({ id, version: 1, clientId: 5, steps: [JSON.stringify({ stepType: "addMark", from: 1, to: 3, mark: { type: "glow" } })] });
    cloud.changed("notes:latestVersion");
    await vi.waitFor(() => expect(a.halts).toBe(1));
    expect(textOf(a.editor)).toBe("Hello");
    expect(a.editor.view.editable).toBe(false);
  });

  it("reloads when no snapshot or a failed swap, at most once per 30 seconds", async () => {
    const a = await openStored(cloudSyncSource(cloud, "notes"), id);
    cloud.on("notes:getSteps", () => null);
    cloud.on("notes:latestVersion", () => 8);
    cloud.on("notes:getSnapshot", () => null);
    await a.sync.sync();
    await vi.advanceTimersByTimeAsync(1500);
    await vi.waitFor(() => expect(a.reloads).toBe(1));
    expect(warned(`[sync] reinitializing after missing steps id=${id}`)).toBe(true);

    cloud.on("notes:getSnapshot", () => {
      throw new Error("offline");
    });
    await a.sync.sync();
    await vi.advanceTimersByTimeAsync(1500);
    await vi.waitFor(() => expect(warned(`[sync] in-place swap failed id=${id}`)).toBe(true));
    expect(a.reloads).toBe(1);
    await vi.advanceTimersByTimeAsync(30_000);
    await a.sync.sync();
    await vi.advanceTimersByTimeAsync(1500);
    await vi.waitFor(() => expect(a.reloads).toBe(2));
  });

  it("runs one sync at a time; requests meanwhile make one more run that all of them wait for", async () => {
    const a = await openStored(cloudSyncSource(cloud, "notes"), id);
    await a.sync.sync();
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const versions = vi.fn(async () => {
      await gate;
      return cloud.documents.latest(id);
    });
    cloud.on("notes:latestVersion", versions);
    const first = a.sync.sync();
    const later = [a.sync.sync(), a.sync.sync(), a.sync.sync()];
    let done = 0;
    for (const p of later) void p.then(() => done++);
    await vi.advanceTimersByTimeAsync(0);
    expect(versions).toHaveBeenCalledTimes(1);
    release();
    await first;
    await Promise.all(later);
    expect(done).toBe(3);
    expect(versions).toHaveBeenCalledTimes(2);
  });

  it("sends unconfirmed steps once on close without waiting, and asks before leaving while any remain", async () => {
    const a = await openStored(cloudSyncSource(cloud, "notes"), id);
    await a.sync.sync();
    const leave = () => {
      const event = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(leave()).toBe(false);
    const pending = new Promise(() => {});
    cloud.on("notes:submitSteps", () => pending);
    type(a.editor, "!");
    expect(leave()).toBe(true);
    a.sync.close();
    expect(cloud.calls.filter((c) => c.name === "notes:submitSteps")).toHaveLength(1);
    expect(cloud.calls.at(-1)?.args).toMatchObject({ id, version: 1, clientId: a.sync.clientId });
    expect(leave()).toBe(false);
  });
});

describe("choosing where a document syncs", () => {
  it.each([
    ["a local database", lid("d1"), "n1", "local"],
    ["a local document of a known database", "cloudDb", lid("n9"), "local"],
    ["a cloud database", "cloudDb", "n1", "cloud"],
  ])("sends %s to the %s store", async (_, database, id, where) => {
    const store = installFakeStore();
    store.databases.push(databaseEntry(lid("d1")));
    store.notes.put(id, 3, docOf("Here"));
    const cloud = new FakeCloud();
    installLocalSyncSources(new LocalSyncSources(new LocalStoreClient(), (doc) => (doc === lid("n9") ? lid("d1") : null)));
    await syncSourceFor({ cloud, family: "notes", database, id }).latestVersion(id);
    expect(store.queries().includes(`${lid("d1")} note_latest_version`)).toBe(where === "local");
    expect(cloud.calls.some((c) => c.name === "notes:latestVersion")).toBe(where === "cloud");
  });

  it("fails the sync of a local document whose database is not known", async () => {
    installLocalSyncSources(new LocalSyncSources(new LocalStoreClient()));
    const source = syncSourceFor({ cloud: new FakeCloud(), family: "notes", database: null, id: lid("n5") });
    await expect(source.getSnapshot(lid("n5"))).rejects.toThrow(`no local database holds document ${lid("n5")}`);
  });
});
