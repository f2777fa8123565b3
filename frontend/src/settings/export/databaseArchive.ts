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

/** One JSON record a line, encoded a slice at a time as the archive takes it. */
export function* ndjson(items: Iterable<unknown>): Generator<Uint8Array> {
  const encoder = new TextEncoder();
  let batch = "";
  for (const item of items) {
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
 * The database is read first, so a failure leaves nothing written; the archive then streams as it is taken.
 */
export async function convertedArchive(reader: CloudDatabaseReader, now: number, unavailable: Unavailable[]): Promise<AsyncIterable<Uint8Array>> {
  const source = await reader.database();
  if (!source) throw new Error("cloud database not found");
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
    unavailable.push({ entry: `databases/${reader.id}.zip`, id: String(page._id), name: String(page.name ?? ""), kind: "app", reason: "app pages run only in the Zentrova cloud" });
  const pages = allPages.filter((p) => p.type !== "app");
  const attributes = await reader.attributes();
  const products = await reader.products();
  for (const row of [...pages, ...attributes, ...products]) fresh(row._id);
  const records: Record<string, string[]> = {};
  for (const kind of RECORD_KINDS) records[kind] = await reader.recordIds(kind);

  const files: { name: string; bytes: Uint8Array }[] = [];
  const media: Row[] = [];
  const taken = new Set<string>();
  const attach = async (url: string | undefined, itemName: string, type: string | undefined): Promise<string | null> => {
    const got = url ? await reader.download(url) : null;
    if (!got) {
      unavailable.push({ entry: `databases/${reader.id}.zip`, id: itemName, name: itemName, kind: "media", reason: "attachment could not be downloaded" });
      return null;
    }
    const mime = type || got.type || "application/octet-stream";
    const fileName = uniqueName(archiveFileName(itemName, mime), taken);
    const key = makeLocalId();
    files.push({ name: fileName, bytes: got.bytes });
    media.push({ key, name: itemName, mime, created_at: now, path: `files/${fileName}` });
    return key;
  };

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

  const attributeById = new Map(attributes.map((a) => [String(a._id), a]));
  const valueRows: Row[] = [];
  const snapshots: Row[] = [];
  let skipped = 0;
  const documentOf = async (content: unknown) =>
    carryImages(content, async (attrs) => {
      const key = String(attrs["data-key"]);
      const stored = await attach(await reader.imageUrl(key), key.split("/").pop() || key, undefined);
      return stored ? { ...attrs, "data-key": stored } : null;
    });
  for (const page of pages.filter((p) => p.type === "note")) {
    const content = await reader.noteDocument(String(page._id));
    snapshots.push({ key: ids.to(String(page._id)), version: 1, content: content ? ids.remap(await documentOf(content)) : EMPTY_DOCUMENT });
  }
  for await (const page of reader.values()) {
    for (const row of page) {
      const attribute = attributeById.get(String(row.attribute));
      const common = { _id: fresh(row._id), ...base(row), record: ids.to(String(row.record)), attribute: ids.to(String(row.attribute)), updated_at: row.updated_at ?? now };
      if (isClaimValue(row.value)) {
        valueRows.push({ ...common, value: ids.remap(row.value) });
        const content = await reader.mappingDocument(String(row._id));
        if (content) snapshots.push({ key: common._id, version: 1, content: ids.remap(await documentOf(content)) });
      } else if (attribute?.type === "note") {
        const note = makeLocalId();
        const summary = text((row.value as Row | null)?.summary) ?? "";
        valueRows.push({ ...common, value: { note, summary }, search: summary, sorting: summary.toLowerCase() });
        const content = await reader.noteDocument(String(row._id));
        snapshots.push({ key: note, version: 1, content: content ? ids.remap(await documentOf(content)) : EMPTY_DOCUMENT });
      } else if (FILE_ATTRIBUTES.has(String(attribute?.type))) {
        const items: Row[] = [];
        for (const item of rows(row.value)) {
          const key = text(item.key);
          if (!text(item.url) || !key) {
            skipped += 1;
            continue;
          }
          const stored = await attach(text(item.url), text(item.name) || key, text(item.type));
          if (stored) {
            const { url: _url, thumbnailUrl: _thumb, ...kept } = item;
            items.push({ ...kept, key: stored });
          }
        }
        if (items.length > 0) valueRows.push({ ...common, value: items });
      } else if (!isEmpty(row.value)) valueRows.push({ ...common, value: ids.remap(row.value) });
    }
  }

  let events: Row[] = [];
  try {
    events = (await reader.events()).map((event) => ({
      ...ids.remap(event),
      id: text(event.id) ?? text(event._id) ?? makeLocalId(),
      scope_type: "database",
      scope_id: db,
    }));
  } catch (error) {
    console.warn(`export: history unavailable for ${reader.id}`, error);
  }

  const literature = records.paper.length + records.standard.length > 0;
  const entries: [string, EntryData, number][] = [];
  const add = (entry: string, body: EntryData, count: number) => entries.push([entry, body, count]);
  add("README.md", DATABASE_README + (literature ? LITERATURE_README : ""), 1);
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
  add("databases.ndjson", ndjson([databaseRow]), 1);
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
  add("pages.ndjson", ndjson(pageRows), pageRows.length);
  add("charts.ndjson", ndjson(chartRows), chartRows.length);
  const attributeRows = attributes.map((a) => ({
    _id: ids.to(String(a._id)),
    ...base(a),
    ...(a.object ? { object: a.object } : {}),
    name: a.name,
    type: a.type,
    ...(a.config ? { config: ids.remap(a.config) } : {}),
    updated_at: a.updated_at ?? now,
  }));
  add("attributes.ndjson", ndjson(attributeRows), attributeRows.length);
  add("products.ndjson", ndjson(products.map((p) => ({ _id: ids.to(String(p._id)), ...base(p), ...(typeof p.name === "string" ? { name: p.name } : {}) }))), products.length);
  add("patents.ndjson", ndjson(records.patent.map((pub, i) => ({ pub, added_at: now, corpus: "pending", seq: i + 1 }))), records.patent.length);
  if (records.paper.length > 0) add("papers.ndjson", ndjson(records.paper.map((id, i) => ({ id, seq: i + 1, added_at: now }))), records.paper.length);
  if (records.standard.length > 0) add("standards.ndjson", ndjson(records.standard.map((id, i) => ({ id, seq: i + 1, added_at: now }))), records.standard.length);
  for (const empty of ["agents", "messages", "deltas"]) add(`${empty}.ndjson`, "", 0);
  add("events.ndjson", ndjson(events), events.length);
  add("values.ndjson", ndjson(valueRows), valueRows.length);
  add("snapshots.ndjson", ndjson(snapshots), snapshots.length);

  return zipStream(async (zip: ZipStreamWriter) => {
    const counts: Record<string, number> = {};
    for (const [entry, body, count] of entries) {
      await zip.add(entry, body);
      counts[entry] = count;
    }
    for (const file of files) await zip.add(`files/${file.name}`, file.bytes, 0);
    counts.files = files.length;
    await zip.add("media.ndjson", ndjson(media));
    counts["media.ndjson"] = media.length;
    if (skipped > 0) counts["values.skipped"] = skipped;
    await zip.add("manifest.json", pretty({ format: "zentrova-db", schemaVersion: "2", exportedAt: now, database: { _id: db, name }, entries: counts }));
  });
}
