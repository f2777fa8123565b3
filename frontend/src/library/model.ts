// The library's lists as plain functions: filters, search, the flattened
// tree, sorting and what a drop may do.

export interface LibraryDatabase {
  _id: string;
  name?: string;
  updated_at?: number;
  _creationTime?: number;
  metadata?: { counts?: Partial<Record<"patent" | "product" | "paper" | "standard", number>>; local?: boolean };
  access?: { user?: string; group?: string; permission?: string; source?: string }[];
}
export interface LibraryFolder {
  _id: string;
  name?: string;
  items?: { type: string; id: string }[];
}
export interface LibraryTag {
  _id: string;
  name?: string;
  color?: string;
  databases?: string[];
}
export interface Sorting {
  attribute: string;
  desc: boolean;
}

export const RECENT_MS = 259_200_000;
export const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

export const isRecent = (db: LibraryDatabase, now: number) => typeof db.updated_at === "number" && db.updated_at >= now - RECENT_MS;

/** The tag chips: used, named tags plus the selected ones, sorted; past five only the selected stay. */
export function tagChips(tags: readonly LibraryTag[], databases: readonly LibraryDatabase[], selected: ReadonlySet<string>): LibraryTag[] {
  const present = new Set(databases.map((d) => d._id));
  const shown = tags.filter((t) => selected.has(t._id) || ((t.name ?? "").trim() !== "" && (t.databases ?? []).some((id) => present.has(id))));
  shown.sort((a, b) => collator.compare(a.name ?? "", b.name ?? ""));
  return shown.filter((t, index) => index < 5 || selected.has(t._id));
}

/** The chips that fit `available` pixels, dropped from the end; selected ones always stay. */
export function fittingChips<T extends { _id: string }>(chips: readonly T[], width: (chip: T) => number, available: number, selected: ReadonlySet<string>): T[] {
  let used = chips.filter((c) => selected.has(c._id)).reduce((sum, c) => sum + width(c), 0);
  return chips.filter((chip) => {
    if (selected.has(chip._id)) return true;
    if (used + width(chip) > available) return false;
    used += width(chip);
    return true;
  });
}

const childFolders = (folder: LibraryFolder | undefined) => (folder?.items ?? []).filter((i) => i.type === "folder").map((i) => i.id);

/** Folders whose name holds the text, with all their descendants (breadth first), and the databases that match. */
export function searchLibrary(text: string, folders: readonly LibraryFolder[], databases: readonly LibraryDatabase[], tags: readonly LibraryTag[]) {
  const needle = text.trim().toLowerCase();
  const byId = new Map(folders.map((f) => [f._id, f]));
  const matchedFolders = new Set<string>();
  const queue = folders.filter((f) => (f.name ?? "").toLowerCase().includes(needle)).map((f) => f._id);
  while (queue.length > 0) {
    const id = queue.shift()!;
    if (matchedFolders.has(id)) continue;
    matchedFolders.add(id);
    queue.push(...childFolders(byId.get(id)));
  }
  const inMatched = new Set<string>();
  for (const id of matchedFolders) for (const item of byId.get(id)?.items ?? []) if (item.type === "database") inMatched.add(item.id);
  const matchedDatabases = new Set(
    databases
      .filter((d) => inMatched.has(d._id) || (d.name ?? "").toLowerCase().includes(needle) || tags.some((t) => (t.databases ?? []).includes(d._id) && (t.name ?? "").toLowerCase().includes(needle)))
      .map((d) => d._id),
  );
  return { matchedFolders, matchedDatabases };
}

export interface Row {
  type: "folder" | "database";
  id: string;
  depth: number;
  parent: string | null;
}

export interface TreeInput {
  items: readonly { type: string; id: string }[];
  folders: readonly LibraryFolder[];
  databases: readonly LibraryDatabase[];
  expanded: ReadonlySet<string>;
  pins: ReadonlySet<string>;
  sorting: Sorting | null;
  /** With a filter or search active: the databases shown and the folders matched. */
  filter: { databases: ReadonlySet<string>; folders: ReadonlySet<string> } | null;
  tagCount?: (id: string) => number;
}

const COUNT_KEYS: Record<string, "product" | "patent" | "paper" | "standard"> = { products: "product", patents: "patent", papers: "paper", standards: "standard" };

export function compareDatabases(sorting: Sorting, tagCount: (id: string) => number = () => 0) {
  const key = (d: LibraryDatabase): number | string => {
    if (sorting.attribute === "name") return d.name ?? "";
    if (sorting.attribute === "tags") return tagCount(d._id);
    const count = COUNT_KEYS[sorting.attribute];
    if (count) return d.metadata?.counts?.[count] ?? 0;
    const value = (d as unknown as Record<string, unknown>)[sorting.attribute];
    return typeof value === "number" ? value : 0;
  };
  const sign = sorting.desc ? -1 : 1;
  return (a: LibraryDatabase, b: LibraryDatabase) => {
    const x = key(a);
    const y = key(b);
    return sign * (typeof x === "string" && typeof y === "string" ? collator.compare(x, y) : (x as number) - (y as number));
  };
}

/** The table's rows: pinned databases first, then the tree in library order, each entry once. */
export function flattenLibrary(input: TreeInput): Row[] {
  const folders = new Map(input.folders.map((f) => [f._id, f]));
  const databases = new Map(input.databases.map((d) => [d._id, d]));
  const parentOf = new Map<string, string>();
  for (const f of input.folders) for (const item of f.items ?? []) parentOf.set(item.id, f._id);
  const shownFolders = new Set<string>();
  if (input.filter) {
    for (const id of input.filter.folders) shownFolders.add(id);
    for (const id of input.filter.databases) for (let p = parentOf.get(id); p && !shownFolders.has(p); p = parentOf.get(p)) shownFolders.add(p);
    // Ancestors of matched folders keep the path to them visible.
    for (const id of input.filter.folders) for (let p = parentOf.get(id); p && !shownFolders.has(p); p = parentOf.get(p)) shownFolders.add(p);
  }
  const showsDatabase = (id: string) => databases.has(id) && !input.pins.has(id) && (!input.filter || input.filter.databases.has(id));
  const showsFolder = (id: string) => folders.has(id) && (!input.filter || shownFolders.has(id));
  const seen = new Set<string>();
  const rows: Row[] = [];
  for (const id of input.pins) if (databases.has(id) && (!input.filter || input.filter.databases.has(id))) rows.push({ type: "database", id, depth: 0, parent: null });

  const compare = input.sorting ? compareDatabases(input.sorting, input.tagCount) : null;
  const level = (items: readonly { type: string; id: string }[], depth: number, parent: string | null) => {
    let entries = items.filter((i) => (i.type === "folder" ? showsFolder(i.id) : i.type === "database" && showsDatabase(i.id)));
    if (compare) {
      const dbs = entries.filter((e) => e.type === "database").sort((a, b) => compare(databases.get(a.id)!, databases.get(b.id)!));
      entries = [...entries.filter((e) => e.type === "folder"), ...dbs];
    }
    for (const entry of entries) {
      if (seen.has(entry.id)) continue;
      seen.add(entry.id);
      rows.push({ type: entry.type as Row["type"], id: entry.id, depth, parent });
      if (entry.type === "folder" && input.expanded.has(entry.id)) level(folders.get(entry.id)?.items ?? [], depth + 1, entry.id);
    }
  };
  const top = [...input.items];
  const listed = new Set([...top.map((i) => i.id), ...parentOf.keys()]);
  // Local folders and databases live outside the cloud library's own order: they join at the top level.
  for (const f of input.folders) if (!listed.has(f._id)) top.push({ type: "folder", id: f._id });
  for (const d of input.databases) if (!listed.has(d._id)) top.push({ type: "database", id: d._id });
  level(top, 0, null);
  return rows;
}

export type DropIntent = "reorder-before" | "reorder-after" | "combine";

/** What a drop means at a height within the target row (0 its top, 1 its bottom): a folder's middle half takes the row in. */
export function dropIntentAt(targetType: string, fraction: number): DropIntent {
  if (targetType === "folder" && fraction > 0.25 && fraction < 0.75) return "combine";
  return fraction < 0.5 ? "reorder-before" : "reorder-after";
}

/** Whether a row may be dropped there: never while sorted, never a folder into its own subtree. */
export function canDrop(dragged: { type: string; id: string }, target: { type: string; id: string }, intent: DropIntent, folders: readonly LibraryFolder[], sorted: boolean): boolean {
  if (sorted || dragged.id === target.id) return false;
  if (intent === "combine" && target.type !== "folder") return false;
  if (dragged.type !== "folder") return true;
  const byId = new Map(folders.map((f) => [f._id, f]));
  const below = new Set<string>([dragged.id]);
  const queue = [dragged.id];
  while (queue.length > 0) for (const child of childFolders(byId.get(queue.shift()!))) if (!below.has(child)) below.add(child), queue.push(child);
  const parentOf = new Map<string, string>();
  for (const f of folders) for (const item of f.items ?? []) parentOf.set(item.id, f._id);
  // Reordering beside a row puts the dragged folder into that row's folder.
  const destination = intent === "combine" ? target.id : parentOf.get(target.id);
  return destination === undefined || !below.has(destination);
}

/** Columns and their default widths. */
export const LIBRARY_COLUMNS: readonly { id: string; label: string; width: number; databaseOnly: boolean }[] = [
  { id: "name", label: "Name", width: 320, databaseOnly: false },
  { id: "tags", label: "Tags", width: 400, databaseOnly: true },
  { id: "products", label: "Products", width: 150, databaseOnly: true },
  { id: "patents", label: "Patents", width: 150, databaseOnly: true },
  { id: "papers", label: "Papers", width: 150, databaseOnly: true },
  { id: "standards", label: "Standards", width: 150, databaseOnly: true },
  { id: "user_access", label: "User access", width: 150, databaseOnly: true },
  { id: "org_access", label: "Organization access", width: 200, databaseOnly: true },
  { id: "public_access", label: "Public access", width: 200, databaseOnly: true },
  { id: "_creationTime", label: "Created", width: 200, databaseOnly: false },
  { id: "updated_at", label: "Updated", width: 200, databaseOnly: false },
];

const PERMISSION_ORDER = ["read-only", "read-and-write", "full-access"];

/** The highest permission among the entries that apply. */
export function highestPermission(entries: readonly { permission?: string }[]): string | null {
  let best = -1;
  for (const e of entries) best = Math.max(best, PERMISSION_ORDER.indexOf(e.permission ?? ""));
  return best < 0 ? null : PERMISSION_ORDER[best];
}
