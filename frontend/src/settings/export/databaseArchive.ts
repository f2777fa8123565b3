import { makeLocalId } from "../../local/ids";
import { CloudDatabaseReader, RECORD_KINDS, rows, text, type Row } from "../storage/cloudReader";
import { IdMap } from "../storage/idMap";
import { UNTITLED, carryImages, isClaimValue, isNumber, pageOrder } from "../storage/shared";
import { SLICE, zipStream, type EntryData, type ZipStreamWriter } from "./zipStream";

export const EMPTY_DOCUMENT = { type: "doc", content: [{ type: "paragraph" }] };
const FILE_ATTRIBUTES = new Set(["files", "videos", "images", "screenshots", "file"]);
const EXTENSIONS: Record<string, string> = {
  "image/png": ".png",
  "image/jpeg": ".jpg",
  "image/webp": ".webp",
  "image/gif": ".gif",
  "application/pdf": ".pdf",
  "application/json": ".json",
};

// The same text as the archives this computer writes.
export const DATABASE_README = `# Zentrova database export

This archive is one database exported from Zentrova.

## Layout

- \`manifest.json\` gives the format, schema version, export time, database name and entry counts.
- Each \`.ndjson\` file holds one record per line, one file per record type.
- \`media.ndjson\` has one line per attachment: its name, mime type and path under \`files/\`.
- \`files/\` holds the attachment bytes under their original names.
- \`events.ndjson\` is the activity log: one line per recorded change to this database.

## Record model

Almost all per-record data lives in \`values.ndjson\`, where one line is a
\`(record, attribute, value)\` triple:

- For a product's own fields, \`record\` is the product id and \`attribute\` is either a
  built-in field name such as \`websites\` or \`features\`, or an id from \`attributes.ndjson\`.
- For a mapping (a claim chart), there is one line per charted claim. \`record\` is the
  publication number of the charted patent, \`attribute\` is the target id (a product id,
  or the publication number of a reference patent; a combination of reference patents
  joins their publication numbers, sorted, with \`+\`), and \`value\` is
  \`{ kind, claim, dependsOn, matched, total, references, score }\`. \`kind\` names what the
  target id is (\`product\` or \`patent\`), \`claim\` is the claim number, and \`dependsOn\`,
  present only on a dependent claim, lists the claims it depends on. The other four
  appear once the claim is charted: how many of its elements were found in the target,
  how many elements were assessed, the claim numbers named by each element that refers
  to other claims, and the claim's match score, which for a dependent claim counts its
  own elements alone and for an independent claim also the claims it refers to.
  The chart itself is a document in \`snapshots.ndjson\` keyed by the line's \`_id\`.
- For a note, \`value.note\` points at a row in \`snapshots.ndjson\`, which holds the body.

\`patents.ndjson\` lists publication numbers only. Patent titles, claims and dates are not
part of this archive; Zentrova refetches them from the public patent corpus on import.
`;
const LITERATURE_README = `
\`papers.ndjson\` lists paper ids and \`standards.ndjson\` lists standard ids such as
\`ietf:RFC 9114\`, each with its position and the time it was added. Their titles,
abstracts and dates are not part of this archive; Zentrova refetches them from the paper
and standard corpora on import.
`;

export interface Unavailable {
  entry: string;
  id: string;
  name: string;
  kind: "skill" | "cloud" | "device" | "media" | "app";
  reason: string;
}

/** One JSON record a line, encoded a slice at a time as the archive takes it; the items may arrive as they are read. */
export async function* ndjson(items: Iterable<unknown> | AsyncIterable<unknown>): AsyncGenerator<Uint8Array> {
  const encoder = new TextEncoder();
  let batch = "";
  for await (const item of items) {
    batch += JSON.stringify(item) + "\n";
    if (batch.length >= SLICE) {
      yield encoder.encode(batch);
      batch = "";
    }
  }
  if (batch) yield encoder.encode(batch);
}
export const pretty = (value: unknown) => JSON.stringify(value, null, 2) + "\n";

/** A file name safe inside the archive: no path separators, no leading dots, an extension from its type when it has none. */
export function archiveFileName(name: string, type: string | undefined): string {
  let safe = name.replace(/[/\\]/g, "_").replace(/^\.+/, "") || "file";
  if (!/\.[A-Za-z0-9]+$/.test(safe) && type && EXTENSIONS[type]) safe += EXTENSIONS[type];
  return safe;
}

/** The name itself, or with "-2", "-3", … before its extension once it is taken. */
export function uniqueName(name: string, taken: Set<string>): string {
  const dot = name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  let candidate = name;
  for (let n = 2; taken.has(candidate); n++) candidate = `${stem}-${n}${ext}`;
  taken.add(candidate);
  return candidate;
}

const isEmpty = (value: unknown) => value === null || value === undefined || value === "" || (Array.isArray(value) && value.length === 0);

/**
 * A cloud database as a database archive with new local ids, the way this computer's archives are laid out.
 * The database's own rows are read first; its value rows, documents and attachments are read as the archive
 * takes them, so only ids and addresses are held while it streams. A failure once the archive has begun
 * reaches its reader. Once `stopped` holds, the entries still to come are left out and the manifest closes
 * the archive, counting what it holds.
 */
export async function convertedArchive(
  reader: CloudDatabaseReader,
  now: number,
  unavailable: Unavailable[],
  stopped: () => boolean = () => false,
): Promise<AsyncIterable<Uint8Array>> {
  const source = await reader.database();
  if (!source) throw new Error("cloud database not found");
  const entry = `databases/${reader.id}.zip`;
  const ids = new IdMap();
  const fresh = (id: unknown) => {
    const made = makeLocalId();
    if (typeof id === "string") ids.set(id, made);
    return made;
  };
  const db = fresh(reader.id);
  const org = text(source.organization) ?? "";
  const name = text(source.name)?.trim() || UNTITLED;
  const base = (row: Row) => ({ _creationTime: row._creationTime ?? now, database: db, org });
  const allPages = (await reader.pages()).sort(pageOrder);
  for (const page of allPages.filter((p) => p.type === "app"))
    unavailable.push({ entry, id: String(page._id), name: String(page.name ?? ""), kind: "app", reason: "app pages run only in the Zentrova cloud" });
  const pages = allPages.filter((p) => p.type !== "app");
  const attributes = await reader.attributes();
  const products = await reader.products();
  for (const row of [...pages, ...attributes, ...products]) fresh(row._id);
  const records: Record<string, string[]> = {};
  for (const kind of RECORD_KINDS) records[kind] = await reader.recordIds(kind);

  const chartRows: Row[] = [];
  for (const page of pages.filter((p) => p.type === "dashboard"))
    for (const [index, chart] of (await reader.charts(String(page._id))).entries())
      chartRows.push({
        _id: fresh(chart._id),
        ...base(chart),
        page: ids.to(String(page._id)),
        config: ids.remap(chart.config ?? {}),
        ...(isNumber(chart.width) ? { width: chart.width } : {}),
        ...(isNumber(chart.height) ? { height: chart.height } : {}),
        order: isNumber(chart.order) ? chart.order : (index + 1) * 1024,
        updated_at: chart.updated_at ?? now,
      });

  let events: Row[] = [];
  try {
    events = await reader.events();
  } catch (error) {
    console.warn(`export: history unavailable for ${reader.id}`, error);
  }

  // Attachments get their media keys as the rows naming them are written; their bytes follow under files/.
  const planned: { url: string; key: string; name: string; type?: string }[] = [];
  const plan = (url: string, itemName: string, type: string | undefined) => {
    const key = makeLocalId();
    planned.push({ url, key, name: itemName, type });
    return key;
  };
  const missing = (itemName: string) =>
    unavailable.push({ entry, id: itemName, name: itemName, kind: "media", reason: "attachment could not be downloaded" });
  const documentOf = async (content: unknown) =>
    ids.remap(
      await carryImages(content, async (attrs) => {
        const key = String(attrs["data-key"]);
        const itemName = key.split("/").pop() || key;
        const url = await reader.imageUrl(key);
        if (!url) {
          missing(itemName);
          return null;
        }
        return { ...attrs, "data-key": plan(url, itemName, undefined) };
      }),
    );

  const attributeById = new Map(attributes.map((a) => [String(a._id), a]));
  // The documents to read once the value rows are written: a note's under its new key, a claim chart's under its row's.
  const documents: { kind: "note" | "mapping"; source: string; key: string }[] = [];
  let valueCount = 0;
  let skipped = 0;
  async function* valueRows(): AsyncGenerator<Row> {
    for await (const page of reader.values())
      for (const row of page) {
        const attribute = attributeById.get(String(row.attribute));
        const common = { _id: makeLocalId(), ...base(row), record: ids.to(String(row.record)), attribute: ids.to(String(row.attribute)), updated_at: row.updated_at ?? now };
        let out: Row | null = null;
        if (isClaimValue(row.value)) {
          out = { ...common, value: ids.remap(row.value) };
          documents.push({ kind: "mapping", source: String(row._id), key: common._id });
        } else if (attribute?.type === "note") {
          const note = makeLocalId();
          const summary = text((row.value as Row | null)?.summary) ?? "";
          out = { ...common, value: { note, summary }, search: summary, sorting: summary.toLowerCase() };
          documents.push({ kind: "note", source: String(row._id), key: note });
        } else if (FILE_ATTRIBUTES.has(String(attribute?.type))) {
          const items: Row[] = [];
          for (const item of rows(row.value)) {
            const url = text(item.url);
            const key = text(item.key);
            if (!url || !key) {
              skipped += 1;
              continue;
            }
            const { url: _url, thumbnailUrl: _thumb, ...kept } = item;
            items.push({ ...kept, key: plan(url, text(item.name) || key, text(item.type)) });
          }
          if (items.length > 0) out = { ...common, value: items };
        } else if (!isEmpty(row.value)) out = { ...common, value: ids.remap(row.value) };
        if (out) {
          valueCount += 1;
          yield out;
        }
      }
  }
  let snapshotCount = 0;
  async function* snapshots(): AsyncGenerator<Row> {
    const snapshot = (key: string, content: unknown) => {
      snapshotCount += 1;
      return { key, version: 1, content };
    };
    for (const page of pages.filter((p) => p.type === "note")) {
      const content = await reader.noteDocument(String(page._id));
      yield snapshot(ids.to(String(page._id)), content ? await documentOf(content) : EMPTY_DOCUMENT);
    }
    for (const { kind, source: id, key } of documents) {
      const content = kind === "note" ? await reader.noteDocument(id) : await reader.mappingDocument(id);
      if (content) yield snapshot(key, await documentOf(content));
      else if (kind === "note") yield snapshot(key, EMPTY_DOCUMENT);
    }
  }

  const literature = records.paper.length + records.standard.length > 0;
  const databaseRow = {
    _id: db,
    _creationTime: source._creationTime ?? now,
    org,
    name,
    settings: ids.remap(source.settings ?? {}),
    access: [{ group: "org", permission: "full-access" }],
    updated_at: source.updated_at ?? now,
    metadata: {
      local: true,
      counts: { patent: records.patent.length, product: products.length, paper: records.paper.length, standard: records.standard.length },
      export_versions: { patent: 0, paper: 0, standard: 0 },
    },
  };
  const pageRows = pages.map((page, index) => ({
    _id: ids.to(String(page._id)),
    ...base(page),
    name: page.name,
    type: page.type,
    settings: ids.remap(page.settings ?? {}),
    ...(page.icon ? { icon: page.icon } : {}),
    ...(page.group ? { group: page.group } : {}),
    order: isNumber(page.order) ? page.order : (index + 1) * 1024,
    updated_at: page.updated_at ?? now,
  }));
  const attributeRows = attributes.map((a) => ({
    _id: ids.to(String(a._id)),
    ...base(a),
    ...(a.object ? { object: a.object } : {}),
    name: a.name,
    type: a.type,
    ...(a.config ? { config: ids.remap(a.config) } : {}),
    updated_at: a.updated_at ?? now,
  }));
  // An entry whose rows are read as it is written counts them once it is done.
  const entries: [string, () => EntryData, () => number][] = [];
  const add = (entryName: string, body: () => EntryData, count: () => number) => entries.push([entryName, body, count]);
  const fixed = (n: number) => () => n;
  add("README.md", () => DATABASE_README + (literature ? LITERATURE_README : ""), fixed(1));
  add("databases.ndjson", () => ndjson([databaseRow]), fixed(1));
  add("pages.ndjson", () => ndjson(pageRows), fixed(pageRows.length));
  add("charts.ndjson", () => ndjson(chartRows), fixed(chartRows.length));
  add("attributes.ndjson", () => ndjson(attributeRows), fixed(attributeRows.length));
  add("products.ndjson", () => ndjson(products.map((p) => ({ _id: ids.to(String(p._id)), ...base(p), ...(typeof p.name === "string" ? { name: p.name } : {}) }))), fixed(products.length));
  add("patents.ndjson", () => ndjson(records.patent.map((pub, i) => ({ pub, added_at: now, corpus: "pending", seq: i + 1 }))), fixed(records.patent.length));
  if (records.paper.length > 0) add("papers.ndjson", () => ndjson(records.paper.map((id, i) => ({ id, seq: i + 1, added_at: now }))), fixed(records.paper.length));
  if (records.standard.length > 0) add("standards.ndjson", () => ndjson(records.standard.map((id, i) => ({ id, seq: i + 1, added_at: now }))), fixed(records.standard.length));
  for (const empty of ["agents", "messages", "deltas"]) add(`${empty}.ndjson`, () => "", fixed(0));
  add("events.ndjson", () => ndjson(events.map((event) => ({ ...ids.remap(event), id: text(event.id) ?? text(event._id) ?? makeLocalId(), scope_type: "database", scope_id: db }))), fixed(events.length));
  add("values.ndjson", () => ndjson(valueRows()), () => valueCount);
  add("snapshots.ndjson", () => ndjson(snapshots()), () => snapshotCount);

  return zipStream(async (zip: ZipStreamWriter) => {
    const counts: Record<string, number> = {};
    for (const [entryName, body, count] of entries) {
      if (stopped()) break;
      await zip.add(entryName, body());
      counts[entryName] = count();
    }
    const media: Row[] = [];
    const taken = new Set<string>();
    for (const file of planned) {
      if (stopped()) break;
      const got = await reader.open(file.url);
      if (!got) {
        missing(file.name);
        continue;
      }
      const mime = file.type || got.type || "application/octet-stream";
      const fileName = uniqueName(archiveFileName(file.name, mime), taken);
      if (await zip.addOrLeaveOut(`files/${fileName}`, got.body, 0)) {
        missing(file.name);
        continue;
      }
      media.push({ key: file.key, name: file.name, mime, created_at: now, path: `files/${fileName}` });
    }
    counts.files = media.length;
    await zip.add("media.ndjson", ndjson(media));
    counts["media.ndjson"] = media.length;
    if (skipped > 0) counts["values.skipped"] = skipped;
    await zip.add("manifest.json", pretty({ format: "zentrova-db", schemaVersion: "2", exportedAt: now, database: { _id: db, name }, entries: counts }));
  });
}
