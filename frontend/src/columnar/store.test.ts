import { zlibSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ColumnValues, fileLines, readColumnFile } from "./columnFile";
import { identityOf } from "./dataset";
import { ColumnStore, PRIORITY } from "./store";
import type { ColumnAnswer, ColumnRequest, Manifest } from "./types";

const z = (text: string) => zlibSync(new TextEncoder().encode(text));
const bytes = (text: string): ColumnAnswer => ({ kind: "bytes", bytes: z(text) });

/** A fetcher answering from a table of file texts by key, recording each request. */
function fakeFetcher(files: Record<string, ColumnAnswer | (() => ColumnAnswer | Promise<ColumnAnswer>)>, concurrency = Infinity) {
  const requests: ColumnRequest[] = [];
  const fetcher = {
    concurrency,
    needsUrl: false,
    onRemovals: vi.fn(),
    getColumnBytes: vi.fn(async (request: ColumnRequest) => {
      requests.push(request);
      const answer = files[request.key];
      if (answer === undefined) throw new Error(`no file ${request.key}`);
      return typeof answer === "function" ? answer() : answer;
    }),
  };
  return { fetcher, requests };
}

function memoryPersistence(stored: Record<string, string[]> = {}) {
  return { stored, load: vi.fn(async (key: string) => stored[key] ?? []), save: vi.fn((key: string, ids: string[]) => (stored[key] = ids)) };
}

const manifest = (version: number, attributes: string[]): Manifest => ({
  exportVersion: version,
  entries: ["index", ...attributes].map((attribute) => ({ attribute, key: `v${version}/${attribute}`, url: `https://x/${attribute}` })),
});

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("dataset keys and files", () => {
  it.each([
    ["db1", "publication_number"],
    ["db1_paper", "id"],
    ["db1_standard", "standard_id"],
  ])("%s has identity %s", (key, identity) => expect(identityOf(key)).toBe(identity));

  it.each([
    ["empty lines at the start, in a run and at the end", '\n"a"\n\n\n"b"\n\n', ["", "a", "", "", "b", ""]],
    ["one bad line, read line by line", '"a"\n1,2\n"c"\n', ["a", "", "c"]],
    ["a value that is null", 'null\n"b"\n', ["", "b"]],
  ])("reads a column with %s", (_name, text, expected) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const index = expected.map((_, i) => `R${i}`);
    const column = (ids: string[]) => new ColumnValues(new Map(ids.map((id, row) => [id, row])), ids);
    const values = column(index);
    expect(readColumnFile(z(text), index, values)).toBe(true);
    expect(index.map((id) => values.get(id) ?? "")).toEqual(expected);
    expect(readColumnFile(z(text), [...index, "R9"], column([...index, "R9"]))).toBe(false);
  });

  it("counts a file's lines without its final line feed", () => {
    expect(fileLines("a\n\nb\n")).toEqual(["a", "", "b"]);
    expect(fileLines("a\n\nb")).toEqual(["a", "", "b"]);
    expect(fileLines("")).toEqual([]);
  });

  it("gives export version 0 an empty, ready index without a fetch", async () => {
    const { fetcher } = fakeFetcher({});
    const store = new ColumnStore(fetcher, memoryPersistence());
    store.initialize("db", { exportVersion: 0, entries: [] }, 0);
    await settle();
    expect(store.status("db")).toBe("ready");
    expect(store.visibleIndex("db")).toEqual([]);
    expect(fetcher.getColumnBytes).not.toHaveBeenCalled();
  });

  it("reads the index without empty lines and a sparse column line by line, skipping bad JSON", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { fetcher } = fakeFetcher({
      "v1/index": bytes("EP1\n\nEP2\nEP3\n__proto__\n"),
      // EP2 has no grant date: a sparse column with as many lines as the index.
      "v1/grant_date": bytes('"2020-01-01"\n\nnot json\n"2021"\n'),
    });
    const store = new ColumnStore(fetcher, memoryPersistence());
    store.initialize("db", manifest(1, ["grant_date"]), 1);
    await store.load("db", "grant_date");
    expect(store.visibleIndex("db")).toEqual(["EP1", "EP2", "EP3", "__proto__"]);
    expect([...store.values("db", "grant_date")]).toEqual([["EP1", "2020-01-01"], ["__proto__", "2021"]]);
    expect(store.value("db", "publication_number", "EP3")).toBe("EP3");
    expect(fetcher.getColumnBytes).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledWith("Failed to parse NDJSON line:", "not json");
  });

  it("fetches a file shorter than the index again fresh, and fails the chunk after three attempts", async () => {
    const { fetcher, requests } = fakeFetcher({ "v1/index": bytes("A\nB\n"), "v1/title": bytes('"a"\n') });
    const store = new ColumnStore(fetcher, memoryPersistence());
    store.initialize("db", manifest(1, ["title"]), 1);
    let done = false;
    void store.load("db", "title").then(() => (done = true));
    await settle();
    await vi.advanceTimersByTimeAsync(3_000);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(done).toBe(true);
    expect(requests.filter((r) => r.attribute === "title").map((r) => r.fresh)).toEqual([false, true, true]);
    expect(store.values("db", "title").size).toBe(0);
    expect(store.versions("db").attribute("title")).toBe(1);
  });
});

describe("retries", () => {
  it("fails the dataset after five index attempts 3,000 ms apart", async () => {
    const { fetcher } = fakeFetcher({ "v1/index": () => Promise.reject(new Error("down")) });
    const store = new ColumnStore(fetcher, memoryPersistence());
    store.initialize("db", manifest(1, []), 1);
    void store.ensureIndex("db");
    await settle();
    await vi.advanceTimersByTimeAsync(2_999);
    expect(fetcher.getColumnBytes).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(12_001);
    expect(fetcher.getColumnBytes).toHaveBeenCalledTimes(5);
    expect(store.status("db")).toBe("failed");
    expect(store.error("db")?.message).toBe("down");
  });

  it("retries an empty chunk, and an expired one after signalling the stale manifest once per 30 s", async () => {
    const answers: ColumnAnswer[] = [{ kind: "expired" }, { kind: "expired" }, bytes('"t"\n')];
    const { fetcher } = fakeFetcher({ "v1/index": bytes("A\n"), "v1/title": () => answers.shift()!, "v1/abstract": { kind: "empty" } });
    const store = new ColumnStore(fetcher, memoryPersistence());
    const stale = vi.fn();
    store.onStaleManifest(stale);
    store.initialize("db", manifest(1, ["title", "abstract"]), 1);
    const title = store.load("db", "title");
    const abstract = store.load("db", "abstract");
    await vi.advanceTimersByTimeAsync(6_000);
    await title;
    await abstract;
    expect(store.value("db", "title", "A")).toBe("t");
    expect(stale).toHaveBeenCalledTimes(1);
    expect(fetcher.getColumnBytes.mock.calls.filter(([r]) => r.attribute === "abstract")).toHaveLength(3);
  });
});

describe("queue", () => {
  it("runs the lowest priority first, ties in queue order, up to the concurrency", async () => {
    const gates: (() => void)[] = [];
    const file = () => new Promise<ColumnAnswer>((resolve) => gates.push(() => resolve(bytes('"v"\n'))));
    const { fetcher, requests } = fakeFetcher(
      { "v1/index": bytes("A\n"), "v1/a": file, "v1/b": file, "v1/c": file, "v1/d": file, "v1/e": file },
      1,
    );
    const store = new ColumnStore(fetcher, memoryPersistence());
    store.initialize("db", manifest(1, ["a", "b", "c", "d", "e"]), 1);
    await store.ensureIndex("db");
    void store.load("db", "a", PRIORITY.facet);
    void store.load("db", "b");
    void store.load("db", "c", PRIORITY.column);
    void store.load("db", "d", PRIORITY.column);
    void store.load("db", "e", PRIORITY.export);
    await settle();
    while (gates.length) {
      gates.shift()!();
      await settle();
    }
    expect(requests.slice(1).map((r) => r.attribute)).toEqual(["a", "e", "c", "d", "b"]);
  });

  it("starts loads asked before the manifest once it arrives", async () => {
    const { fetcher } = fakeFetcher({ "v1/index": bytes("A\n"), "v1/title": bytes('"t"\n') });
    const store = new ColumnStore(fetcher, memoryPersistence());
    const early = store.load("db", "title", PRIORITY.rows);
    store.initialize("db", manifest(1, ["title"]), 1);
    await early;
    expect(store.value("db", "title", "A")).toBe("t");
  });
});

describe("limits", () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => `EP${i}`);

  it("withholds claims of 1,001 records and loads them once removals leave 1,000", async () => {
    const { fetcher } = fakeFetcher({ "v1/index": bytes(ids(1001).join("\n")), "v1/claims": bytes(ids(1001).map(() => "1").join("\n")) });
    const store = new ColumnStore(fetcher, memoryPersistence());
    store.initialize("db", manifest(1, ["claims"]), 1);
    await store.load("db", "claims");
    expect(store.isWithheld("db", "claims")).toBe(true);
    expect(store.values("db", "claims").size).toBe(0);
    expect(store.versions("db").attribute("claims")).toBe(1);

    const next = { exportVersion: 2, entries: [{ attribute: "index", key: "v2/index" }, { attribute: "claims", key: "v2/claims" }] };
    const { fetcher: second } = fakeFetcher({ "v2/index": bytes(ids(1000).join("\n")), "v2/claims": bytes(ids(1000).map(() => "2").join("\n")) });
    fetcher.getColumnBytes.mockImplementation(second.getColumnBytes);
    store.initialize("db", next, 2, [["EP1000"]]);
    await vi.advanceTimersByTimeAsync(0);
    await store.load("db", "claims");
    expect(store.isWithheld("db", "claims")).toBe(false);
    expect(store.value("db", "claims", "EP999")).toBe(2);
  });
});

describe("initialize", () => {
  it("keeps the previous index shown until the new attributes settle, and reports removals", async () => {
    let release!: () => void;
    const { fetcher } = fakeFetcher({
      "v1/index": bytes("A\nB\n"),
      "v1/title": bytes('"a"\n"b"\n'),
      "v2/index": bytes("A\nB\nC\n"),
      "v2/title": () => new Promise((resolve) => (release = () => resolve(bytes('"a"\n"b"\n"c"\n')))),
    });
    const store = new ColumnStore(fetcher, memoryPersistence());
    store.initialize("db", manifest(1, ["title"]), 1);
    await store.load("db", "title");
    const before = store.versions("db").snapshot;
    store.initialize("db", manifest(2, ["title"]), 2, [["B"]]);
    expect(store.versions("db").snapshot).toBe(before + 1);
    expect(fetcher.onRemovals).toHaveBeenLastCalledWith("db", [["B"]]);
    await settle();
    expect(store.visibleIndex("db")).toEqual(["A"]);
    release();
    await settle();
    expect(store.visibleIndex("db")).toEqual(["A", "C"]);
    expect(store.value("db", "title", "C")).toBe("c");
  });

  it("after failures, a changed manifest of the same version clears them, restarts the index and raises the named attributes", async () => {
    let down = true;
    const { fetcher } = fakeFetcher({
      "v1/index": () => (down ? { kind: "expired" } : bytes("A\n")),
      "v1/title": bytes('"t"\n'),
    });
    const store = new ColumnStore(fetcher, memoryPersistence());
    store.initialize("db", manifest(1, ["title"]), 1);
    void store.ensureIndex("db");
    await vi.advanceTimersByTimeAsync(15_000);
    expect(store.status("db")).toBe("failed");
    down = false;
    store.initialize("db", manifest(1, ["title"]), 1);
    await settle();
    expect(store.status("db")).toBe("ready");
    await store.load("db", "title");
    expect(store.value("db", "title", "A")).toBe("t");
  });

  it("after failed chunks, a changed manifest of the same version raises the versions of the attributes it names", async () => {
    let down = true;
    const { fetcher } = fakeFetcher({ "v1/index": bytes("A\n"), "v1/title": () => (down ? { kind: "empty" } : bytes('"t"\n')) });
    const store = new ColumnStore(fetcher, memoryPersistence());
    const first = manifest(1, ["title"]);
    store.initialize("db", first, 1);
    const load = store.load("db", "title");
    await vi.advanceTimersByTimeAsync(6_000);
    await load;
    expect(store.versions("db").attribute("title")).toBe(1);
    store.initialize("db", first, 1);
    expect(store.versions("db").attribute("title")).toBe(1);
    down = false;
    store.initialize("db", manifest(1, ["title"]), 1);
    expect(store.versions("db").attribute("title")).toBe(2);
    await store.load("db", "title");
    expect(store.value("db", "title", "A")).toBe("t");
  });

  it("drops answers for a replaced state and releases waiters on clear", async () => {
    let release!: () => void;
    const { fetcher } = fakeFetcher({
      "v1/index": bytes("A\n"),
      "v1/title": () => new Promise((resolve) => (release = () => resolve(bytes('"old"\n')))),
    });
    const store = new ColumnStore(fetcher, memoryPersistence());
    store.initialize("db", manifest(1, ["title"]), 1);
    const load = store.load("db", "title");
    await settle();
    store.clear("db");
    await load;
    release();
    await settle();
    expect(store.isInitialized("db")).toBe(false);
    expect(store.values("db", "title").size).toBe(0);
  });
});

describe("visible index and optimistic marks", () => {
  async function ready(persistence = memoryPersistence()) {
    const { fetcher } = fakeFetcher({ "v1/index": bytes("A\nB\nC\nA\n") });
    const store = new ColumnStore(fetcher, persistence);
    store.initialize("db", manifest(1, []), 1, [["B"], ["C"]]);
    await store.ensureIndex("db");
    return store;
  }

  it("hides removed ids unless optimistically inserted, drops repeats and appends new inserts", async () => {
    const persistence = memoryPersistence();
    const store = await ready(persistence);
    store.markInserted("db", "C");
    store.markInserted("db", "N");
    expect(store.visibleIndex("db")).toEqual(["A", "C", "N"]);
    expect([store.isPresent("db", "B"), store.isPresent("db", "C"), store.isPresent("db", "N"), store.isPresent("db", "Z")]).toEqual([false, true, true, false]);
    expect(persistence.save).toHaveBeenLastCalledWith("db", ["C", "N"]);
  });

  it("brings back a deleted record after 120,000 ms when the export still lists it", async () => {
    const store = await ready();
    store.markDeleted("db", "A");
    expect(store.isPresent("db", "A")).toBe(false);
    await vi.advanceTimersByTimeAsync(119_999);
    expect(store.visibleIndex("db")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.visibleIndex("db")).toEqual(["A"]);
  });

  it("loads persisted inserts for a new dataset and prunes those the index holds", async () => {
    const persistence = memoryPersistence({ db: ["A", "Q"] });
    const store = await ready(persistence);
    await settle();
    store.initialize("db", manifest(1, []), 1, []);
    expect(store.visibleIndex("db")).toEqual(["A", "B", "C", "Q"]);
    expect(persistence.stored.db).toEqual(["Q"]);
  });

  it("coalesces notifications to one per frame", async () => {
    const store = await ready();
    const listener = vi.fn();
    store.subscribe(listener);
    await vi.advanceTimersByTimeAsync(20);
    listener.mockClear();
    store.markInserted("db", "X");
    store.markDeleted("db", "A");
    store.undoDelete("db", "A");
    expect(listener).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(20);
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe("reload", () => {
  it.each([
    ["an emptied value is cleared and a changed one replaced", () => bytes('\n"z"\n'), [["B", "z"]]],
    ["a file that keeps failing leaves the column as it was", () => ({ kind: "empty" }) as ColumnAnswer, [["A", "x"], ["B", "y"]]],
  ])("%s", async (_name, changed, expected) => {
    let file: () => ColumnAnswer = () => bytes('"x"\n"y"\n');
    const { fetcher } = fakeFetcher({ "v1/index": bytes("A\nB\n"), "v1/title": () => file() });
    const store = new ColumnStore(fetcher, memoryPersistence());
    store.initialize("db", manifest(1, ["title"]), 1);
    await store.load("db", "title");
    file = changed;
    const reload = store.reload("db", "title");
    await vi.advanceTimersByTimeAsync(10_000);
    await reload;
    expect([...store.values("db", "title")]).toEqual(expected);
  });
});

describe("facets", () => {
  it("counts countries, statuses and family members over the visible index", async () => {
    const { fetcher } = fakeFetcher({
      "v1/index": bytes("EP1\nUS2\nEP3\n"),
      "v1/status": bytes('"Active"\n"Expired"\n"Active"\n'),
      "v1/family": bytes('[{"publication_number":"DE9","status":"Expired"},"US5"]\n\n\n'),
    });
    const store = new ColumnStore(fetcher, memoryPersistence());
    store.initialize("db", manifest(1, ["status", "family"]), 1, [["EP3"]]);
    await store.load("db", "status");
    await store.load("db", "family");
    expect([...store.facetCounts("db", "country")]).toEqual([["EP", 1], ["US", 1]]);
    expect([...store.facetCounts("db", "status")]).toEqual([["Active", 1], ["Expired", 1]]);
    expect([...store.facetCounts("db", "family")]).toEqual([["DE (Expired)", 1], ["US (Unknown)", 1]]);
  });
});
