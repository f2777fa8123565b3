// The trash's rows: cloud pages and the device's own rows merged, grouped by
// deletion step, and the texts each group shows.

export interface TrashItem {
  _id: string;
  kind: string;
  label?: string;
  count?: number;
  names?: string[];
  database?: { id: string; name?: string } | null;
  folder?: { id: string; name?: string } | null;
  agent?: { id: string; title?: string } | null;
  cause?: string | null;
  deletedAt: number;
  purgeAt: number;
  step?: string | null;
  /** Who deleted it; empty for rows of this device. */
  user?: string;
  apps?: number;
  app?: unknown;
  members?: string[];
  local?: boolean;
}

export interface TrashGroup {
  key: string;
  kind: string;
  rows: TrashItem[];
  count: number;
  apps: number;
  names: string[];
  purgeAt: number;
  deletedAt: number;
  local: boolean;
}

export const PAGE_SIZE = 30;
export const DAY_MS = 86_400_000;

export const KIND_LABELS: Readonly<Record<string, [label: string, plural: string]>> = {
  database: ["Database", "databases"], folder: ["Folder", "folders"], page: ["Page", "pages"], chart: ["Chart", "charts"],
  product: ["Product", "products"], attribute: ["Attribute", "attributes"], file: ["File", "files"], note: ["Note", "notes"],
  mapping: ["Claim chart", "claim charts"], patent: ["Patent", "patents"], paper: ["Paper", "papers"], standard: ["Standard", "standards"],
};
const labelOf = (kind: string) => KIND_LABELS[kind] ?? [kind.charAt(0).toUpperCase() + kind.slice(1), `${kind}s`];

/** Device rows join only while they are not older than the last cloud row loaded, unless the cloud list is done. */
export function mergeTrash(cloud: readonly TrashItem[], local: readonly TrashItem[], cloudDone: boolean): TrashItem[] {
  const oldest = cloud.length > 0 ? cloud[cloud.length - 1].deletedAt : Infinity;
  const joined = cloudDone ? local : local.filter((r) => r.deletedAt >= oldest || cloud.length === 0);
  return [...cloud, ...(cloudDone || cloud.length > 0 ? joined : [])].sort((a, b) => b.deletedAt - a.deletedAt);
}

const GROUPED = new Set(["patent", "paper", "standard"]);
const appsOf = (r: TrashItem) => (typeof r.apps === "number" ? r.apps : r.app ? 1 : 0);

/** Records removed in one step are one group; everything else stands alone. */
export function groupTrash(rows: readonly TrashItem[]): TrashGroup[] {
  const groups = new Map<string, TrashGroup>();
  for (const row of rows) {
    const key = GROUPED.has(row.kind) && row.step ? `${row.kind}|${row.database?.id ?? ""}|${row.step}` : `row|${row._id}`;
    let group = groups.get(key);
    if (!group) {
      group = { key, kind: row.kind, rows: [], count: 0, apps: 0, names: [], purgeAt: Infinity, deletedAt: row.deletedAt, local: row.local === true };
      groups.set(key, group);
    }
    group.rows.push(row);
    group.count += row.count ?? 1;
    group.apps += appsOf(row);
    for (const name of row.names ?? []) if (group.names.length < 5) group.names.push(name);
    group.purgeAt = Math.min(group.purgeAt, row.purgeAt);
  }
  return [...groups.values()];
}

export function groupTitle(group: TrashGroup): string {
  return group.names[0] || `Untitled ${labelOf(group.kind)[0].toLowerCase()}`;
}

export function groupSummary(group: TrashGroup): string {
  const [label, plural] = labelOf(group.kind);
  if (group.count > 1) return group.kind === "folder" ? `${group.count} items` : `${group.count} ${plural}`;
  const title = groupTitle(group);
  return group.kind === "folder" || title.startsWith("Untitled") ? title : `${label} ${title}`;
}

export const kindLabel = (kind: string) => labelOf(kind)[0];

export function groupLocation(group: TrashGroup): string {
  const first = group.rows[0];
  if (group.kind === "database" || group.kind === "folder" || !first.database) return "Library";
  return first.database.name || "Untitled database";
}

export interface Member {
  userId: string;
  name?: string;
}

export function deletedBy(group: TrashGroup, members: readonly Member[], me: { id?: string; name?: string }): string {
  const first = group.rows[0];
  if (first.cause === "undo") return "Removed by undo";
  if (first.agent) return first.agent.title || "Agent";
  const user = first.local ? me.id : first.user;
  if (first.local || (user && user === me.id)) return me.name ?? "";
  const member = members.find((m) => m.userId === user);
  return member ? (member.name ?? "") : "Former member";
}

export function purgeText(purgeAt: number, now: number): string {
  const left = (purgeAt - now) / DAY_MS;
  // The nearest whole day: an item deleted a moment ago still has its full retention.
  const days = Math.round(left);
  return left < 1 ? "Deleted permanently soon" : `Deleted permanently in ${days} day${days === 1 ? "" : "s"}`;
}

/** The purge question for the chosen groups. */
export function purgeQuestion(groups: readonly TrashGroup[]): string {
  const count = groups.reduce((n, g) => n + g.count, 0);
  const apps = groups.reduce((n, g) => n + g.apps, 0);
  let text: string;
  if (groups.length === 1 && groups[0].kind === "folder") text = `"${groups[0].names[0] || "Untitled folder"}" and everything inside it will be deleted permanently`;
  else if (count === 1) text = `"${groupTitle(groups[0])}" will be deleted permanently`;
  else if (groups.every((g) => g.kind === groups[0].kind)) text = `${count} ${labelOf(groups[0].kind)[1]} will be deleted permanently`;
  else text = `${count} items will be deleted permanently`;
  if (apps > 0) text += `, including ${apps === 1 ? "1 app" : `${apps} apps`}`;
  return `${text}.`;
}

export function emptyTrashQuestion(rows: readonly TrashItem[], me: string | undefined): string {
  const mine = rows.every((r) => r.local === true || (me !== undefined && r.user === me));
  return `Everything in the trash will be deleted permanently.${mine ? "" : " This includes items other members deleted."}`;
}
