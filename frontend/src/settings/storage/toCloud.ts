import type { CloudClient } from "../../cloud/client";
import { warn } from "../../local/errors";
import { isLocalId } from "../../local/ids";
import { RECORD_KINDS, rows, text, type Fetcher, type Row } from "./cloudReader";
import { IdMap } from "./idMap";
import { forwardOnly } from "./progress";
import { UNTITLED, carryImages, chunks, databasePath, isClaimValue, isNumber, isSelect, liveOptions, pageKind, pageOrder, tagKey, type LocalStore } from "./shared";

export const CLOUD_RECORD_CHUNK = 8_000;
export const EVENT_CHUNK = 500;

export interface ToCloudContext {
  cloud: CloudClient;
  /** Reads through the trash filter, so nothing in the trash is copied. */
  local: LocalStore;
  fetch: Fetcher;
}

export interface ToCloudResult {
  path: string;
  /** Value rows not carried over. */
  skipped: number;
  /** Purges the local database. */
  finalize(): Promise<void>;
}

const idOf = (answer: unknown): string | undefined => text(answer) ?? text((answer as Row | null)?._id) ?? text((answer as Row | null)?.id);

/** Walks the local folder chain above `parent`, outermost first. */
async function folderChain(local: LocalStore, parent: string | null | undefined): Promise<string[]> {
  const folders = await local.listFolders();
  const names: string[] = [];
  const seen = new Set<string>();
  let at = parent ?? null;
  while (at && !seen.has(at)) {
    seen.add(at);
    const folder = folders.find((f) => f.id === at);
    if (!folder) break;
    names.unshift(folder.name);
    at = folder.parent ?? null;
  }
  return names;
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", bytes as BufferSource);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

/** The cloud icon: an emoji, or a named icon with its colour; anything else is dropped. */
function cloudIcon(icon: unknown): Row | undefined {
  const i = icon as Row | null | undefined;
  if (i?.type === "emoji" && typeof i.value === "string") return { type: "emoji", value: i.value };
  if (i?.type === "icon" && typeof i.value === "string") return { type: "icon", value: i.value, color: i.color };
  return undefined;
}

/** Copies a database kept on this computer into a new cloud database, every id replaced. */
export async function syncToCloud(ctx: ToCloudContext, localId: string, onProgress: (fraction: number) => void): Promise<ToCloudResult> {
  const progress = forwardOnly(onProgress);
  const { cloud, local } = ctx;
  const read = <T = unknown>(name: string, params: Row = {}) => local.query<T>(localId, name, params);
  const source = await read<Row | null>("database_get");
  const pages = rows(await read("pages_by_db")).sort(pageOrder);
  const attributes = rows(await read("attributes_by_db"));
  const products = rows(await read("products_by_db"));
  const records: Record<string, string[]> = {};
  for (const kind of RECORD_KINDS) {
    const listed = await read<unknown>("records_list", { object: kind });
    records[kind] = (Array.isArray(listed) ? listed : [])
      .map((r) => text(r) ?? text((r as Row | null)?._id) ?? text((r as Row | null)?.id))
      .filter((id): id is string => Boolean(id));
  }
  const values = rows(await read("values_all"));
  const charts = rows(await read("charts_all"));
  const events = rows(await read("events_by_db"));
  const entry = (await local.listDatabases()).find((d) => d.id === localId);
  const localTags = (await local.listTags()).filter((t) => t.databases.includes(localId) && t.name.trim() !== "");
  const name = (text(source?.name) ?? text(entry?.name) ?? "").trim() || UNTITLED;

  const tags: string[] = [];
  if (localTags.length > 0) {
    const cloudTags = rows(await cloud.query("tags:getMany", {}));
    for (const tag of localTags) {
      const found = idOf(cloudTags.find((t) => tagKey(t.name) === tagKey(tag.name)));
      const id = found ?? idOf(await cloud.mutation("tags:insert", { name: tag.name.trim(), color: tag.color, databases: [] }));
      if (id && !tags.includes(id)) tags.push(id);
    }
  }

  let destination: string | undefined;
  const chain = await folderChain(local, entry?.parent);
  if (chain.length > 0) {
    const cloudFolders = rows(await cloud.query("folders:getMany", {}));
    for (const folderName of chain) {
      const level = cloudFolders.filter((f) => (f.parent ?? undefined) === destination);
      const found = idOf(level.find((f) => tagKey(f.name) === tagKey(folderName)));
      const id = found ?? idOf(await cloud.mutation("folders:insert", { name: folderName, ...(destination ? { destination } : {}) }));
      if (!id) break;
      if (!found) cloudFolders.push({ _id: id, name: folderName, parent: destination });
      destination = id;
    }
  }

  const cloudId = idOf(
    await cloud.mutation("databases:insert", { name, ...(tags.length > 0 ? { tags } : {}), ...(destination ? { destination } : {}) }),
  );
  if (!cloudId) throw new Error("cloud database creation returned null");
  const ids = new IdMap();
  ids.set(localId, cloudId);
  const database = cloudId;
  let skipped = 0;

  const recordChunks = RECORD_KINDS.flatMap((kind) => chunks(records[kind], CLOUD_RECORD_CHUNK).map((chunk) => ({ kind, chunk })));
  const notePages = pages.filter((p) => p.type === "note");
  const eventChunks = chunks(events, EVENT_CHUNK);
  const total = pages.length * 2 + attributes.length + products.length + recordChunks.length + values.length + charts.length + notePages.length + eventChunks.length;
  let done = 0;
  const step = () => progress(total === 0 ? 1 : ++done / total);

  const upload = (doc: unknown) =>
    carryImages(doc, async (attrs) => {
      const key = String(attrs["data-key"]);
      const address = text(await read("media_data_url", { key }));
      if (!address) return null;
      const response = await ctx.fetch(address);
      const bytes = new Uint8Array(await response.arrayBuffer());
      const file = { name: text(attrs.name) || "file", type: text(attrs.type) || "application/octet-stream", size: bytes.length, hash: await sha256Hex(bytes) };
      const minted = await cloud.mutation<unknown>("files:mint", { database, files: [file] });
      const target = (Array.isArray(minted) ? minted[0] : minted) as Row | null | undefined;
      if (!target || typeof target !== "object") throw new Error("media upload failed: no upload target");
      const cloudKey = text(target.key) ?? key;
      if (!target.exists) {
        const put = await ctx.fetch(String(target.url), { method: "PUT", headers: (target.headers as Record<string, string>) ?? {}, body: bytes as BodyInit });
        if (!put.ok) throw new Error(`media upload failed: ${put.status}`);
        await cloud.mutation("files:insert", { database, ...file, key: cloudKey });
      }
      const src = text(await cloud.query("images:getUrl", { database, key: cloudKey }));
      return { ...attrs, "data-key": cloudKey, ...(src ? { src } : {}) };
    });
  // The store keeps a document as its JSON text; one that does not parse is not carried over.
  const noteDocument = async (id: string): Promise<unknown> => {
    const content = (await read<Row | null>("note_snapshot", { id }))?.content;
    if (typeof content !== "string") return content;
    try {
      return JSON.parse(content);
    } catch {
      return undefined;
    }
  };

  try {
    const icon = cloudIcon(source?.icon);
    const colors = source?.colored ?? source?.colors;
    const textColors = colors && typeof colors === "object" ? Object.fromEntries(Object.entries(colors).filter(([, v]) => typeof v === "string")) : undefined;
    if (icon || textColors) await cloud.mutation("databases:customize", { database, ...(icon ? { icon } : {}), ...(textColors ? { colored: textColors } : {}) });

    const cloudTables = rows(await cloud.query("pages:getManyByDatabase", { database })).filter((p) => p.type === "table");
    for (const page of pages.filter((p) => p.type === "table")) {
      const at = cloudTables.findIndex((t) => pageKind(t) === pageKind(page));
      if (at >= 0) ids.set(String(page._id), String(cloudTables.splice(at, 1)[0]._id));
    }
    for (const leftover of cloudTables) await cloud.mutation("pages:remove", { database, page: leftover._id, permanent: true });
    for (const page of pages) {
      if (page.type !== "table" && page.type !== "record" && page.type !== "app") {
        const object = (page.settings as Row | undefined)?.object;
        const id = idOf(await cloud.mutation("pages:insert", { database, name: page.name, type: page.type, object, seed: false }));
        if (id) ids.set(String(page._id), id);
      }
      step();
    }

    const attributeById = new Map<string, Row>();
    const usedNames: { object: unknown; key: string }[] = [];
    for (const attribute of attributes) {
      attributeById.set(String(attribute._id), attribute);
      const base = String(attribute.name ?? "").trim();
      const clash = (candidate: string) =>
        usedNames.some((u) => u.key === tagKey(candidate) && (u.object === undefined || attribute.object === undefined || u.object === attribute.object));
      let chosen = base;
      for (let n = 2; clash(chosen); n++) chosen = `${base} ${n}`;
      usedNames.push({ object: attribute.object, key: tagKey(chosen) });
      const id = idOf(
        await cloud.mutation("attributes:insert", { database, object: attribute.object, name: chosen, type: attribute.type, config: ids.remap(attribute.config ?? {}) }),
      );
      if (id) ids.set(String(attribute._id), id);
      step();
    }
    for (const product of products) {
      const id = idOf(await cloud.mutation("products:insert", { database, name: product.name }));
      if (id) ids.set(String(product._id), id);
      step();
    }
    for (const { kind, chunk } of recordChunks) {
      await cloud.action("records:insert", { database, object: kind, records: chunk });
      step();
    }
    for (const page of pages.filter((p) => p.type === "record")) {
      const object = (page.settings as Row | undefined)?.object;
      const id = idOf(await cloud.mutation("pages:insert", { database, name: page.name, type: "record", object, seed: false, record: ids.to(String(page.record)) }));
      if (id) ids.set(String(page._id), id);
    }

    const kindOf = new Map<string, string>();
    for (const kind of RECORD_KINDS) for (const id of records[kind]) kindOf.set(id, kind);
    const createdProducts = new Set(products.map((p) => String(p._id)));
    const claimGroups = new Map<string, Row[]>();
    for (const row of values) {
      const attributeKey = String(row.attribute);
      const attribute = attributeById.get(attributeKey);
      const record = String(row.record);
      if (isClaimValue(row.value)) {
        const key = `${record}\u0000${attributeKey}`;
        claimGroups.set(key, [...(claimGroups.get(key) ?? []), row]);
      } else if (attribute && ids.get(attributeKey)) {
        if (attribute.type === "note") {
          const id = idOf(await cloud.mutation("notes:insert", { database, record: ids.to(record), attribute: ids.to(attributeKey) }));
          // A note value names its document by its note key.
          const content = id ? await noteDocument(text((row.value as Row | null)?.note) ?? String(row._id)) : undefined;
          if (id) ids.set(String(row._id), id);
          if (id && content !== undefined && content !== null)
            await cloud.mutation("notes:submitSnapshot", { database, id, version: 2, content: ids.remap(await upload(content)) });
        } else {
          const value = isSelect(attribute) ? liveOptions(attribute, row.value) : row.value;
          const object = kindOf.get(record);
          await cloud.mutation("values:update", {
            database,
            record: ids.to(record),
            attribute: ids.to(attributeKey),
            value: ids.remap(value),
            ...(object === "paper" || object === "standard" ? { object } : {}),
          });
        }
      } else if (attributeKey === "websites" && createdProducts.has(record)) {
        await cloud.mutation("products:update", { database, product: ids.to(record), values: [{ attribute: "websites", value: ids.remap(row.value) }] });
      } else skipped += 1;
      step();
    }

    for (const group of claimGroups.values()) {
      const first = group[0].value as Row;
      const attributeKey = String(group[0].attribute);
      const target = ids.get(attributeKey) ?? (isLocalId(attributeKey) ? undefined : attributeKey);
      if (!first || !target) {
        skipped += group.length;
        continue;
      }
      const claims = group.map((row) => {
        const value = row.value as Row;
        const dependsOn = Array.isArray(value.dependsOn) && value.dependsOn.length > 0 ? { dependsOn: value.dependsOn } : {};
        return { number: value.claim, elements: [], ...dependsOn };
      });
      const answer = await cloud.mutation<unknown>("mappings:insert", { database, patent: ids.to(String(group[0].record)), kind: first.kind, target, claims });
      const answered = rows(Array.isArray(answer) ? answer : (answer as Row | null)?.values);
      for (const row of group) {
        const claim = (row.value as Row).claim;
        const id = idOf(answered.find((a) => a.claim === claim || a.number === claim));
        if (!id) continue;
        ids.set(String(row._id), id);
        const content = await noteDocument(String(row._id));
        if (content !== undefined && content !== null)
          await cloud.mutation("mappings:submitSnapshot", { database, id, version: 1, content: ids.remap(await upload(content)) });
      }
    }

    for (const chart of charts) {
      const page = ids.get(String(chart.page));
      if (page) {
        const id = idOf(await cloud.mutation("charts:insert", { database, page, config: ids.remap(chart.config ?? {}), width: chart.width, height: chart.height }));
        if (id && isNumber(chart.order)) await cloud.mutation("charts:move", { database, chart: id, order: chart.order });
      }
      step();
    }
    for (const page of notePages) {
      const target = ids.get(String(page._id));
      const content = target ? await noteDocument(String(page._id)) : undefined;
      if (target && content !== undefined && content !== null)
        await cloud.mutation("notes:submitSnapshot", { database, id: target, version: 2, content: ids.remap(await upload(content)) });
      step();
    }
    for (const page of pages) {
      const target = ids.get(String(page._id));
      if (target) {
        const settings = page.settings as Row | undefined;
        if (settings && Object.keys(settings).length > 0) await cloud.mutation("pages:update", { database, page: target, settings: ids.remap(settings) });
        if (page.icon) await cloud.mutation("pages:customize", { database, page: target, icon: page.icon });
        if (isNumber(page.order)) await cloud.mutation("pages:move", { database, page: target, order: page.order, ...(page.group ? { group: page.group } : {}) });
      }
      step();
    }

    for (const chunk of eventChunks) {
      await cloud.action("events:insertMany", { database, events: chunk.map((event) => cloudEvent(event, ids)) });
      step();
    }
    if (skipped > 0) warn(`sync to cloud: skipped ${skipped} value row(s)`);
    progress(1);
    return { path: databasePath(name, cloudId), skipped, finalize: async () => void (await local.purgeDatabase(localId)) };
  } catch (error) {
    try {
      await cloud.mutation("databases:purge", { databases: [cloudId] });
    } catch (cleanup) {
      warn("sync to cloud cleanup failed", cleanup);
    }
    throw error;
  }
}

function cloudEvent(event: Row, ids: IdMap): Row {
  const asText = (value: unknown) => (typeof value === "string" ? ids.to(value) : value === undefined || value === null ? undefined : String(value));
  let metadata = "{}";
  try {
    const parsed: unknown = typeof event.metadata === "string" ? JSON.parse(event.metadata) : (event.metadata ?? {});
    metadata = JSON.stringify(ids.remap(parsed)) ?? "{}";
  } catch {
    metadata = "{}";
  }
  return {
    created_at: event.created_at,
    action: asText(event.action),
    category: asText(event.category),
    description: asText(event.description),
    resource_type: asText(event.resource_type),
    resource_id: asText(event.resource_id),
    metadata,
  };
}
