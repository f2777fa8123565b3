import { importable, MAX_MEMORIES_PER_ORG, MAX_MEMORY_BODY, MAX_MEMORY_NAME, type DeviceMemory, type DeviceMemoryStore } from "../../memories/deviceMemories";
import type { KeyValueStore } from "../../platform/types";
import { sameNameKey } from "../../settings/Confirm";
import { KV, webKvKey } from "../../settings/keys";
import { isPlainObject } from "../messages/text";

export const MEMORY_BLOCKED = "This browser is blocking site storage, so the memory could not be saved on this device.";
export const MEMORY_FULL =
  "The storage on this device is full, so the memory was not saved. Shorten it, or delete a memory that is no longer worth keeping.";
export const NO_MEMORIES =
  "No memories yet. Write one with memorize({ name, edits }) when you learn something worth carrying into the next conversation.";

const ID_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
const ID_PATTERN = /^lmem[a-z0-9]{28}$/;

export interface MemoryStoreOptions {
  kv: KeyValueStore | null;
  organization(): string | null;
  now?(): number;
  random?(n: number): Uint8Array;
}

function parse(stored: string | null): DeviceMemory[] {
  if (stored === null) return [];
  const list = (JSON.parse(stored) as { memories?: unknown } | null)?.memories;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (m): m is DeviceMemory =>
      isPlainObject(m) && typeof m.id === "string" && ID_PATTERN.test(m.id) && typeof m.org === "string" && typeof m.name === "string" && typeof m.body === "string",
  );
}

export type MemoryStore = ReturnType<typeof createDeviceMemoryStore>;

/**
 * The memories kept on this computer under the "memories" key. The list is
 * read on first use and again when another window changes the key; every
 * write replaces the whole list, and a failed write restores it.
 */
export function createDeviceMemoryStore(options: MemoryStoreOptions) {
  const now = options.now ?? Date.now;
  const random = options.random ?? ((n: number) => crypto.getRandomValues(new Uint8Array(n)));
  let all: DeviceMemory[] = [];
  let loading: Promise<void> | null = null;

  const read = async () => {
    try {
      all = parse(options.kv ? await options.kv.get(KV.memories) : null);
    } catch {
      all = [];
    }
  };
  const ready = () => (loading ??= read());
  if (typeof window !== "undefined")
    window.addEventListener("storage", (event) => {
      if (event.key === webKvKey(KV.memories)) loading = read();
    });

  const org = () => {
    const id = options.organization();
    if (!id) throw new Error("The memories on this device are not ready yet. Try again in a moment.");
    return id;
  };

  async function persist(next: DeviceMemory[]) {
    if (!options.kv) throw new Error(MEMORY_BLOCKED);
    const before = all;
    all = next;
    try {
      await options.kv.set(KV.memories, JSON.stringify({ memories: next }));
    } catch {
      all = before;
      throw new Error(MEMORY_FULL);
    }
  }

  const newId = () => {
    let id = "lmem";
    for (const byte of random(28)) id += ID_ALPHABET[byte % ID_ALPHABET.length];
    return id;
  };

  const store = {
    async list(): Promise<DeviceMemory[]> {
      await ready();
      const o = options.organization();
      return all.filter((m) => m.org === o);
    },
    async named(name: string): Promise<DeviceMemory[]> {
      const key = sameNameKey(name);
      return (await store.list()).filter((m) => sameNameKey(m.name) === key);
    },
    async create(name: string, body: string): Promise<DeviceMemory> {
      const memory = { id: newId(), org: org(), name, body, updated_at: now() };
      await persist([...all, memory]);
      return memory;
    },
    async update(id: string, fields: { name?: string; body?: string }): Promise<void> {
      await ready();
      if (fields.body !== undefined && fields.body.length > MAX_MEMORY_BODY) throw new Error(`Memory is too long (maximum ${MAX_MEMORY_BODY} characters).`);
      if (!all.some((m) => m.id === id)) throw new Error(`Unknown memory: ${id}`);
      await persist(all.map((m) => (m.id === id ? { ...m, ...fields, updated_at: now() } : m)));
    },
    async remove(id: string): Promise<void> {
      await ready();
      await persist(all.filter((m) => m.id !== id));
    },
    async import(items: { name: string; body: string }[]): Promise<{ written: number; skipped: number }> {
      const o = org();
      const { taken, skipped } = importable(await store.list(), items);
      await persist([...all, ...taken.map((t) => ({ id: newId(), org: o, ...t, updated_at: now() }))]);
      return { written: taken.length, skipped };
    },
  };
  return store satisfies DeviceMemoryStore;
}

export type EditOp = "overwrite" | "append" | "prepend" | "insert" | "replace" | "delete";
export interface MemoryEdit {
  op: EditOp;
  find?: string;
  position?: "before" | "after";
  text?: string;
}

const OPS = new Set<EditOp>(["overwrite", "append", "prepend", "insert", "replace", "delete"]);

/** Two texts one blank line apart, the white space between them dropped; an empty side adds nothing. */
function join(a: string, b: string): string {
  const left = a.trimEnd();
  const right = b.trimStart();
  if (left === "") return right;
  if (right === "") return left;
  return `${left}\n\n${right}`;
}

const quoteFind = (find: string) => {
  const collapsed = find.replace(/\s+/g, " ").trim();
  return collapsed.length > 60 ? `${collapsed.slice(0, 60)}...` : collapsed;
};

/** Checks the edit list; an error text when it is malformed. */
export function validateEdits(edits: unknown): MemoryEdit[] | string {
  if (!Array.isArray(edits) || edits.length === 0) return "edits must be a non-empty list of edits.";
  for (const [i, e] of edits.entries()) {
    if (!isPlainObject(e) || !OPS.has(e.op as EditOp)) return `edits[${i}]: op must be one of overwrite, append, prepend, insert, replace, delete.`;
    if (e.op !== "delete" && typeof e.text !== "string") return `edits[${i}]: "${String(e.op)}" needs text.`;
    if ((e.op === "insert" || e.op === "replace" || e.op === "delete") && (typeof e.find !== "string" || e.find === ""))
      return `edits[${i}]: "${String(e.op)}" needs find.`;
    if (e.position !== undefined && e.position !== "before" && e.position !== "after") return `edits[${i}]: position is "before" or "after".`;
  }
  return edits as MemoryEdit[];
}

/** Applies the edits in order, each to the result of the one before. */
export function applyEdits(body: string, edits: readonly MemoryEdit[]): string {
  let out = body;
  for (const e of edits) {
    const text = e.text ?? "";
    if (e.op === "overwrite") out = text;
    else if (e.op === "append") out = join(out, text);
    else if (e.op === "prepend") out = join(text, out);
    else {
      const find = e.find!;
      const at = out.indexOf(find);
      if (at < 0)
        throw new Error(`edits: "${e.op}" found no match for "${quoteFind(find)}". Read the memory again with memorize({ name }) and copy the text to change exactly as it appears.`);
      if (out.indexOf(find, at + 1) >= 0)
        throw new Error(`edits: "${e.op}" matched "${quoteFind(find)}" more than once. Include more surrounding text so the target is unambiguous.`);
      const head = out.slice(0, at);
      const rest = out.slice(at + find.length);
      if (e.op === "replace") out = head + text + rest;
      else if (e.op === "delete") out = head + rest;
      else if (e.position === "before") out = join(join(head, text), find + rest);
      else out = join(join(head + find, text), rest);
    }
  }
  return out;
}

/** The cloud's memories, where this device may read or write them. */
export interface CloudMemories {
  names(): Promise<string[]>;
  body(name: string): Promise<string | undefined>;
  edit(name: string, edits: MemoryEdit[]): Promise<string>;
}

export interface MemorizeContext {
  store: Pick<MemoryStore, "list" | "named" | "create" | "update" | "remove">;
  cloud?: CloudMemories;
  readCloud?: boolean;
  writeCloud?: boolean;
}

/** Runs a `memorize` call on this computer. Failures throw their text; a failed edit changes nothing. */
export async function memorize(input: unknown, ctx: MemorizeContext): Promise<string> {
  const args = isPlainObject(input) ? input : {};
  const name = typeof args.name === "string" ? args.name.trim().replace(/\s+/g, " ") : undefined;
  if (name !== undefined && name !== "") {
    const same = await ctx.store.named(name);
    if (same.length > 1)
      throw new Error(`More than one memory is named "${name}". Rename one of them in the app, under Settings then Memories, so the name points at a single memory.`);
  }
  if (args.edits === undefined) {
    if (name === undefined || name === "") {
      const local = (await ctx.store.list()).map((m) => m.name);
      const seen = new Set(local.map(sameNameKey));
      const cloud = ctx.readCloud && ctx.cloud ? (await ctx.cloud.names()).filter((n) => !seen.has(sameNameKey(n))) : [];
      const names = [...local, ...cloud];
      return names.length === 0 ? NO_MEMORIES : names.join("\n");
    }
    const [local] = await ctx.store.named(name);
    if (local) return local.body;
    const cloud = ctx.readCloud && ctx.cloud ? await ctx.cloud.body(name) : undefined;
    if (cloud !== undefined) return cloud;
    return `No memory is named "${name}". Call memorize with no arguments to list the memories that exist, or pass edits to write this one.`;
  }
  if (name === undefined) throw new Error("Pass the name of the memory to edit alongside edits.");
  if (name === "") throw new Error("A memory needs a name.");
  if (name.length > MAX_MEMORY_NAME) throw new Error(`Memory name is too long (maximum ${MAX_MEMORY_NAME} characters).`);
  const edits = validateEdits(args.edits);
  if (typeof edits === "string") throw new Error(edits);
  const [existing] = await ctx.store.named(name);
  if (!existing && ctx.cloud) {
    if (ctx.writeCloud) return ctx.cloud.edit(name, edits);
    if (ctx.readCloud && (await ctx.cloud.body(name)) !== undefined)
      return `Memory "${name}" is stored in the cloud, and saving memories to the cloud is turned off on this device, so it cannot be changed here. Carry on without changing it.`;
  }
  const body = applyEdits(existing?.body ?? "", edits);
  if (body.length > MAX_MEMORY_BODY) throw new Error(`Memory is too long (maximum ${MAX_MEMORY_BODY} characters). Keep a memory short, or split it into two.`);
  if (!existing) {
    if (body.trim() === "") return `Nothing was written: "${name}" does not exist and the edits left it empty.`;
    if ((await ctx.store.list()).length >= MAX_MEMORIES_PER_ORG)
      throw new Error(`You already have ${MAX_MEMORIES_PER_ORG} memories, which is the maximum. Edit one that already covers this instead of adding another.`);
    await ctx.store.create(name, body);
    return `Created memory "${name}".\n\n${body}`;
  }
  if (body.trim() === "") {
    await ctx.store.remove(existing.id);
    return `Memory "${name}" is now empty, so it has been forgotten.`;
  }
  await ctx.store.update(existing.id, { body });
  return `Updated memory "${name}".\n\n${body}`;
}

const stores = new WeakMap<KeyValueStore, MemoryStore>();

/** The one device memory store over a key-value store, for the active organisation. */
export function memoryStoreFor(kv: KeyValueStore, organization: () => string | null): MemoryStore {
  let store = stores.get(kv);
  if (!store) stores.set(kv, (store = createDeviceMemoryStore({ kv, organization })));
  return store;
}
