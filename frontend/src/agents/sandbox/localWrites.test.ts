// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { PatentAnswer, PatentText } from "../../patent/document";
import { argumentRefusal } from "./functions";
import { LOCAL_FUNCTIONS, type LocalCalls, type TrashItem } from "./localFunctions";

type Args = Record<string, unknown>;
const DB = "l0cdb00000000000000000000000000";
const PRODUCT = "l0cprod0000000000000000000000000";
const TAG = "l0ctag00000000000000000000000000";
const FOLDER = "l0cfold0000000000000000000000000";

const PATENT: PatentText = {
  number: "EP1234567A1",
  title: "Latch",
  abstract: [],
  claims: [
    { number: 1, text: "A latch comprising a spring and a housing.", dependsOn: [] },
    { number: 2, text: "The latch of claim 1, wherein the spring is steel.", dependsOn: [1] },
  ],
  claimSets: [],
  description: [{ type: "paragraph", num: "0012", text: "The spring is a coil that holds the housing shut." }],
  figures: [{ id: "f1", file: "f1.png", num: "1", representative: true }],
};

/** A database stored on this device as the local functions see it: what they read, and the writes they make. */
function world() {
  const writes: [string, Args][] = [];
  const values: Args[] = [{ _id: "v1", record: "EP1111111A1", attribute: "a1", value: "old" }];
  const mappings: Args[] = [];
  const snapshots = new Map<string, string>();
  const trash: TrashItem[] = [{ operation: `${DB}:op1`, kind: "patent", label: "Delete patent EP1", deletedAt: 5, database: DB, agent: "agent1" }];
  const answers: Record<string, (a: Args) => unknown> = {
    "products:getManyByDatabase": () => [{ _id: PRODUCT, name: "Gizmo" }],
    "products:get": (a) => (a.product === PRODUCT ? { _id: PRODUCT, name: "Gizmo" } : null),
    "attributes:getManyByDatabaseAndObject": (a) =>
      a.object === "patent"
        ? [
            { _id: "a1", name: "Relevance", type: "text" },
            { _id: "a2", name: "Notes", type: "note" },
          ]
        : [],
    "values:getManyByAttribute": (a) => values.filter((v) => v.attribute === a.attribute),
    "pages:get": (a) =>
      a.page === "p1" ? { _id: "p1", type: "table", name: "Patents", settings: { object: "patent", columns: [{ id: "a1" }] } } : a.page === "n1" ? { _id: "n1", type: "note" } : null,
    "notes:getSnapshot": (a) => (a.id === "note1" ? { version: 3, content: "{}" } : null),
    "notes:latestVersion": () => 3,
    "mappings:getMany": () => mappings,
    "mappings:getSnapshot": (a) => (snapshots.has(String(a.id)) ? { content: snapshots.get(String(a.id)) } : null),
    "mappings:latestVersion": () => 0,
  };
  const calls: LocalCalls = {
    query: async (name, args) => answers[name]?.(args) ?? null,
    mutation: async (name, args) => {
      writes.push([name, args]);
      if (name === "mappings:insert") {
        const made = (args.claims as Args[]).map((c, i) => ({ _id: `m${mappings.length + i}`, claim: c.number, value: { claim: c.number, kind: args.kind } }));
        mappings.push(...made);
        return made;
      }
      if (name === "mappings:submitSnapshot") snapshots.set(String(args.id), String(args.content));
      if (name === "databases:insert") return { _id: "l0cnew00000000000000000000000000" };
      return null;
    },
    store: async (_db, name, params) => (name === "records_list" && params.object === "patent" ? ["EP1111111A1", "EP2222222B1"] : []),
    lists: () => ({
      databases: [{ id: DB, name: "Mine", createdAt: 0, updatedAt: 0 }],
      folders: [{ id: FOLDER, name: "Work", createdAt: 0, updatedAt: 0 }],
      tags: [{ id: TAG, name: "Hot", color: "red", databases: [], createdAt: 0, updatedAt: 0 }],
    }),
    action: async (name, args) => {
      writes.push([name, args]);
      return name === "records:insert" ? { inserted: (args.records as string[]).slice(1), duplicates: (args.records as string[]).slice(0, 1), notFound: [] } : null;
    },
    registry: async (name, args) => {
      writes.push([name, args]);
      return name.endsWith(":insert") ? "l0cmade0000000000000000000000000" : null;
    },
    trash: async () => trash,
    patent: async (number): Promise<PatentAnswer> => (number === "EP1234567A1" ? { status: "found", patent: PATENT } : { status: "missing" }),
  };
  return { calls, writes, snapshots };
}

const run = (name: string, args: Args, w = world()) => LOCAL_FUNCTIONS[name]!.run(args, w.calls);

describe("the script functions on a database stored on this device", () => {
  it.each<[string, Args, unknown, [string, Args][]]>([
    [
      "addRecords",
      { database: DB, object: "patent", ids: ["ep 1111111 a1", "EP3333333A1", "EP3333333A1"] },
      { object: "patent", added: ["EP3333333A1"], alreadyThere: ["EP1111111A1"] },
      [["records:insert", { database: DB, object: "patent", records: ["EP1111111A1", "EP3333333A1"] }]],
    ],
    [
      "editRecord",
      { database: DB, object: "patent", id: "EP1111111A1", fields: { Relevance: "high" } },
      { ok: true, changed: ["Relevance"] },
      [["values:update", { database: DB, attribute: "a1", record: "EP1111111A1", value: "high" }]],
    ],
    [
      "editRecord",
      { database: DB, object: "product", id: PRODUCT, fields: { name: "Gizmo 2" } },
      { ok: true, changed: ["name"] },
      [["products:rename", { database: DB, product: PRODUCT, name: "Gizmo 2" }]],
    ],
    ["deleteRecords", { database: DB, object: "patent", ids: ["EP2222222B1"] }, { ok: true, deleted: 1 }, [["records:remove", { database: DB, object: "patent", records: ["EP2222222B1"] }]]],
    ["deleteRecords", { database: DB, object: "product", ids: [PRODUCT] }, { ok: true, deleted: 1 }, [["products:removeMany", { database: DB, products: [PRODUCT] }]]],
    [
      "updateTable",
      { database: DB, page: "p1", search: "spring" },
      { ok: true },
      [["pages:update", { database: DB, page: "p1", settings: { object: "patent", columns: [{ id: "a1" }], search: "spring" } }]],
    ],
    [
      "updateNote",
      { database: DB, note: "note1", text: "First\n\nSecond" },
      { ok: true, note: "note1" },
      [
        [
          "notes:submitSnapshot",
          {
            database: DB,
            id: "note1",
            version: 4,
            content: JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "First" }] }, { type: "paragraph" }, { type: "paragraph", content: [{ type: "text", text: "Second" }] }] }),
          },
        ],
      ],
    ],
    ["createTag", { name: " Hot ", color: "red" }, { tag: "l0cmade0000000000000000000000000" }, [["tags:insert", { name: "Hot", color: "red" }]]],
    ["updateTag", { tag: TAG, name: "Cold" }, { ok: true }, [["tags:update", { tag: TAG, name: "Cold" }]]],
    ["deleteTag", { tag: TAG }, { ok: true }, [["tags:remove", { tag: TAG }]]],
    ["createFolder", { name: "Sub", parent: FOLDER }, { folder: "l0cmade0000000000000000000000000" }, [["folders:insert", { name: "Sub", destination: FOLDER }]]],
    ["moveFolder", { folder: FOLDER }, { ok: true }, [["folders:move", { folder: FOLDER, destination: "library" }]]],
    ["deleteFolder", { folder: FOLDER }, { ok: true, trash: FOLDER }, [["folders:remove", { folder: FOLDER }]]],
    [
      "createDatabase",
      { name: "New", description: "Notes on gears", folder: FOLDER },
      { database: "l0cnew00000000000000000000000000" },
      [
        ["databases:insert", { name: "New", destination: FOLDER }],
        ["databases:customize", { database: "l0cnew00000000000000000000000000", description: "Notes on gears" }],
      ],
    ],
    ["moveDatabase", { database: DB, folder: FOLDER }, { ok: true }, [["databases:move", { database: DB, destination: FOLDER }]]],
    ["deleteDatabase", { database: DB }, { ok: true, trash: DB }, [["databases:remove", { database: DB }]]],
    ["restoreTrash", { operation: `${DB}:op1` }, { ok: true, restored: `${DB}:op1` }, [["operations:restore", { operation: `${DB}:op1` }]]],
    [
      "createMapping",
      { database: DB, patent: "EP1234567A1", target: PRODUCT },
      { patent: "EP1234567A1", target: PRODUCT, kind: "product", claims: [{ claim: 1, id: "m0" }, { claim: 2, id: "m1" }] },
      [["mappings:insert", { database: DB, patent: "EP1234567A1", target: PRODUCT, kind: "product", claims: [{ number: 1, dependsOn: [] }, { number: 2, dependsOn: [1] }] }]],
    ],
  ])("%s writes through the local-data layer and answers", async (name, args, answer, writes) => {
    const w = world();
    await expect(run(name, args, w)).resolves.toEqual(answer);
    expect(w.writes).toEqual(writes);
  });

  it("reads a table page's rows with the values of its columns, and pages them", async () => {
    await expect(run("getTable", { database: DB, page: "p1", limit: 1 })).resolves.toEqual({
      page: "p1",
      object: "patent",
      columns: [{ attribute: "a1", name: "Relevance", type: "text" }],
      rows: [{ id: "EP1111111A1", values: { Relevance: "old" } }],
      total: 2,
      hasMore: true,
    });
  });

  it("lists the trash, of one database when asked", async () => {
    await expect(run("listTrash", { database: DB })).resolves.toMatchObject({ items: [{ operation: `${DB}:op1`, agent: "agent1" }], total: 1 });
    await expect(run("listTrash", { database: "l0cother000000000000000000000000" })).resolves.toMatchObject({ items: [], total: 0 });
  });

  it.each<[string, Args, string]>([
    ["addRecords", { database: DB, object: "patent", ids: ["not a number"] }, "addRecords: not a number is not a publication number. Give numbers such as EP1234567A1 or US2020123456A1."],
    ["editRecord", { database: DB, object: "patent", id: "EP9999999A1", fields: { Relevance: 1 } }, "Patent EP9999999A1 is not in this database."],
    ["editRecord", { database: DB, object: "patent", id: "EP1111111A1", fields: { Colour: 1 } }, "editRecord: Colour is not a field of the patent records of this database. listAttributes returns their attributes, and createAttribute adds one."],
    ["editRecord", { database: DB, object: "patent", id: "EP1111111A1", fields: { Notes: "x" } }, "editRecord: Notes is a note. Write it with updateNote."],
    ["deleteRecords", { database: DB, object: "patent", ids: ["EP9999999A1"] }, "deleteRecords: EP9999999A1 is not in this database."],
    ["getTable", { database: DB, page: "n1" }, "getTable: page n1 is a note page, not a table."],
    ["getTable", { database: DB, page: "p9" }, "Page p9 is not in this database. listPages returns its pages."],
    ["updateTable", { database: DB, page: "p1" }, "updateTable: give columns, filters or search to change."],
    ["updateTable", { database: DB, page: "p1", columns: ["Colour"] }, "updateTable: Colour is not an attribute of this table's records. listAttributes returns them."],
    ["updateNote", { database: DB, note: "note9", text: "x" }, "Note note9 is not in this database."],
    ["updateTag", { tag: "l0cgone00000000000000000000000000" }, "Tag l0cgone00000000000000000000000000 is not on this device. listTags lists them."],
    ["moveFolder", { folder: FOLDER, parent: FOLDER }, "moveFolder: a folder cannot move into itself."],
    ["createFolder", { name: "Sub", parent: "l0cgone00000000000000000000000000" }, "Folder l0cgone00000000000000000000000000 is not on this device. listFolders lists them."],
    ["restoreTrash", { operation: "op9" }, "op9 is not in the trash. listTrash lists what is."],
    ["createMapping", { database: DB, patent: "EP7654321A1", target: PRODUCT }, "Could not load EP7654321A1 from the corpus to read its claims. Try again."],
    ["createMapping", { database: DB, patent: "EP1234567A1", target: "l0cgone00000000000000000000000000", kind: "product" }, "Product l0cgone00000000000000000000000000 is not in this database."],
    ["deleteMapping", { database: DB, patent: "EP1234567A1", target: PRODUCT }, `No mapping of patent EP1234567A1 against ${PRODUCT} in database ${DB}.`],
  ])("%s refuses %j", async (name, args, text) => {
    const w = world();
    await expect(run(name, args, w)).rejects.toThrow(text);
    expect(w.writes).toEqual([]);
  });
});

describe("charting claims on this device", () => {
  it("writes a claim's rows as pieces and tagged text, then deletes the chart", async () => {
    const w = world();
    const rows = [
      { claim: ["A latch comprising ", { text: "a spring", interpretation: [{ type: "paragraph", paragraph: "12", quote: "a coil" }] }], status: "yes", text: "The <b>coil</b> <cite patent=\"EP1234567A1\" claim=\"2\" text=\"x\"/>" },
      { claim: ["and a housing."], status: "probably-no" },
    ];
    await expect(run("updateMapping", { database: DB, patent: "EP1234567A1", target: PRODUCT, claims: [{ claim: 1, rows }] }, w)).resolves.toEqual({
      patent: "EP1234567A1",
      target: PRODUCT,
      claims: [{ claim: 1, id: "m0" }],
    });
    expect(w.writes.map(([n]) => n)).toEqual(["mappings:insert", "mappings:submitSnapshot"]);
    const read = (await run("getMapping", { database: DB, patent: "EP1234567A1", target: PRODUCT }, w)) as { claims: { rows: unknown[] }[] };
    expect(read.claims[0]!.rows).toEqual([
      {
        row: expect.any(String),
        claim: ["A latch comprising ", { text: "a spring", interpretation: [{ type: "paragraph", paragraph: "0012", quote: "a coil" }] }],
        status: "yes",
        cells: [{ status: "yes", text: 'The <b>coil</b> <cite patent="EP1234567A1" claim="2" text="x"/>' }],
      },
      { row: expect.any(String), claim: ["and a housing."], status: "probably-no", cells: [{ status: "probably-no", text: "" }] },
    ]);
    await expect(run("deleteMapping", { database: DB, patent: "EP1234567A1", target: PRODUCT }, w)).resolves.toEqual({ ok: true, deleted: 1 });
  });

  it.each<[string, unknown, string]>([
    ["words the claim lacks", [{ claim: ["a lever"] }], 'rows[0].claim reads "a lever", which claim 1 does not contain.'],
    ["a bad status", [{ claim: ["a spring"], status: "maybe" }], "rows[0].status must be one of yes, probably-yes, probably-no, no, omit."],
    ["a quote the paragraph lacks", [{ claim: [{ text: "a spring", interpretation: [{ type: "paragraph", paragraph: "12", quote: "a leaf" }] }] }], 'Paragraph 0012 does not contain the quote "a leaf"'],
    ["a claim it lacks", [{ claim: [{ text: "a spring", claims: [7] }] }], '"a spring" references claim 7, which the charted patent does not have. Its claims are 1 to 2.'],
  ])("refuses %s and writes nothing", async (_name, rows, text) => {
    const w = world();
    await expect(run("updateMapping", { database: DB, patent: "EP1234567A1", target: PRODUCT, claims: [{ claim: 1, rows }] }, w)).rejects.toThrow(text);
    expect(w.writes).toEqual([]);
  });
});

describe("the catalogue's argument checks", () => {
  it.each<[string, Args, string | null]>([
    ["addRecords", { database: DB, object: "patent", ids: ["EP1"] }, null],
    ["addRecords", { database: DB, object: "patent" }, "addRecords: ids is required."],
    ["addRecords", { database: DB, object: "product", ids: [] }, "addRecords: object must be one of 'patent', 'paper', 'standard'."],
    ["addRecords", { database: DB, object: "patent", ids: "EP1" }, "addRecords: ids must be an array."],
    ["addRecords", { database: DB, object: "patent", ids: Array(501).fill("x") }, "addRecords: ids holds at most 500 entries, and this call gave 501."],
    ["editRecord", { database: DB, object: "patent", id: "x", fields: [] }, "editRecord: fields must be an object."],
    ["createTag", { name: "x", colour: "red" }, "createTag: colour is not an argument of createTag. It takes name, color."],
    ["getTable", { database: DB, page: "p1", limit: 1.5 }, "getTable: limit must be an integer."],
    ["getTable", { database: DB, page: "p1", limit: 900 }, "getTable: limit is at most 500."],
  ])("%s %j", (name, args, refusal) => {
    expect(argumentRefusal(name, args)).toBe(refusal);
  });
});
