import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeOplog } from "../../test/fakeOplog";
import { installFakeStore, lid } from "../../test/fakeStore";
import { LocalData } from "../localData";
import { LocalStoreClient } from "../storeClient";
import { DAY_MS, OperationHistory } from "./operationHistory";

type Row = Record<string, unknown>;

const DB = lid("d1");
const PAGE = lid("pg1");
const STATUS = lid("at1");
const HOUR = 3_600_000;

let oplog: FakeOplog;
let history: OperationHistory;
let warnings: string[];
let errors: string[];

async function setUp(options: ConstructorParameters<typeof OperationHistory>[1] = {}) {
  const data = new LocalData(new LocalStoreClient());
  await data.refresh();
  history = new OperationHistory(data, { now: () => oplog.now, newId: () => oplog.id("n"), ...options });
}

beforeEach(async () => {
  oplog = new FakeOplog(DB, installFakeStore());
  oplog.put("pages", { _id: PAGE, name: "Intro", type: "table", settings: { columns: [] } });
  oplog.put("attributes", { _id: STATUS, name: "Status", object: "patent", type: "text" });
  warnings = [];
  errors = [];
  vi.spyOn(console, "warn").mockImplementation((message: string) => void warnings.push(message));
  vi.spyOn(console, "error").mockImplementation((message: string) => void errors.push(message));
  await setUp();
});

const undo = (step: string) => history.step("operations:undo", DB, { expected: step }) as Promise<Row>;
const redo = (step: string) => history.step("operations:redo", DB, { expected: step }) as Promise<Row>;
const page = () => oplog.table("pages").get(PAGE)!;

describe("the stacks", () => {
  it("answers each top with its label, count, earliest stacking time and agent", async () => {
    oplog.store.answer(DB, "agents_history", [{ _id: "g1", title: "Researcher" }]);
    const first = oplog.edit("s1", "pages", PAGE, { name: "Start" })!;
    oplog.now += 10;
    oplog.cell("s1", "EP1", STATUS, "open");
    oplog.operations.get(oplog.cell("s1", "EP2", STATUS, "open")!._id as string)!.agent = "g1";
    expect(await history.getStack(DB)).toEqual({
      undo: { step: "s1", label: "Rename page Intro and 2 more changes", count: 3, stackedAt: first.stackedAt, agent: { id: "g1", title: "Researcher" }, app: null },
      redo: null,
    });
  });

  it("skips a step with nothing to do and a redo top that is older than the newest change", async () => {
    oplog.edit("real", "pages", PAGE, { name: "Start" });
    const ghost = oplog.edit("ghost", "pages", PAGE, { updated_at: 5 })!;
    expect((await history.getStack(DB)).undo?.step).toBe("real");
    expect(ghost.step).toBe("ghost");

    expect((await undo("real")).status).toBe("applied");
    expect((await history.getStack(DB)).redo?.label).toBe("Rename page Intro");
    oplog.now += 1;
    oplog.edit("later", "pages", PAGE, { icon: "x" });
    expect((await history.getStack(DB)).redo).toBeNull();
    expect(await redo("real")).toMatchObject({ status: "gone" });
  });
});

describe("undo and redo", () => {
  it("round-trips a rename through one apply with the event, the flipped states and the next top", async () => {
    const older = oplog.edit("s0", "pages", PAGE, { icon: "star" })!;
    const op = oplog.edit("s1", "pages", PAGE, { name: "Start" })!;
    oplog.now += 50;
    const answer = await undo("s1");
    expect(answer).toEqual({ status: "applied", label: "Rename page Intro", renamed: [], next: expect.objectContaining({ step: "s0" }) });
    expect(page().name).toBe("Intro");
    const apply = oplog.applied[0];
    expect(apply.event).toEqual({ action: "undo_operation", category: "database", description: 'Undid "Rename page Intro"', resource_type: "operation", resource_id: "s1" });
    expect((apply.writes as Row[]).map((w) => w.kind)).toEqual(["fields", "operation"]);
    expect(oplog.operations.get(op._id as string)).toMatchObject({ state: "undone", changedAt: oplog.now, undoneInto: [] });

    oplog.now += 50;
    expect(await redo("s1")).toMatchObject({ status: "applied", label: "Rename page Intro", next: null });
    expect(page().name).toBe("Start");
    expect(oplog.applied[1].event).toMatchObject({ action: "redo_operation", description: 'Redid "Rename page Intro"' });
    expect(oplog.operations.get(op._id as string)).toMatchObject({ state: "done", changedAt: oplog.now });
    expect(oplog.operations.get(older._id as string)?.state).toBe("done");
  });

  it("answers gone without operations and applied when none is in the expected state", async () => {
    expect(await undo("nothing")).toEqual({ status: "gone", next: null });
    oplog.edit("s1", "pages", PAGE, { name: "Start" });
    await undo("s1");
    expect(await undo("s1")).toEqual({ status: "applied", next: null });
  });

  it("orders the writes of a mixed step as the store applies them safely", async () => {
    const product = lid("pr1");
    oplog.put("products", { _id: product, name: "Drill" });
    oplog.snapshots.set(product, new Map([[1, { text: "old" }]]));
    oplog.cell("s1", "EP1", STATUS, "open");
    oplog.note("s1", product, { text: "new" });
    oplog.edit("s1", "pages", PAGE, { name: "Start" });
    oplog.trash("s1", "chart", "charts", [oplog.put("charts", { _id: lid("c1"), page: PAGE })._id as string]);
    oplog.change("s1", [{ table: "pages", id: lid("pg2"), after: { _id: lid("pg2"), name: "New" } }]);
    oplog.now += 10;
    expect((await undo("s1")).status).toBe("applied");
    const kinds = (oplog.applied[0].writes as Row[]).map((w) => w.kind);
    expect([...new Set(kinds)]).toEqual(["unstamp", "fields", "cell", "doc", "stamp", "operation"]);
    expect(oplog.latest(product)).toEqual({ text: "old" });
    expect(oplog.table("charts").get(lid("c1"))!.deletedAt).toBeUndefined();
    // The undone insertion is in the trash under an entry of its own, which redo takes away again.
    const entry = [...oplog.operations.values()].find((o) => o.cause === "undo")!;
    expect(entry).toMatchObject({ label: "Delete page New", trash: { kind: "page", pages: [lid("pg2")] } });
    oplog.now += 10;
    expect((await redo("s1")).status).toBe("applied");
    expect(oplog.table("pages").get(lid("pg2"))!.deletedAt).toBeUndefined();
    expect(oplog.operations.has(entry._id as string)).toBe(false);
    expect(oplog.table("charts").get(lid("c1"))!.deletedAt).toBe(oplog.now);
  });

  it("puts settings fragments back with trashed rows, and takes them out again on redo", async () => {
    const product = lid("pr1");
    oplog.put("products", { _id: product, name: "Drill" });
    page().settings = { columns: [{ id: "a" }, { id: "c" }] };
    oplog.trash("s1", "product", "products", [product], { fragments: [{ page: PAGE, field: "columns", index: 1, entry: { id: product } }] }, ["Drill"]);
    oplog.now += 10;
    expect(await undo("s1")).toMatchObject({ status: "applied", label: "Delete product Drill" });
    expect(page().settings).toEqual({ columns: [{ id: "a" }, { id: product }, { id: "c" }] });
    expect(oplog.table("products").get(product)!.deletedAt).toBeUndefined();
    oplog.now += 10;
    expect((await redo("s1")).status).toBe("applied");
    expect(page().settings).toEqual({ columns: [{ id: "a" }, { id: "c" }] });
    expect(oplog.table("products").get(product)!.deletedAt).toBe(oplog.now);
    expect(oplog.operations.get([...oplog.operations.keys()][0])).toMatchObject({ state: "done", deletedAt: oplog.now });
  });

  it("gives an attribute that comes back a free name and reports it", async () => {
    oplog.trash("s1", "attribute", "attributes", [STATUS], {}, ["Status"]);
    oplog.put("attributes", { _id: lid("at2"), name: "Status", object: "patent" });
    oplog.put("attributes", { _id: lid("at3"), name: "Status 2", object: "patent" });
    expect(await undo("s1")).toMatchObject({ status: "applied", label: "Delete attribute Status", renamed: [{ from: "Status", to: "Status 3" }] });
    expect(oplog.table("attributes").get(STATUS)).toMatchObject({ name: "Status 3" });
    expect(oplog.table("attributes").get(STATUS)!.deletedAt).toBeUndefined();
  });
});

describe("after undo", () => {
  it("scores touched claim charts again, and only logs when that fails", async () => {
    oplog.put("values", { _id: "m1", record: "EP1", attribute: STATUS, value: { claim: 1, score: 0.2, summary: "a" } });
    oplog.edit("s1", "values", "m1", { value: { claim: 1, score: 0.2, summary: "b" } });
    oplog.edit("s2", "values", "m1", { value: { claim: 1, score: 0.2, summary: "c" } });
    let fail = false;
    await setUp({
      recount: async (row, _content, pair) => {
        if (fail) throw new Error("no chart");
        await pair();
        return (row.value as Row).summary === "b" ? [{ fnName: "mappings:score", args: { id: "m1", score: 0.9 } }] : [];
      },
    });
    oplog.now += 10;
    expect((await undo("s2")).status).toBe("applied");
    expect(oplog.store.mutated().filter((m) => m.fnName === "mappings:score").map((m) => m.args)).toEqual([{ id: "m1", score: 0.9 }]);
    expect(oplog.store.queries()).toContain(`${DB} mapping_claims`);
    fail = true;
    expect((await undo("s1")).status).toBe("applied");
    expect(warnings).toContain("[local operations] rescoring failed");
  });

  it("retires a whole step on request", async () => {
    oplog.edit("s1", "pages", PAGE, { name: "A" });
    oplog.cell("s1", "EP1", STATUS, "x");
    expect(await history.step("operations:retire", DB, { expected: "s1" })).toBeNull();
    expect(oplog.operations.size).toBe(0);
    expect(await history.getStack(DB)).toEqual({ undo: null, redo: null });
  });
});

describe("refusals", () => {
  const big = (n: number) => {
    for (let i = 0; i < n; i++) oplog.cell("s1", `EP${i}`, STATUS, "x");
  };
  const cases: { name: string; arrange: () => void; reason: string; message: string }[] = [
    { name: "a change stacked 25 hours ago", arrange: () => (oplog.edit("s1", "pages", PAGE, { name: "A" }), (oplog.now += 25 * HOUR)), reason: "expired", message: "That change is more than a day old." },
    { name: "257 operations", arrange: () => big(257), reason: "too-large", message: "This change is too large to undo." },
    { name: "an overflow operation", arrange: () => void oplog.change("s1", [], { overflow: true, images: [] }), reason: "too-large", message: "This change is too large to undo." },
    {
      name: "4,001 planned writes",
      arrange: () =>
        void oplog.change("s1", Array.from({ length: 4001 }, (_, i) => ({ table: "values", id: `v${i}`, after: { _id: `v${i}`, record: `EP${i}`, attribute: STATUS, value: 1 } }))),
      reason: "too-large",
      message: "This change is too large to undo.",
    },
    { name: "more than 6 MiB", arrange: () => void oplog.edit("s1", "pages", PAGE, { name: "A" })!, reason: "too-large", message: "This change is too large to undo." },
    { name: "a row changed since", arrange: () => (oplog.edit("s1", "pages", PAGE, { name: "A" }), oplog.edit(null, "pages", PAGE, { name: "B" })), reason: "changed", message: "A has changed since then." },
    { name: "a cell edited again", arrange: () => (oplog.cell("s1", "EP1", STATUS, "open"), oplog.cell(null, "EP1", STATUS, "closed")), reason: "changed", message: "Status has changed since then." },
    {
      name: "a note written again",
      arrange: () => {
        oplog.snapshots.set("n1", new Map([[1, "a"]]));
        oplog.note("s1", "n1", "b");
        oplog.snapshots.get("n1")!.set(3, "c");
      },
      reason: "changed",
      message: "The note has changed since then.",
    },
    {
      name: "an attribute name taken meanwhile",
      arrange: () => (oplog.edit("s1", "attributes", STATUS, { name: "Stage" }), oplog.put("attributes", { _id: lid("at9"), name: "Status", object: "patent" })),
      reason: "changed",
      message: "An attribute named Status already exists.",
    },
    { name: "a store failure while applying", arrange: () => (oplog.edit("s1", "pages", PAGE, { name: "A" }), (oplog.failNextApply = true)), reason: "failed", message: "Something went wrong." },
    { name: "a damaged record", arrange: () => void oplog.change("s1", [], { images: undefined }), reason: "failed", message: "Something went wrong." },
    { name: "an unknown trash kind", arrange: () => void oplog.change("s1", [], { trash: { kind: "spaceship" }, deletedAt: 5 }), reason: "failed", message: "Something went wrong." },
  ];

  it.each(cases)("refuses $name, retires the step and names the next top", async ({ name, arrange, reason, message }) => {
    oplog.edit("s0", "pages", PAGE, { icon: "star" });
    oplog.now += 1;
    arrange();
    if (name === "more than 6 MiB") for (const op of oplog.operations.values()) if (op.step === "s1") op.size = 6_291_457;
    const before = structuredClone(page());
    const answer = await undo("s1");
    expect(answer).toMatchObject({ status: "refused", reason, message, next: { step: "s0" } });
    expect(warnings).toContain(`[local operations] undo refused database=${DB} step=s1 reason=${reason}`);
    expect([...oplog.operations.values()].some((o) => o.step === "s1")).toBe(false);
    expect(page()).toEqual(before);
    if (reason === "failed") expect(errors).toContain(`[local operations] undo failed database=${DB} step=s1`);
  });

  it("lets 256 operations and exactly 6 MiB through, and counts added records by the 8,000", async () => {
    big(256);
    for (const op of oplog.operations.values()) op.size = 6_291_456 / 256;
    expect((await undo("s1")).status).toBe("applied");
    const ids = Array.from({ length: 24_000 }, (_, i) => `EP${i}`);
    oplog.change("s2", ids.map((id) => ({ table: "patents", id, after: { pub: id, seq: 1 } })));
    oplog.now += 1;
    expect(await undo("s2")).toMatchObject({ status: "applied", label: "Add 24000 patents" });
    expect((oplog.applied[1].writes as Row[]).filter((w) => w.kind === "stamp").map((w) => (w.ids as string[]).length)).toEqual([8000, 8000, 8000]);
  });

  it("says too large to redo, and reads an apply conflict as changed only while the step waits", async () => {
    oplog.edit("s1", "pages", PAGE, { name: "A" });
    await undo("s1");
    for (const op of oplog.operations.values()) op.overflow = true;
    expect(await redo("s1")).toMatchObject({ status: "refused", message: "This change is too large to redo." });

    oplog.edit("s2", "pages", PAGE, { name: "B" });
    oplog.store.mutations.set("operations:apply", () => ({ status: "conflict", reason: "B has changed since then." }));
    expect(await undo("s2")).toMatchObject({ status: "refused", reason: "changed", message: "B has changed since then." });
    oplog.edit("s3", "pages", PAGE, { name: "C" });
    oplog.store.mutations.set("operations:apply", () => {
      for (const op of oplog.operations.values()) if (op.step === "s3") op.state = "undone";
      return { status: "conflict", reason: "elsewhere" };
    });
    expect(await undo("s3")).toMatchObject({ status: "applied" });
  });

  it("still applies a step exactly a day old", async () => {
    oplog.edit("s1", "pages", PAGE, { name: "A" });
    oplog.now += DAY_MS;
    expect((await undo("s1")).status).toBe("applied");
  });
});
