import type { CloudClient } from "../../cloud/client";
import { warn } from "../../local/errors";
import { CloudDatabaseReader, RECORD_KINDS, rows, text, type Fetcher, type Row } from "./cloudReader";
import { IdMap } from "./idMap";
import { forwardOnly, share } from "./progress";
import {
  UNTITLED,
  carryImages,
  chunks,
  databasePath,
  isClaimValue,
  isNumber,
  isSelect,
  liveOptions,
  pageKind,
  pageOrder,
  tagKey,
  type LocalStore,
} from "./shared";

export const LOCAL_RECORD_CHUNK = 500;

export interface ToLocalContext {
  cloud: CloudClient;
  local: LocalStore;
  /** Rebuilds the index of local databases after one is created or removed. */
  refresh(): Promise<void>;
  fetch: Fetcher;
}

export interface ToLocalResult {
  id: string;
  path: string;
  /** Attachments not carried over. */
  skipped: number;
  /** Whether the history came across. */
  historyCarried: boolean;
  /** Deletes the cloud database for good. */
  finalize(): Promise<void>;
}

/** Copies a cloud database into a new database on this computer, every id replaced. */
export async function convertToLocal(ctx: ToLocalContext, cloudId: string, onProgress: (fraction: number) => void): Promise<ToLocalResult> {
  const progress = forwardOnly(onProgress);
  const reader = new CloudDatabaseReader(ctx.cloud, cloudId, ctx.fetch);
  const source = await reader.database();
  if (!source) throw new Error("cloud database not found");
  const name = text(source.name)?.trim() || UNTITLED;
  const pages = (await reader.pages()).sort(pageOrder);
  const attributes = await reader.attributes();
  const products = await reader.products();
  const records: Record<string, string[]> = {};
  for (const kind of RECORD_KINDS) records[kind] = await reader.recordIds(kind);

  const created = await ctx.local.createDatabase(name, text(source.organization) ?? "");
  await ctx.refresh();
  const db = created.id;
  const ids = new IdMap();
  ids.set(cloudId, db);
  const write = <T = unknown>(fn: string, args: Row) => ctx.local.mutate<T>(db, fn, { ...args, database: db }, { silent: true });
  const idOf = (answer: unknown): string | undefined => text(answer) ?? text((answer as Row | null)?._id) ?? text((answer as Row | null)?.id);
  let skipped = 0;

  const storeDownload = async (url: string, itemName: string, type: string | undefined): Promise<string | null> => {
    const got = await reader.download(url);
    if (!got) return null;
    const stored = await ctx.local.mediaPut(db, itemName, type || got.type || "application/octet-stream", got.bytes);
    return stored.key;
  };
  const withImages = (doc: unknown) =>
    carryImages(doc, async (attrs) => {
      const key = String(attrs["data-key"]);
      const url = await reader.imageUrl(key);
      if (!url) return null;
      const stored = await storeDownload(url, key.split("/").pop() || key, undefined);
      return stored ? { ...attrs, "data-key": stored } : null;
    });
  const submitNote = async (id: string, content: unknown) => {
    const latest = await ctx.local.query<unknown>(db, "note_latest_version", { id });
    const version = isNumber(latest) ? latest + 1 : 1;
    // The store keeps documents as their JSON text.
    await write("notes:submitSnapshot", { id, version, content: JSON.stringify(ids.remap(await withImages(content))) });
  };

  try {
    const icon = source.icon;
    const colored = source.colored ?? source.colors;
    if (icon || colored) await write("databases:customize", { ...(icon ? { icon } : {}), ...(colored ? { colored } : {}) });

    await carryTags(ctx, cloudId, db);

    // Every new local database comes with a table page per record kind; the cloud's table pages take them over.
    const localTables = rows(await ctx.local.query(db, "pages_by_db", {})).filter((p) => p.type === "table");
    const unused = [...localTables];
    for (const page of pages.filter((p) => p.type === "table")) {
      const at = unused.findIndex((local) => pageKind(local) === pageKind(page));
      if (at < 0) continue;
      ids.set(String(page._id), String(unused[at]._id));
      unused.splice(at, 1);
    }
    for (const leftover of unused) await write("pages:remove", { page: leftover._id, permanent: true });

    for (const page of pages) {
      if (page.type === "table" || page.type === "app" || ids.get(String(page._id))) continue;
      const object = (page.settings as Row | undefined)?.object;
      const id = idOf(await write("pages:insert", { name: page.name, type: page.type, ...(object ? { object } : {}) }));
      if (id) ids.set(String(page._id), id);
    }
    const attributeById = new Map<string, Row>();
    for (const attribute of attributes) {
      attributeById.set(String(attribute._id), attribute);
      const id = idOf(
        await write("attributes:insert", { object: attribute.object, name: attribute.name, type: attribute.type, config: ids.remap(attribute.config ?? {}) }),
      );
      if (id) ids.set(String(attribute._id), id);
    }
    for (const product of products) {
      const id = idOf(await write("products:insert", { name: product.name }));
      if (id) ids.set(String(product._id), id);
    }
    progress(0.1);

    const recordChunks = RECORD_KINDS.flatMap((kind) => chunks(records[kind], LOCAL_RECORD_CHUNK).map((chunk) => ({ kind, chunk })));
    const recordShare = share(progress, 0.1, 0.25);
    for (const [index, { kind, chunk }] of recordChunks.entries()) {
      await write("records:insert", { object: kind, records: chunk });
      recordShare((index + 1) / recordChunks.length);
    }
    progress(0.25);

    const notes: Row[] = [];
    const claims: { source: string; target: string }[] = [];
    const valueShare = share(progress, 0.25, 0.8);
    let pagesRead = 0;
    for await (const page of reader.values()) {
      for (const row of page) {
        const attribute = attributeById.get(String(row.attribute));
        const record = ids.to(String(row.record));
        const attributeId = ids.to(String(row.attribute));
        const value = row.value;
        if (isClaimValue(value)) {
          const args: Row = { record, attribute: attributeId, claim: value.claim, kind: value.kind };
          // The store takes the whole claim value, its kind and claim with it.
          if (isNumber(value.matched) && isNumber(value.total)) args.value = value;
          else if (Array.isArray(value.dependsOn) && value.dependsOn.length > 0) args.dependsOn = value.dependsOn;
          const id = idOf(await write("mappings:upsert", ids.remap(args)));
          if (id) {
            ids.set(String(row._id), id);
            claims.push({ source: String(row._id), target: id });
          }
          continue;
        }
        if (attribute?.type === "note") {
          notes.push(row);
          continue;
        }
        let carried: unknown = value;
        if (isSelect(attribute)) carried = liveOptions(attribute, value);
        else if (attribute?.type === "file" || attribute?.type === "files") {
          const items: Row[] = [];
          for (const item of rows(value)) {
            const url = text(item.url);
            const key = text(item.key);
            const stored = url && key ? await storeDownload(url, text(item.name) || key, text(item.type)) : null;
            if (!stored) {
              skipped += 1;
              continue;
            }
            const { url: _url, thumbnailUrl: _thumb, ...kept } = item;
            items.push({ ...kept, key: stored });
          }
          carried = items;
        }
        const id = idOf(await write("values:update", { record, attribute: attributeId, value: ids.remap(carried) }));
        if (id) ids.set(String(row._id), id);
      }
      pagesRead += 1;
      valueShare(1 - 1 / (pagesRead + 1));
    }
    progress(0.8);

    for (const page of pages) {
      const target = ids.get(String(page._id));
      if (!target) continue;
      if (page.type === "dashboard")
        for (const chart of await reader.charts(String(page._id))) {
          const id = idOf(await write("charts:insert", { page: target, config: ids.remap(chart.config ?? {}), width: chart.width, height: chart.height }));
          if (id && isNumber(chart.order)) await write("charts:move", { chart: id, order: chart.order });
        }
      if (page.type === "note") {
        const content = await reader.noteDocument(String(page._id));
        if (content !== undefined && content !== null) await submitNote(target, content);
      }
    }
    for (const row of notes) {
      const id = idOf(await write("notes:insert", { record: ids.to(String(row.record)), attribute: ids.to(String(row.attribute)) }));
      if (!id) continue;
      ids.set(String(row._id), id);
      const content = await reader.noteDocument(String(row._id));
      if (content !== undefined && content !== null) await submitNote(id, content);
    }
    for (const claim of claims) {
      const content = await reader.mappingDocument(claim.source);
      if (content !== undefined && content !== null)
        await write("snapshots:submit", { id: claim.target, version: 1, content: JSON.stringify(ids.remap(await withImages(content))) });
    }
    progress(0.95);

    for (const page of pages) {
      const target = ids.get(String(page._id));
      if (!target) continue;
      const settings = page.settings as Row | undefined;
      if (settings && Object.keys(settings).length > 0) await write("pages:update", { page: target, settings: ids.remap(settings) });
      if (page.icon) await write("pages:customize", { page: target, icon: page.icon });
      if (isNumber(page.order)) await write("pages:move", { page: target, order: page.order, ...(page.group ? { group: page.group } : {}) });
    }

    let historyCarried = true;
    try {
      const events = await reader.events();
      if (events.length > 0)
        await write("events:import", {
          replace: true,
          events: events.map((event) => ({ ...ids.remap(event), scope_type: "database", scope_id: db })),
        });
    } catch (error) {
      historyCarried = false;
      warn("convert to local: history not carried over", error);
    }
    if (skipped > 0) warn(`convert to local: skipped ${skipped} attachment(s)`);
    progress(1);
    return {
      id: db,
      path: databasePath(name, db),
      skipped,
      historyCarried,
      finalize: async () => void (await ctx.cloud.mutation("databases:purge", { databases: [cloudId] })),
    };
  } catch (error) {
    try {
      await ctx.local.purgeDatabase(db);
      await ctx.refresh();
    } catch (cleanup) {
      warn("convert to local cleanup failed", cleanup);
    }
    throw error;
  }
}

async function carryTags(ctx: ToLocalContext, cloudId: string, db: string): Promise<void> {
  const cloudTags = rows(await ctx.cloud.query("tags:getMany", {})).filter(
    (tag) => Array.isArray(tag.databases) && tag.databases.includes(cloudId),
  );
  if (cloudTags.length === 0) return;
  const local = await ctx.local.listTags();
  const chosen: string[] = [];
  for (const tag of cloudTags) {
    const key = tagKey(tag.name);
    if (!key) continue;
    let found = local.find((t) => tagKey(t.name) === key);
    if (!found) {
      found = await ctx.local.createTag(String(tag.name).trim(), text(tag.color) ?? "");
      local.push(found);
    }
    if (!chosen.includes(found.id)) chosen.push(found.id);
  }
  if (chosen.length > 0) await ctx.local.setDatabaseTags(db, chosen);
}
