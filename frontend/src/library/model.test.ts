// @vitest-environment node
import { describe, expect, it } from "vitest";
import { canDrop, compareDatabases, dropIntentAt, fittingChips, flattenLibrary, highestPermission, isRecent, RECENT_MS, searchLibrary, tagChips, type LibraryDatabase, type LibraryFolder, type TreeInput } from "./model";
import { appList, databaseDeleteText, folderDeleteText, removedToast } from "./texts";

const db = (id: string, extra: Partial<LibraryDatabase> = {}): LibraryDatabase => ({ _id: id, name: id, ...extra });
// top: F1 (F2 (d3), d2), d1; F3 is a local folder the library order does not list.
const folders: LibraryFolder[] = [
  { _id: "F1", name: "Projects", items: [{ type: "folder", id: "F2" }, { type: "database", id: "d2" }] },
  { _id: "F2", name: "Old", items: [{ type: "database", id: "d3" }] },
  { _id: "F3", name: "Device", items: [] },
];
const databases = [db("d1", { name: "Alpha" }), db("d2", { name: "beta" }), db("d3", { name: "Gamma" })];
const tree = (extra: Partial<TreeInput> = {}) =>
  flattenLibrary({ items: [{ type: "folder", id: "F1" }, { type: "database", id: "d1" }], folders, databases, expanded: new Set(["F1", "F2"]), pins: new Set(), sorting: null, filter: null, ...extra }).map(
    (r) => `${"  ".repeat(r.depth)}${r.id}`,
  );

describe("library lists", () => {
  it("keeps databases updated in the last three days", () => {
    const now = 1_000_000_000;
    expect([now - RECENT_MS, now - RECENT_MS - 1, undefined].map((updated_at) => isRecent(db("x", { updated_at }), now))).toEqual([true, false, false]);
  });

  it("chips the used, named tags plus the selected, sorted, past five only the selected", () => {
    const tag = (id: string, name: string, dbs: string[]) => ({ _id: id, name, databases: dbs });
    const tags = [tag("t1", "zeta", ["d1"]), tag("t2", " ", ["d1"]), tag("t3", "unused", ["gone"]), tag("t4", "Beta", ["d2"]), tag("t5", "alpha", ["d1"]),
      tag("t6", "delta", ["d1"]), tag("t7", "eta", ["d1"]), tag("t8", "gamma", ["d1"]), tag("t9", "omega", ["d3"])];
    expect(tagChips(tags, databases, new Set()).map((t) => t.name)).toEqual(["alpha", "Beta", "delta", "eta", "gamma"]);
    expect(tagChips(tags, databases, new Set(["t3", "t1"])).map((t) => t.name)).toEqual(["alpha", "Beta", "delta", "eta", "gamma", "unused", "zeta"]);
    const chips = [{ _id: "a" }, { _id: "b" }, { _id: "c" }, { _id: "d" }];
    expect(fittingChips(chips, () => 10, 25, new Set(["d"])).map((c) => c._id)).toEqual(["a", "d"]);
  });

  it("searches folders with their descendants, databases by name and tag", () => {
    const tags = [{ _id: "t", name: "Hot topic", databases: ["d1"] }];
    const cases: [string, string[], string[]][] = [
      ["proj", ["F1", "F2"], ["d2", "d3"]],
      ["GAM", [], ["d3"]],
      ["hot", [], ["d1"]],
      ["old", ["F2"], ["d3"]],
    ];
    for (const [text, matchedFolders, matchedDatabases] of cases) {
      const found = searchLibrary(text, folders, databases, tags);
      expect([[...found.matchedFolders], [...found.matchedDatabases].sort()], text).toEqual([matchedFolders, matchedDatabases]);
    }
  });

  it("flattens the tree in library order, pins first, device folders appended, filters keeping ancestors", () => {
    expect(tree()).toEqual(["F1", "  F2", "    d3", "  d2", "d1", "F3"]);
    expect(tree({ pins: new Set(["d3"]) })).toEqual(["d3", "F1", "  F2", "  d2", "d1", "F3"]);
    expect(tree({ expanded: new Set() })).toEqual(["F1", "d1", "F3"]);
    expect(tree({ filter: { databases: new Set(["d3"]), folders: new Set() } })).toEqual(["F1", "  F2", "    d3"]);
    expect(tree({ filter: { databases: new Set(), folders: new Set(["F3"]) } })).toEqual(["F3"]);
  });

  it("sorts each level's databases after its folders; descending flips", () => {
    const sorted = (attribute: string, desc = false) =>
      flattenLibrary({ items: [{ type: "database", id: "d1" }, { type: "database", id: "d2" }, { type: "folder", id: "F2" }], folders: [folders[1]], databases, expanded: new Set(), pins: new Set(), sorting: { attribute, desc }, filter: null }).map((r) => r.id);
    expect(sorted("name")).toEqual(["F2", "d1", "d2"]);
    expect(sorted("name", true)).toEqual(["F2", "d2", "d1"]);
    const counted = [db("a", { metadata: { counts: { patent: 3 } } }), db("b", { metadata: { counts: { patent: 1 } } }), db("c")];
    expect([...counted].sort(compareDatabases({ attribute: "patents", desc: false })).map((d) => d._id)).toEqual(["c", "b", "a"]);
    expect([...counted].sort(compareDatabases({ attribute: "tags", desc: true }, (id) => (id === "c" ? 2 : 0))).map((d) => d._id)[0]).toBe("c");
  });

  it("refuses drops while sorted and of a folder into its own subtree", () => {
    const F1 = { type: "folder", id: "F1" };
    const cases: [dragged: { type: string; id: string }, target: { type: string; id: string }, intent: "combine" | "reorder-before", sorted: boolean, ok: boolean][] = [
      [F1, { type: "folder", id: "F2" }, "combine", false, false],
      [F1, { type: "database", id: "d3" }, "reorder-before", false, false],
      [F1, { type: "folder", id: "F3" }, "combine", false, true],
      [F1, { type: "database", id: "d1" }, "reorder-before", false, true],
      [{ type: "database", id: "d1" }, { type: "folder", id: "F2" }, "combine", false, true],
      [{ type: "database", id: "d1" }, { type: "database", id: "d2" }, "combine", false, false],
      [{ type: "database", id: "d1" }, { type: "folder", id: "F2" }, "combine", true, false],
    ];
    for (const [dragged, target, intent, sorted, ok] of cases) expect(canDrop(dragged, target, intent, folders, sorted), `${dragged.id}→${target.id} ${intent}`).toBe(ok);
  });

  it("reads a drop's height in the target row", () => {
    const cases: [string, number, string][] = [["folder", 0.1, "reorder-before"], ["folder", 0.5, "combine"], ["folder", 0.9, "reorder-after"], ["database", 0.4, "reorder-before"], ["database", 0.6, "reorder-after"]];
    for (const [type, at, intent] of cases) expect(dropIntentAt(type, at), `${type} ${at}`).toBe(intent);
  });

  it("takes the highest permission that applies", () => {
    expect(highestPermission([{ permission: "read-only" }, { permission: "full-access" }, { permission: "read-and-write" }])).toBe("full-access");
    expect(highestPermission([])).toBeNull();
  });
});

describe("delete texts", () => {
  it("lists apps", () => {
    const cases: [string[], string][] = [[["a"], "a"], [["a", "b"], "a and b"], [["a", "b", "c"], "a, b and c"], [["a", "b", "c", "d"], "a, b, c and 1 more"], [["a", "b", "c", "d", "e"], "a, b, c and 2 more"]];
    for (const [titles, text] of cases) expect(appList(titles)).toBe(text);
  });

  it("says what deleting a database or folder does", () => {
    const cases: [string, string][] = [
      [databaseDeleteText("Alpha", true, ["a", "b"]), '"Alpha" and all its data will be deleted permanently, including its 2 apps and their addresses: a and b.'],
      [databaseDeleteText("Alpha", true, ["a"]), '"Alpha" and all its data will be deleted permanently, including its app and its address: a.'],
      [databaseDeleteText("Alpha", true, []), '"Alpha" and all its data will be deleted permanently.'],
      [databaseDeleteText("Alpha", false, ["a"]), '"Alpha" and all its data move to the trash for 7 days. Agents running in it stop, and its app goes offline until it is restored: a.'],
      [databaseDeleteText("Alpha", false, ["a", "b", "c"]), '"Alpha" and all its data move to the trash for 7 days. Agents running in it stop, and its 3 apps go offline until it is restored: a, b and c.'],
      [databaseDeleteText("", false, []), '"Untitled database" and all its data move to the trash for 7 days. Agents running in it stop.'],
      [folderDeleteText(undefined, true), '"Untitled folder" and everything inside it will be deleted permanently.'],
      [folderDeleteText("Mine", false), '"Mine" and everything inside it move to the trash for 7 days. Agents running inside it stop.'],
      [removedToast("Alpha", true), 'Deleted "Alpha"'],
      [removedToast("", false), 'Moved "Untitled database" to the trash'],
    ];
    for (const [text, expected] of cases) expect(text).toBe(expected);
  });
});
