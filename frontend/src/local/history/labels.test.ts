// @vitest-environment node
import { describe, expect, it } from "vitest";
import { operationLabel, type LabelNames } from "./labels";
import { deletionLabel, stepLabel } from "./texts";
import type { Image, Operation } from "./types";

type Row = Record<string, unknown>;

const names: LabelNames = {
  attributeName: (id) => ({ status: "Status" })[id],
  recordKind: (id) => (id.startsWith("l0c") ? "product" : id.startsWith("10.") ? "paper" : "patent"),
  docKind: (key) => (key.startsWith("prod") ? "product" : key.startsWith("page") ? "page" : key.startsWith("map") ? "mapping" : "note"),
  docName: (key) => ({ prodA: "Drill", pageA: "Intro" })[key],
};

const image = (table: string, before: Row | null, after: Row | null, id = "x"): Image => ({ table, id, before, after });
const op = (images: Image[], extra: Partial<Operation> = {}): Operation => ({ _id: "o", images, docs: [], ...extra });
const cell = (record: string, attribute = "status", before: unknown = null) =>
  image("values", before === null ? null : { _id: `v${record}`, record, attribute, value: before }, { _id: `v${record}`, record, attribute, value: "new" });
const trash = (kind: string, list: string, ids: string[], names: string[] = []) => op([], { trash: { kind, [list]: ids, names }, deletedAt: 1 });

describe("labels", () => {
  it.each<[string, Operation]>([
    ["Delete database Alpha", trash("database", "databases", ["d1"], ["Alpha"])],
    ["Delete 3 databases", trash("database", "databases", ["d1", "d2", "d3"])],
    ["Delete chart", trash("chart", "charts", ["c1"], ["Sales"])],
    ["Delete 2 claim charts", trash("mapping", "values", ["m1", "m2"])],
    ["Remove patent", trash("patent", "records", ["EP1"])],
    ["Remove patent EP1", trash("patent", "records", ["EP1"], ["EP1"])],
    ["Remove 2 papers", trash("paper", "records", ["a", "b"])],
    ["Delete note", trash("note", "values", ["n1"], ["Remarks"])],
    ["Add patent EP1234567", op([image("patents", null, { pub: "EP1234567" }, "EP1234567")])],
    ["Add 3 products", op(["a", "b", "c"].map((id) => image("products", null, { name: id }, id)))],
    ["Add attribute Owner", op([image("attributes", null, { name: "Owner" })])],
    ["Add 2 charts", op([image("charts", null, {}, "c1"), image("charts", null, {}, "c2")])],
    ["Upload file", op([image("files", null, {})])],
    ["Upload a.pdf", op([image("files", null, { name: "a.pdf" })])],
    ["Add claim chart", op([image("values", null, { _id: "m", value: { claim: 1 } })])],
    ["Edit note", op([image("values", null, { _id: "n", value: { note: "n" } }, "n")])],
    ["Rename product Drill", op([image("products", { name: "Drill" }, { name: "Saw" })])],
    ["Change product Drill", op([image("products", { name: "Drill", x: 1 }, { name: "Drill", x: 2 })])],
    ["Rename attribute Status", op([image("attributes", { name: "Status" }, { name: "Stage" })])],
    ["Rename page Intro", op([image("pages", { name: "Intro" }, { name: "Start" })])],
    ["Change icon of Intro", op([image("pages", { name: "Intro" }, { name: "Intro", icon: "x" })])],
    ["Change page icon", op([image("pages", {}, { icon: "x" })])],
    ["Move page", op([image("pages", { name: "Intro", order: 1 }, { name: "Intro", order: 2 })])],
    ["Change view", op([image("pages", { settings: {} }, { settings: { columns: [] } })])],
    ["Change view of Intro", op([image("pages", { name: "Intro", settings: {} }, { name: "Intro", settings: { a: 1 } })])],
    ["Change page", op([image("pages", { type: "a" }, { type: "b" })])],
    ["Move chart", op([image("charts", { order: 1 }, { order: 2 })])],
    ["Resize chart", op([image("charts", { width: 1 }, { width: 2 })])],
    ["Edit chart", op([image("charts", { config: 1 }, { config: 2 })])],
    ["Rename database", op([image("databases", { name: "A" }, { name: "B" })])],
    ["Change database icon", op([image("databases", { icon: "a" }, { icon: "b" })])],
    ["Change database", op([image("databases", { x: 1 }, { x: 2 })])],
    ["Edit Status", op([cell("EP1")])],
    ["Edit cell", op([cell("EP1", "other")])],
    ["Edit Status on 3 patents", op([cell("EP1"), cell("EP2", "status", "old"), cell("EP3")])],
    ["Edit Status on 2 records", op([cell("EP1"), cell("10.1/x")])],
    ["Edit 4 cells", op([cell("EP1"), cell("EP2", "other"), cell("EP3"), cell("EP4")])],
    ["Edit claim chart", op([image("values", { _id: "m", value: { claim: 1, a: 1 } }, { _id: "m", value: { claim: 1, a: 2 } })])],
    ["Edit product description", op([], { docs: [{ key: "prodB", from: 1, version: 2 }] })],
    ["Edit description of Drill", op([], { docs: [{ key: "prodA", from: 1, version: 2 }] })],
    ["Edit page Intro", op([], { docs: [{ key: "pageA", from: 1, version: 2 }] })],
    ["Edit claim chart", op([], { docs: [{ key: "map1", from: 1, version: 2 }] })],
    ["Edit note", op([], { docs: [{ key: "n1", from: 1, version: 2 }] })],
    ["Change", op([])],
  ])("%s", (label, operation) => {
    expect(operationLabel(operation, names)).toBe(label);
  });

  it("names the further operations of a step, and words the deletions of every kind", () => {
    expect([stepLabel("Delete page Intro", 3), stepLabel("Delete page Intro", 2), stepLabel("Edit Status", 1)]).toEqual([
      "Delete page Intro and 2 more changes",
      "Delete page Intro and 1 more change",
      "Edit Status",
    ]);
    expect(["folder", "page", "product", "attribute", "file", "standard"].map((kind) => [deletionLabel(kind, ["N"], 1), deletionLabel(kind, [], 2)])).toEqual([
      ["Delete folder N", "Delete 2 folders"],
      ["Delete page N", "Delete 2 pages"],
      ["Delete product N", "Delete 2 products"],
      ["Delete attribute N", "Delete 2 attributes"],
      ["Delete file N", "Delete 2 files"],
      ["Remove standard N", "Remove 2 standards"],
    ]);
  });
});
