import type { CloudClient } from "../../cloud/client";
import type { Platform } from "../../platform/types";
import { pathProblem } from "../../skills/files";
import { CloudDatabaseReader, rows, text, type Fetcher, type Row } from "../storage/cloudReader";
import { convertedArchive, ndjson, pretty, type Unavailable } from "./databaseArchive";
import { ZipStreamWriter, type EntryData } from "./zipStream";

export const NO_ORGANIZATION = "Organization not found.";
const SEGMENT = /^[A-Za-z0-9_-]+$/;

export interface ExportContext {
  cloud: CloudClient;
  platform: Pick<Platform, "saveFileStream" | "saveFile">;
  /** The databases kept on this computer and their archives. */
  local: { list(): Promise<unknown[]>; exportBundle(id: string): Promise<Uint8Array> };
  fetch: Fetcher;
  signal?: AbortSignal;
  progress?(percent: number, name: string): void;
  now?: () => number;
}

export interface ExportResult {
  saved: boolean;
  partial: boolean;
  /** Entries that could not be read, app pages left out. */
  unavailable: number;
}

/** A skill file's path inside the archive: one that passes the skill path rules, with no hidden segment either. */
export function safeSkillPath(path: string): boolean {
  return pathProblem(path) === null && !path.split("/").some((segment) => segment.startsWith("."));
}

class Cancelled extends Error {}
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

const README = (name: string) =>
  `# Zentrova organization export\n\nThe data of the organization "${name}".\n\n` +
  "## Layout\n\n" +
  "- organization.json: the organization and the order of its library.\n" +
  "- members.ndjson, folders.ndjson, skills.ndjson, memories.ndjson: one JSON record a line.\n" +
  "- skills/<id>/<path>: the files of each skill.\n" +
  "- databases/<id>.zip: one database archive per database.\n" +
  "- manifest.json: what the archive holds and what could not be read.\n\n" +
  "## Databases\n\n" +
  'Each archive under databases/ imports as a database on this device with "Import database..." in the library\'s context menu. ' +
  "Patents are listed by publication number only.\n";

/** Writes everything of the organisation into one ZIP as it streams to the save stream. */
export async function exportOrganization(ctx: ExportContext): Promise<ExportResult> {
  const now = (ctx.now ?? Date.now)();
  const { cloud } = ctx;
  const organization = await cloud.query<Row | null>("organization:get", {});
  const orgId = text(organization?._id) ?? text(organization?.id);
  if (!organization || !orgId) throw new Error(NO_ORGANIZATION);
  const user = await cloud.query<Row | null>("user:get", {});

  const stream = await ctx.platform.saveFileStream({ defaultFileName: `zentrova-organization-${orgId}.zip` });
  if (!stream.ok) return { saved: false, partial: false, unavailable: 0 };
  const zip = new ZipStreamWriter((chunk) => stream.write(chunk));
  const unavailable: Unavailable[] = [];
  const entries: Record<string, number> = {};
  let partial = false;
  const check = () => {
    if (ctx.signal?.aborted) throw new Cancelled();
  };

  try {
    try {
      await cloud.mutation("organization:logExport", {});
      const [members, folders, databases, library, skills, memories, localDatabases] = await Promise.all([
        cloud.query("organization:getMembers", {}).then(rows),
        cloud.query("folders:getMany", {}).then(rows),
        cloud.query("databases:getMany", {}).then(rows),
        cloud.query<Row | null>("libraries:get", {}),
        cloud.query("skills:getMany", {}).then(rows),
        cloud.query("memories:getMany", {}).then(rows),
        ctx.local.list().then(rows),
      ]);
      const cloudDatabases = databases.filter((db) => (db.metadata as Row | undefined)?.local !== true);
      const total = cloudDatabases.length + localDatabases.length;
      let done = 0;
      const report = (name: string) => ctx.progress?.(total === 0 ? 100 : (done / total) * 100, name);
      report("Organization");

      await zip.add("README.md", README(String(organization.name ?? "")));
      await zip.add(
        "organization.json",
        pretty({ id: orgId, name: organization.name ?? null, slug: organization.slug ?? null, created_at: organization._creationTime ?? null, library: { items: library?.items ?? [] } }),
      );
      const lines = async (entry: string, items: Row[]) => {
        check();
        await zip.add(entry, ndjson(items));
        entries[entry] = items.length;
      };
      await lines("members.ndjson", members.map((m) => ({ name: m.name ?? null, email: m.email ?? null, role: m.role ?? null, joined_at: m.joined_at ?? m._creationTime ?? null })));
      await lines("folders.ndjson", folders.map((f) => ({ id: f._id, name: f.name, items: f.items ?? [], updated_at: f.updated_at ?? null })));
      await lines("skills.ndjson", skills.map((s) => ({ id: s._id, label: s.label, description: s.description ?? "", icon: s.icon ?? null, access: s.access ?? null, updated_at: s.updated_at ?? null })));

      entries["skills/"] = 0;
      for (const skill of skills) {
        const id = String(skill._id);
        for (const file of rows(skill.files)) {
          check();
          const path = String(file.path ?? "");
          const entry = `skills/${id}/${path}`;
          const missing = (reason: string) => unavailable.push({ entry, id, name: String(skill.label ?? id), kind: "skill", reason });
          if (!SEGMENT.test(id) || !safeSkillPath(path)) {
            missing("file path is not allowed");
            continue;
          }
          const read = await cloud.query<Row | null>("skills:readFile", { skill: id, path }).catch(() => null);
          let bytes: Uint8Array | null = null;
          if (typeof read?.text === "string") bytes = new TextEncoder().encode(read.text);
          else if (typeof read?.url === "string") {
            const response = await ctx.fetch(read.url).catch(() => null);
            bytes = response?.ok ? new Uint8Array(await response.arrayBuffer()) : null;
            if (!bytes) {
              missing("file could not be downloaded");
              continue;
            }
          }
          if (!bytes) {
            missing("file is not readable");
            continue;
          }
          await zip.add(entry, bytes, read?.text === undefined ? 0 : 6);
          entries["skills/"] += 1;
        }
      }
      await lines("memories.ndjson", memories.map((m) => ({ name: m.name, body: m.body ?? "", updated_at: m.updated_at ?? null })));

      entries["databases/"] = 0;
      const archive = async (id: string, name: string, kind: "cloud" | "device", build: () => Promise<EntryData>) => {
        check();
        report(name);
        const entry = `databases/${id}.zip`;
        let data: EntryData | null = null;
        try {
          if (!SEGMENT.test(id)) throw new Error("database id is not allowed");
          data = await build();
        } catch (error) {
          if (error instanceof Cancelled) throw error;
          unavailable.push({ entry, id, name, kind, reason: messageOf(error) });
        }
        if (data) {
          check();
          // A database whose rows break off once its entry has begun is left out of the archive and listed.
          const failed = await zip.addOrLeaveOut(entry, data, 0);
          if (failed) unavailable.push({ entry, id, name, kind, reason: messageOf(failed.error) });
          else entries["databases/"] += 1;
        }
        done += 1;
        report(name);
      };
      for (const db of cloudDatabases)
        await archive(String(db._id), String(db.name ?? ""), "cloud", () => convertedArchive(new CloudDatabaseReader(cloud, String(db._id), ctx.fetch), now, unavailable, () => ctx.signal?.aborted === true));
      for (const db of localDatabases) await archive(String(db.id), String(db.name ?? ""), "device", () => ctx.local.exportBundle(String(db.id)));
    } catch (error) {
      if (!(error instanceof Cancelled)) throw error;
      partial = true;
    }
    // A cancel while the last database was read stopped that database short, and nothing after it looks again.
    if (ctx.signal?.aborted) partial = true;
    await zip.add(
      "manifest.json",
      pretty({
        format: "zentrova-org",
        schemaVersion: "2",
        exportedAt: now,
        organization: { id: orgId, name: organization.name ?? null },
        exportedBy: { id: user?._id ?? null, name: user?.name ?? null, email: user?.email ?? null, role: user?.role ?? organization.role ?? null },
        entries,
        unavailable,
        partial,
      }),
    );
    await zip.close();
    await stream.close();
  } catch (error) {
    await stream.abort().catch(() => {});
    throw error;
  }
  // A cancel that came as the manifest was written still ends the export as the user asked.
  return { saved: true, partial: partial || ctx.signal?.aborted === true, unavailable: unavailable.filter((u) => u.kind !== "app").length };
}

/** What the section shows once an export ends. */
export function exportOutcome(result: ExportResult): string {
  if (result.partial) return "Export cancelled. The archive holds what had been read so far.";
  if (result.unavailable === 0) return "Export complete.";
  return `Export complete. ${result.unavailable} ${result.unavailable === 1 ? "entry" : "entries"} could not be read and are listed in the manifest.`;
}
