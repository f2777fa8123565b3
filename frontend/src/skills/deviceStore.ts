import { invoke } from "../bridge";
import type { KeyValueStore } from "../platform/types";
import { KV, webKvKey } from "../settings/keys";
import {
  isMainFileName,
  isTextType,
  MAIN_FILE,
  MAX_DESCRIPTION,
  MAX_FILE_DESCRIPTION,
  MAX_FILES,
  MAX_LABEL,
  MAX_TEXT_CHARS,
  MAX_UPLOAD_BYTES,
  mediaTypeOf,
  pathProblem,
} from "./files";
import { noSkillFile, notTextFile, skillTopicText } from "./topics";

/** The bytes of skill files kept on this computer, keyed by skill id and path. */
export interface SkillFileBackend {
  /** The bytes, or null when there are none or they cannot be read. */
  read(skill: string, path: string): Promise<Uint8Array | null>;
  write(skill: string, path: string, bytes: Uint8Array): Promise<void>;
  remove(skill: string, path: string): Promise<void>;
  removeAll(skill: string): Promise<void>;
  /** Every stored file as "<skill>/<path>". */
  keys(): Promise<string[]>;
}

function asBytes(answer: unknown): Uint8Array | null {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  return null;
}

/** The desktop's skill file store behind the back end's commands. */
export const desktopSkillFiles: SkillFileBackend = {
  async read(skill, path) {
    try {
      return asBytes(await invoke("skill_file_get", { skill, path }));
    } catch {
      return null;
    }
  },
  async write(skill, path, bytes) {
    await invoke("skill_file_put", bytes, { headers: { skill, path } });
  },
  async remove(skill, path) {
    await invoke("skill_file_delete", { skill, path });
  },
  async removeAll(skill) {
    await invoke("skill_files_delete_all", { skill });
  },
  async keys() {
    const keys = await invoke("skill_file_keys");
    return Array.isArray(keys) ? keys.filter((k): k is string => typeof k === "string") : [];
  },
};

export interface DeviceSkillFile {
  path: string;
  type: string;
  size: number;
  updated_at: number;
  description?: string;
}

export interface DeviceSkill {
  id: string;
  org: string;
  label: string;
  description: string;
  icon?: string;
  pinned: boolean;
  files: DeviceSkillFile[];
  updated_at: number;
}

export interface NewSkill {
  label: string;
  description: string;
  icon?: string;
  instructions: string;
}

export interface SkillBundleEntry {
  id: string;
  label: string;
  description: string;
  body: string;
  files: { path: string; content: string }[];
}

const ID_PREFIX = "lskl";
const ID_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
const ID_PATTERN = /^lskl[a-z0-9]{28}$/;
export const BUNDLE_TOTAL_CHARS = 41_943_040;
export const BUNDLE_SKILL_CHARS = 10_485_760;

export const isDeviceSkillId = (id: string): boolean => id.startsWith(ID_PREFIX);

export const NOT_READY = "The skills on this device are not ready yet. Try again in a moment.";
export const STORAGE_FULL =
  "The storage on this device is full, so the skill was not saved. Remove a file, or delete a skill that is no longer worth keeping.";
const STORAGE_BLOCKED = "This browser is blocking site storage, so the skill could not be saved on this device.";

function newId(random: (n: number) => Uint8Array): string {
  let id = ID_PREFIX;
  for (const byte of random(28)) id += ID_ALPHABET[byte % ID_ALPHABET.length];
  return id;
}

function isRecord(value: unknown): value is DeviceSkill {
  if (typeof value !== "object" || value === null) return false;
  const r = value as Record<string, unknown>;
  return typeof r.id === "string" && ID_PATTERN.test(r.id) && typeof r.org === "string" && typeof r.label === "string" && Array.isArray(r.files);
}

function parseRecords(stored: string | null): DeviceSkill[] {
  if (stored === null) return [];
  const parsed: unknown = JSON.parse(stored);
  const list = (parsed as { skills?: unknown } | null)?.skills;
  if (!Array.isArray(list)) throw new Error("no skill list");
  return list.filter(isRecord);
}

const encoder = new TextEncoder();
const byLabel = (a: DeviceSkill, b: DeviceSkill) => a.label.localeCompare(b.label);
const byPath = (a: DeviceSkillFile, b: DeviceSkillFile) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);

function checkFields(fields: { label?: string; description?: string }) {
  if (fields.label !== undefined && fields.label.length > MAX_LABEL) throw new Error(`Skill name is too long (maximum ${MAX_LABEL} characters).`);
  if (fields.description !== undefined && fields.description.length > MAX_DESCRIPTION)
    throw new Error(`Skill description is too long (maximum ${MAX_DESCRIPTION} characters).`);
}

const checkInstructions = (text: string) => {
  if (text.length > MAX_TEXT_CHARS) throw new Error(`Skill instructions are too long (maximum ${MAX_TEXT_CHARS} characters).`);
};

export interface DeviceSkillStoreOptions {
  kv: KeyValueStore | null;
  files: SkillFileBackend | null;
  organization(): string | null;
  now?(): number;
  random?(n: number): Uint8Array;
}

export type DeviceSkillStore = ReturnType<typeof createDeviceSkillStore>;

/** The skills kept on this computer: records in the key-value settings, file bytes in the skill file store. */
export function createDeviceSkillStore(options: DeviceSkillStoreOptions) {
  const now = options.now ?? Date.now;
  const random = options.random ?? ((n: number) => crypto.getRandomValues(new Uint8Array(n)));
  let records: DeviceSkill[] = [];
  let loading: Promise<void> | null = null;
  let swept = false;
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((l) => l());

  async function sweep() {
    const files = options.files;
    if (swept || records.length === 0 || !files) return;
    swept = true;
    try {
      const known = new Set(records.map((r) => r.id));
      const orphans = new Set((await files.keys()).map((k) => k.split("/")[0]).filter((id) => !known.has(id)));
      for (const id of orphans) await files.removeAll(id);
    } catch (error) {
      console.warn("[skills] local file sweep failed", error);
    }
  }

  async function read() {
    try {
      records = parseRecords(options.kv ? await options.kv.get(KV.skills) : null);
    } catch (error) {
      console.warn("[skills] local store unreadable", error);
      records = [];
    }
    changed();
    await sweep();
  }

  const ready = () => (loading ??= read());

  if (typeof window !== "undefined")
    window.addEventListener("storage", (event) => {
      if (event.key === webKvKey(KV.skills)) loading = read();
    });

  function context() {
    const org = options.organization();
    if (!org || !options.files) throw new Error(NOT_READY);
    return { org, files: options.files };
  }

  async function persist(next: DeviceSkill[]) {
    if (!options.kv) throw new Error(STORAGE_BLOCKED);
    try {
      await options.kv.set(KV.skills, JSON.stringify({ skills: next }));
    } catch (error) {
      console.warn("[skills] local store persist failed", error);
      throw new Error(STORAGE_FULL);
    }
    records = next;
    changed();
  }

  async function find(id: string) {
    await ready();
    const ctx = context();
    const skill = records.find((r) => r.id === id && r.org === ctx.org);
    if (!skill) throw new Error(`Unknown skill: ${id}`);
    return { ...ctx, skill };
  }

  const replace = (skill: DeviceSkill) => records.map((r) => (r.id === skill.id ? skill : r));

  function withFile(skill: DeviceSkill, entry: DeviceSkillFile): DeviceSkill {
    const files = [...skill.files.filter((f) => f.path !== entry.path), entry].sort(byPath);
    return { ...skill, files, updated_at: entry.updated_at };
  }

  /** The checks every write of a named file passes; answers the existing entry. */
  function checkName(skill: DeviceSkill, path: string, allowMain: boolean): DeviceSkillFile | undefined {
    const problem = pathProblem(path);
    if (problem) throw new Error(problem);
    if (isMainFileName(path) && !(allowMain && path === MAIN_FILE)) throw new Error(`${MAIN_FILE} is managed by the skill itself.`);
    const clash = skill.files.find((f) => f.path !== path && f.path.toLowerCase() === path.toLowerCase());
    if (clash) throw new Error(`A file named ${clash.path} already exists.`);
    const existing = skill.files.find((f) => f.path === path);
    if (!existing && skill.files.length >= MAX_FILES) throw new Error(`A skill may hold at most ${MAX_FILES} files.`);
    return existing;
  }

  async function readFile(id: string, path: string): Promise<{ bytes: Uint8Array; type: string } | null> {
    const { skill, files } = await find(id);
    const entry = skill.files.find((f) => f.path === path);
    if (!entry) return null;
    const bytes = await files.read(id, path);
    if (!bytes || bytes.length !== entry.size) throw new Error(`${path} is missing from the skills on this device.`);
    return { bytes, type: entry.type };
  }

  async function readText(id: string, path: string): Promise<string | null> {
    const file = await readFile(id, path);
    return file && isTextType(file.type) ? new TextDecoder().decode(file.bytes) : null;
  }

  async function create(fields: NewSkill): Promise<DeviceSkill> {
    await ready();
    const { org, files } = context();
    checkFields(fields);
    checkInstructions(fields.instructions);
    const id = newId(random);
    const bytes = encoder.encode(fields.instructions);
    await files.write(id, MAIN_FILE, bytes);
    const at = now();
    const skill: DeviceSkill = {
      id,
      org,
      label: fields.label,
      description: fields.description,
      ...(fields.icon ? { icon: fields.icon } : {}),
      pinned: false,
      files: [{ path: MAIN_FILE, type: "text/markdown", size: bytes.length, updated_at: at }],
      updated_at: at,
    };
    await persist([...records, skill]);
    return skill;
  }

  return {
    ready,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    /** The skills of the active organisation, by label. */
    async list(): Promise<DeviceSkill[]> {
      await ready();
      const org = options.organization();
      return records.filter((r) => r.org === org).sort(byLabel);
    },
    create,
    async update(id: string, fields: { label?: string; description?: string; icon?: string; pinned?: boolean }) {
      const { skill } = await find(id);
      checkFields(fields);
      await persist(replace({ ...skill, ...fields, updated_at: now() }));
    },
    async remove(id: string) {
      const { files } = await find(id);
      await persist(records.filter((r) => r.id !== id));
      await files.removeAll(id);
    },
    readFile,
    readText,
    async writeTextFile(id: string, path: string, text: string) {
      const { skill, files } = await find(id);
      const existing = checkName(skill, path, true);
      if (existing && !isTextType(existing.type)) throw new Error(`${path} is not a text file and cannot be edited here.`);
      if (text.length > MAX_TEXT_CHARS) throw new Error(`Skill file is too long (maximum ${MAX_TEXT_CHARS} characters).`);
      const bytes = encoder.encode(text);
      await files.write(id, path, bytes);
      const type = existing?.type ?? mediaTypeOf(path);
      await persist(replace(withFile(skill, { ...existing, path, type, size: bytes.length, updated_at: now() })));
    },
    async uploadFile(id: string, path: string, bytes: Uint8Array, type?: string) {
      const { skill, files } = await find(id);
      const existing = checkName(skill, path, false);
      if (bytes.length > MAX_UPLOAD_BYTES) throw new Error("File is too large (maximum 2 MB).");
      await files.write(id, path, bytes);
      const entry = { ...existing, path, type: type || mediaTypeOf(path), size: bytes.length, updated_at: now() };
      await persist(replace(withFile(skill, entry)));
    },
    async describeFile(id: string, path: string, description: string) {
      const { skill } = await find(id);
      const entry = skill.files.find((f) => f.path === path);
      if (!entry) throw new Error(`Unknown file: ${path}`);
      if (description === "") return;
      await persist(replace(withFile(skill, { ...entry, description: description.slice(0, MAX_FILE_DESCRIPTION) })));
    },
    async removeFile(id: string, path: string) {
      const { skill, files } = await find(id);
      if (path === MAIN_FILE) throw new Error(`${MAIN_FILE} cannot be removed.`);
      if (!skill.files.some((f) => f.path === path)) throw new Error(`Unknown file: ${path}`);
      await persist(replace({ ...skill, files: skill.files.filter((f) => f.path !== path), updated_at: now() }));
      await files.remove(id, path);
    },
    /** A new skill from given instructions, or from a source skill with every one of its files. */
    async duplicate(fields: { label: string; description: string } & ({ instructions: string; icon?: string } | { source: string })) {
      if (!("source" in fields)) return create(fields);
      const { skill: source, files } = await find(fields.source);
      const instructions = (await readText(source.id, MAIN_FILE)) ?? "";
      const copy = await create({ label: fields.label, description: fields.description, icon: source.icon, instructions });
      let next = copy;
      for (const entry of source.files) {
        if (entry.path === MAIN_FILE) continue;
        const file = await readFile(source.id, entry.path);
        if (!file) continue;
        await files.write(copy.id, entry.path, file.bytes);
        next = withFile(next, { ...entry, updated_at: now() });
      }
      if (next !== copy) await persist(replace(next));
      return next;
    },
    /**
     * The agents' reading of "<id>" (the skill with its list of files) or
     * "<id>/<path>" (one text file); null when no skill of the organisation has the id.
     */
    async topic(topic: string): Promise<string | null> {
      const slash = topic.indexOf("/");
      const id = slash < 0 ? topic : topic.slice(0, slash);
      if (!ID_PATTERN.test(id)) return null;
      await ready();
      const org = options.organization();
      const skill = records.find((r) => r.id === id && r.org === org);
      if (!skill) return null;
      if (slash < 0) return skillTopicText({ ...skill, description: skill.description ?? "", instructions: (await readText(id, MAIN_FILE)) ?? "" });
      const path = topic.slice(slash + 1);
      const entry = skill.files.find((f) => f.path === path);
      if (!entry) throw new Error(noSkillFile(id, path));
      if (!isTextType(entry.type)) throw new Error(notTextFile(path, entry.type));
      return (await readText(id, path)) ?? "";
    },
    /** The organisation's skills for outside coding agents, within the character budgets. */
    async bundle(): Promise<SkillBundleEntry[]> {
      const out: SkillBundleEntry[] = [];
      let total = 0;
      for (const skill of await this.list()) {
        if (total >= BUNDLE_TOTAL_CHARS) break;
        const body = (await readText(skill.id, MAIN_FILE).catch(() => null)) ?? "";
        let own = body.length;
        total += body.length;
        const entry: SkillBundleEntry = { id: skill.id, label: skill.label, description: skill.description ?? "", body, files: [] };
        for (const file of skill.files) {
          if (file.path === MAIN_FILE || !isTextType(file.type)) continue;
          if (own >= BUNDLE_SKILL_CHARS || total >= BUNDLE_TOTAL_CHARS) break;
          const content = await readText(skill.id, file.path).catch(() => null);
          if (content === null) continue;
          entry.files.push({ path: file.path, content });
          own += content.length;
          total += content.length;
        }
        out.push(entry);
      }
      return out;
    },
  };
}
