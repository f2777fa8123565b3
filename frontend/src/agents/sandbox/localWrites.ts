// The script functions that change a database stored on this device (records,
// tables, notes, claim charts) and the library around it (tags, folders,
// databases, the trash). Each runs through the local-data layer, so its writes
// join the call's undo step under the acting agent, as the views' writes do.
import { claimsLoadFailure, numberedParagraphs, type PatentAnswer } from "../../patent/document";
import { writeChartRows } from "../../patent/mapping/writeChart";
import { readDocument } from "../../patent/mapping/types";
import { canonicalPublicationNumber, isPublicationNumber } from "../../records";
import { readTableSettings, withTableChange } from "../../workspace/tableRows";
import type { LocalCalls, LocalFunction } from "./localFunctions";

type Args = Record<string, unknown>;
type Row = Record<string, unknown>;

const rows = (v: unknown): Row[] => (Array.isArray(v) ? (v as Row[]) : []);
const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
const fail = (message: string): never => {
  throw new Error(message);
};
const need = <T>(value: T | undefined, what: string): T => (value === undefined ? fail(`${what} is not available on this device.`) : value);
const noun = (object: unknown) => (object === "product" ? "Product" : object === "paper" ? "Paper" : object === "standard" ? "Standard" : "Patent");

/** One page of `items` under `key`, by the script's offset and limit. */
export function page(key: string, items: unknown[], args: Args, limit = 100): Row {
  const offset = Math.max(0, Math.floor(Number(args.offset ?? 0)) || 0);
  const size = Math.max(1, Math.min(500, Math.floor(Number(args.limit ?? limit)) || limit));
  const slice = items.slice(offset, offset + size);
  return { [key]: slice, total: items.length, hasMore: offset + slice.length < items.length };
}

// The ids of the records of one kind a database holds.
async function recordIds(c: LocalCalls, db: string, object: unknown): Promise<string[]> {
  if (object === "product") return rows(await c.query("products:getManyByDatabase", { database: db })).map((p) => String(p._id));
  const listed = await c.store(db, "records_list", { object });
  return Array.isArray(listed) ? listed.map(String) : [];
}

async function attributesOf(c: LocalCalls, db: string, object: unknown): Promise<Row[]> {
  return rows(await c.query("attributes:getManyByDatabaseAndObject", { database: db, object }));
}

// ---------------------------------------------------------------- records

const addRecords: LocalFunction = {
  local: ["records:insert"],
  run: async (a, c) => {
    const db = String(a.database);
    const given = (a.ids as string[]).map((id) => id.trim()).filter((id) => id !== "");
    if (given.length === 0) fail("addRecords: ids must name at least one record.");
    let records = given;
    if (a.object === "patent") {
      const invalid = given.filter((id) => !isPublicationNumber(id));
      if (invalid.length > 0) fail(`addRecords: ${invalid.slice(0, 10).join(", ")} ${invalid.length === 1 ? "is not a publication number" : "are not publication numbers"}. Give numbers such as EP1234567A1 or US2020123456A1.`);
      records = [...new Set(given.map(canonicalPublicationNumber))];
    }
    // The same road as the search screen's import: the records are added, and the rebuild that follows the change
    // fetches their documents (patents) or columns (papers and standards).
    const answer = (await need(c.action, "addRecords")("records:insert", { database: db, object: a.object, records })) as Row | null;
    const inserted = rows(answer?.inserted).map(String);
    const duplicates = rows(answer?.duplicates).map(String);
    const notFound = rows(answer?.notFound).map(String);
    return { object: a.object, added: inserted, alreadyThere: duplicates, ...(notFound.length ? { notFound } : {}) };
  },
};

const editRecord: LocalFunction = {
  local: ["values:update", "products:rename", "products:update"],
  run: async (a, c) => {
    const db = String(a.database);
    const id = String(a.id);
    const fields = a.fields as Row;
    const entries = Object.entries(fields);
    if (entries.length === 0) fail("editRecord: fields must hold at least one field to change.");
    if (!(await recordIds(c, db, a.object)).includes(id)) fail(`${noun(a.object)} ${id} is not in this database.`);
    const attributes = await attributesOf(c, db, a.object);
    const writes: [string, Args][] = [];
    for (const [key, value] of entries) {
      if (a.object === "product" && key === "name") {
        if (typeof value !== "string" || value.trim() === "") fail("editRecord: a product's name must be a non-empty text.");
        writes.push(["products:rename", { database: db, product: id, name: value }]);
        continue;
      }
      const attribute = attributes.find((x) => x._id === key) ?? attributes.filter((x) => x.name === key);
      const found = Array.isArray(attribute) ? attribute : [attribute];
      if (found.length === 0)
        fail(`editRecord: ${key} is not a field of the ${String(a.object)} records of this database. listAttributes returns their attributes, and createAttribute adds one.`);
      if (found.length > 1) fail(`editRecord: more than one attribute is named ${key}. Name it by its id from listAttributes.`);
      const target = found[0]!;
      if (target.type === "note") fail(`editRecord: ${key} is a note. Write it with updateNote.`);
      writes.push(["values:update", { database: db, attribute: target._id, record: id, value }]);
    }
    for (const [name, args] of writes) await c.mutation(name, args);
    return { ok: true, changed: entries.map(([k]) => k) };
  },
};

const deleteRecords: LocalFunction = {
  local: ["records:removeMany", "products:removeMany"],
  run: async (a, c) => {
    const db = String(a.database);
    const ids = [...new Set(a.ids as string[])];
    if (ids.length === 0) fail("deleteRecords: ids must name at least one record.");
    const held = new Set(await recordIds(c, db, a.object));
    const absent = ids.filter((id) => !held.has(id));
    if (absent.length > 0) fail(`deleteRecords: ${absent.slice(0, 10).join(", ")} ${absent.length === 1 ? "is" : "are"} not in this database.`);
    if (a.object === "product") await c.mutation("products:removeMany", { database: db, products: ids });
    else await need(c.action, "deleteRecords")("records:remove", { database: db, object: a.object, records: ids });
    return { ok: true, deleted: ids.length };
  },
};

// ---------------------------------------------------------------- tables and notes

async function tablePage(c: LocalCalls, db: string, id: string, fn: string): Promise<Row> {
  const found = (await c.query("pages:get", { database: db, page: id })) as Row | null;
  if (!found) return fail(`Page ${id} is not in this database. listPages returns its pages.`);
  if (found.type !== "table") return fail(`${fn}: page ${id} is a ${String(found.type)} page, not a table.`);
  return found;
}

const objectOf = (p: Row) => (p.object ?? (p.settings as Row | undefined)?.object ?? "patent") as string;

const getTable: LocalFunction = {
  local: ["pages:get", "attributes:getManyByDatabaseAndObject", "values:getManyByAttribute"],
  run: async (a, c) => {
    const db = String(a.database);
    const table = await tablePage(c, db, String(a.page), "getTable");
    const object = objectOf(table);
    const attributes = await attributesOf(c, db, object);
    const settings = readTableSettings(table.settings as Row | undefined, false, []);
    const shown = settings.columns.length > 0 ? attributes.filter((x) => settings.columns.some((col) => col.id === x._id)) : attributes;
    const products = object === "product" ? rows(await c.query("products:getManyByDatabase", { database: db })) : [];
    const ids = object === "product" ? products.map((p) => String(p._id)) : await recordIds(c, db, object);
    const listed = page("rows", ids, a);
    const wanted = new Set(listed.rows as string[]);
    const values = new Map<string, Row>();
    for (const attribute of shown) {
      const name = String(attribute.name ?? attribute._id);
      for (const v of rows(await c.query("values:getManyByAttribute", { database: db, attribute: attribute._id }))) {
        const record = String(v.record);
        if (!wanted.has(record)) continue;
        const cells = values.get(record) ?? {};
        cells[name] = v.value;
        values.set(record, cells);
      }
    }
    const names = new Map(products.map((p) => [String(p._id), p.name]));
    return {
      ...listed,
      page: a.page,
      object,
      columns: shown.map((x) => ({ attribute: x._id, name: x.name, type: x.type })),
      ...(settings.filters.length ? { filters: settings.filters } : {}),
      ...(settings.search ? { search: settings.search } : {}),
      rows: (listed.rows as string[]).map((id) => ({ id, ...(names.has(id) ? { name: names.get(id) } : {}), values: values.get(id) ?? {} })),
    };
  },
};

const updateTable: LocalFunction = {
  local: ["pages:get", "pages:update"],
  run: async (a, c) => {
    const db = String(a.database);
    const table = await tablePage(c, db, String(a.page), "updateTable");
    if (a.columns === undefined && a.filters === undefined && a.search === undefined) fail("updateTable: give columns, filters or search to change.");
    const change: Parameters<typeof withTableChange>[2] = {};
    if (a.columns !== undefined) {
      const known = new Map((await attributesOf(c, db, objectOf(table))).map((x) => [String(x._id), x] as const));
      const byName = (id: string) => [...known.values()].find((x) => x.name === id);
      change.columns = (a.columns as string[]).map((id) => {
        const attribute = known.get(id) ?? byName(id);
        return { id: attribute ? String(attribute._id) : fail(`updateTable: ${id} is not an attribute of this table's records. listAttributes returns them.`) };
      });
    }
    if (a.filters !== undefined) {
      const filters = a.filters as Row[];
      const read = readTableSettings({ filters }, false, []).filters;
      if (read.length !== filters.length) fail("updateTable: each filter is { columnId, type, operator, values }, as getTable shows them.");
      change.filters = read;
    }
    if (a.search !== undefined) change.search = String(a.search);
    await c.mutation("pages:update", { database: db, page: a.page, settings: withTableChange(table.settings as Row | undefined, false, change) });
    return { ok: true };
  },
};

/** A note's text as its document: one paragraph per line, blank lines kept as empty paragraphs. */
export function noteDocument(body: string): Row {
  const lines = body.replace(/\r\n?/g, "\n").split("\n");
  return { type: "doc", content: lines.map((line) => (line === "" ? { type: "paragraph" } : { type: "paragraph", content: [{ type: "text", text: line }] })) };
}

const updateNote: LocalFunction = {
  local: ["notes:getSnapshot", "notes:latestVersion", "notes:submitSnapshot"],
  run: async (a, c) => {
    const db = String(a.database);
    const id = String(a.note);
    const snapshot = await c.query("notes:getSnapshot", { database: db, id });
    if (!snapshot) fail(`Note ${id} is not in this database.`);
    const latest = Number(await c.query("notes:latestVersion", { database: db, id })) || 0;
    await c.mutation("notes:submitSnapshot", { database: db, id, version: latest + 1, content: JSON.stringify(noteDocument(String(a.text))) });
    return { ok: true, note: id };
  },
};

// ---------------------------------------------------------------- claim charts

async function patentText(c: LocalCalls, number: string) {
  const answer: PatentAnswer = await need(c.patent, "Reading a patent's claims")(number);
  if (answer.status !== "found") fail(answer.status === "failed" ? answer.error : claimsLoadFailure(number));
  return (answer as Extract<PatentAnswer, { status: "found" }>).patent;
}

function kindOf(target: string, given: unknown): string {
  if (typeof given === "string") return given;
  return target.split("+").every(isPublicationNumber) ? "patent" : "product";
}

const createMapping: LocalFunction = {
  local: ["mappings:insert"],
  run: async (a, c) => {
    const db = String(a.database);
    const patent = canonicalPublicationNumber(String(a.patent));
    const target = String(a.target);
    const kind = kindOf(target, a.kind);
    if (kind === "product" && !(await recordIds(c, db, "product")).includes(target)) fail(`Product ${target} is not in this database.`);
    const doc = await patentText(c, patent);
    if (doc.claims.length === 0) fail(`${patent} has no claims in the corpus to chart.`);
    const claims = doc.claims.map((claim) => ({ number: claim.number, dependsOn: claim.dependsOn }));
    const made = rows(await c.mutation("mappings:insert", { database: db, patent, target, kind, claims }));
    return { patent, target, kind, claims: made.map((m) => ({ claim: m.claim, id: m._id })) };
  },
};

const updateMapping: LocalFunction = {
  local: ["mappings:getMany", "mappings:getSnapshot", "mappings:latestVersion", "mappings:insert", "mappings:submitSnapshot"],
  run: async (a, c) => {
    const db = String(a.database);
    const patent = canonicalPublicationNumber(String(a.patent));
    const target = String(a.target);
    const entries = a.claims as Row[];
    if (entries.length === 0) fail("updateMapping: claims must hold at least one { claim, rows } entry.");
    const doc = await patentText(c, patent);
    const numbers = doc.claims.map((cl) => cl.number);
    let values = rows(await c.query("mappings:getMany", { database: db, patent, target }));
    const written: Row[] = [];
    // Every entry is checked and built before anything is written, so a refused call changes nothing.
    const plans: { id?: string; claim: number; content: string; dependsOn: number[] }[] = [];
    for (const [i, entry] of entries.entries()) {
      const claim = Number(entry.claim);
      const found = doc.claims.find((cl) => cl.number === claim);
      if (!found) fail(`claims[${i}].claim ${JSON.stringify(entry.claim)} is not a claim of ${patent}. Its claims are ${numbers.join(", ")}.`);
      const value = values.find((v) => v.claim === claim);
      const snapshot = typeof value?._id === "string" ? ((await c.query("mappings:getSnapshot", { database: db, id: value._id })) as Row | null) : null;
      let next = 0;
      let chart;
      try {
        chart = writeChartRows(readDocument(snapshot?.content), entry.rows, {
          claim,
          claims: numbers,
          paragraphs: numberedParagraphs(doc),
          figures: doc.figures,
          claimText: found!.text,
          newRowId: () => `r${Date.now().toString(36)}${(next++).toString(36)}${Math.random().toString(36).slice(2, 6)}`,
        });
      } catch (error) {
        fail(`claims[${i}] (claim ${claim}): ${error instanceof Error ? error.message : String(error)}`);
      }
      plans.push({ id: typeof value?._id === "string" ? value._id : undefined, claim, content: JSON.stringify(chart), dependsOn: found!.dependsOn });
    }
    const missing = plans.filter((p) => p.id === undefined);
    if (missing.length > 0) {
      await c.mutation("mappings:insert", { database: db, patent, target, kind: kindOf(target, values[0]?.value && (values[0].value as Row).kind), claims: missing.map((p) => ({ number: p.claim, dependsOn: p.dependsOn })) });
      values = rows(await c.query("mappings:getMany", { database: db, patent, target }));
    }
    for (const plan of plans) {
      const id = plan.id ?? (values.find((v) => v.claim === plan.claim)?._id as string | undefined);
      if (!id) fail(`The chart of claim ${plan.claim} could not be made.`);
      const latest = Number(await c.query("mappings:latestVersion", { database: db, id })) || 0;
      await c.mutation("mappings:submitSnapshot", { database: db, id, version: latest + 1, content: plan.content });
      written.push({ claim: plan.claim, id });
    }
    return { patent, target, claims: written };
  },
};

const deleteMapping: LocalFunction = {
  local: ["mappings:getMany", "mappings:remove"],
  run: async (a, c) => {
    const db = String(a.database);
    const patent = canonicalPublicationNumber(String(a.patent));
    const values = rows(await c.query("mappings:getMany", { database: db, patent, target: a.target }));
    if (values.length === 0) fail(`No mapping of patent ${patent} against ${String(a.target)} in database ${db}.`);
    for (const v of values) await c.mutation("mappings:remove", { database: db, id: v._id });
    return { ok: true, deleted: values.length };
  },
};

// ---------------------------------------------------------------- tags, folders, databases and the trash

const registry = (c: LocalCalls) => need(c.registry, "This change");
const localEntry = (list: unknown[], id: unknown, what: string): Row => {
  const found = (list as Row[]).find((e) => e.id === id && (e.deletedAt === undefined || e.deletedAt === null));
  return found ?? fail(`${what} ${String(id)} is not on this device. ${what === "Tag" ? "listTags" : what === "Folder" ? "listFolders" : "listDatabases"} lists them.`);
};

const createTag: LocalFunction = {
  local: ["tags:insert"],
  run: async (a, c) => {
    if (String(a.name).trim() === "") fail("createTag: name must be a non-empty text.");
    return { tag: await registry(c)("tags:insert", { name: String(a.name).trim(), color: text(a.color) ?? "gray" }) };
  },
};
const updateTag: LocalFunction = {
  local: ["tags:update"],
  run: async (a, c) => {
    localEntry(c.lists().tags, a.tag, "Tag");
    if (a.name === undefined && a.color === undefined) fail("updateTag: give name or color to change.");
    await registry(c)("tags:update", { tag: a.tag, ...(a.name !== undefined ? { name: a.name } : {}), ...(a.color !== undefined ? { color: a.color } : {}) });
    return { ok: true };
  },
};
const deleteTag: LocalFunction = {
  local: ["tags:remove"],
  run: async (a, c) => {
    localEntry(c.lists().tags, a.tag, "Tag");
    await registry(c)("tags:remove", { tag: a.tag });
    return { ok: true };
  },
};

const parentOf = (c: LocalCalls, parent: unknown) => (parent === undefined || parent === null || parent === "" ? "library" : String(localEntry(c.lists().folders, parent, "Folder").id));

const createFolder: LocalFunction = {
  local: ["folders:insert"],
  run: async (a, c) => {
    if (String(a.name).trim() === "") fail("createFolder: name must be a non-empty text.");
    return { folder: await registry(c)("folders:insert", { name: String(a.name).trim(), destination: parentOf(c, a.parent) }) };
  },
};
const moveFolder: LocalFunction = {
  local: ["folders:move"],
  run: async (a, c) => {
    localEntry(c.lists().folders, a.folder, "Folder");
    const destination = parentOf(c, a.parent);
    if (destination === a.folder) fail("moveFolder: a folder cannot move into itself.");
    await registry(c)("folders:move", { folder: a.folder, destination });
    return { ok: true };
  },
};
const deleteFolder: LocalFunction = {
  local: ["folders:remove"],
  run: async (a, c) => {
    localEntry(c.lists().folders, a.folder, "Folder");
    await registry(c)("folders:remove", { folder: a.folder });
    return { ok: true, trash: a.folder };
  },
};

const createDatabase: LocalFunction = {
  local: ["databases:insert", "databases:customize"],
  run: async (a, c) => {
    if (String(a.name).trim() === "") fail("createDatabase: name must be a non-empty text.");
    const destination = a.folder === undefined ? undefined : parentOf(c, a.folder);
    const made = (await c.mutation("databases:insert", { name: String(a.name).trim(), ...(destination && destination !== "library" ? { destination } : {}) })) as Row | null;
    const id = text(made?._id) ?? fail("The database could not be made on this device.");
    if (typeof a.description === "string") await c.mutation("databases:customize", { database: id, description: a.description });
    return { database: id };
  },
};
const moveDatabase: LocalFunction = {
  local: ["databases:move"],
  run: async (a, c) => {
    localEntry(c.lists().databases, a.database, "Database");
    await c.mutation("databases:move", { database: a.database, destination: parentOf(c, a.folder) });
    return { ok: true };
  },
};
const deleteDatabase: LocalFunction = {
  local: ["databases:remove"],
  run: async (a, c) => {
    localEntry(c.lists().databases, a.database, "Database");
    await c.mutation("databases:remove", { database: a.database });
    return { ok: true, trash: a.database };
  },
};

const listTrash: LocalFunction = {
  local: ["trash"],
  run: async (a, c) => {
    const items = (await need(c.trash, "listTrash")()).filter((item) => a.database === undefined || item.database === a.database || item.operation === a.database);
    return page("items", items, a);
  },
};
const restoreTrash: LocalFunction = {
  local: ["operations:restore"],
  run: async (a, c) => {
    const operation = String(a.operation);
    if (!(await need(c.trash, "restoreTrash")()).some((item) => item.operation === operation)) fail(`${operation} is not in the trash. listTrash lists what is.`);
    const answer = await registry(c)("operations:restore", { operation });
    return { ok: true, restored: operation, ...(answer && typeof answer === "object" ? { result: answer } : {}) };
  },
};

export const LOCAL_WRITES: Record<string, LocalFunction> = {
  addRecords,
  editRecord,
  deleteRecords,
  getTable,
  updateTable,
  updateNote,
  createMapping,
  updateMapping,
  deleteMapping,
  createTag,
  updateTag,
  deleteTag,
  createFolder,
  moveFolder,
  deleteFolder,
  createDatabase,
  moveDatabase,
  deleteDatabase,
  listTrash,
  restoreTrash,
};
