import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeSkillFiles } from "../test/fakeSkillFiles";
import { memoryStore } from "../test/memoryStore";
import { BUNDLE_SKILL_CHARS, BUNDLE_TOTAL_CHARS, createDeviceSkillStore, NOT_READY, STORAGE_FULL, type DeviceSkill } from "./deviceStore";

const ID = (n: number) => `lskl${String(n).padStart(28, "0")}`;
const record = (id: string, label: string, org = "org_1"): DeviceSkill => ({
  id, org, label, description: "", pinned: false, updated_at: 1,
  files: [{ path: "SKILL.md", type: "text/markdown", size: 0, updated_at: 1 }],
});

function setup(stored?: unknown, options: { org?: string | null; failWrites?: boolean; noFiles?: boolean } = {}) {
  const kv = memoryStore({ failWrites: options.failWrites });
  if (stored !== undefined) kv.values.set("skills", typeof stored === "string" ? stored : JSON.stringify(stored));
  const files = fakeSkillFiles();
  let seq = 0;
  const store = createDeviceSkillStore({
    kv,
    files: options.noFiles ? null : files,
    organization: () => (options.org === undefined ? "org_1" : options.org),
    now: () => 1000,
    random: (n) => new Uint8Array(n).fill(seq++),
  });
  const saved = () => JSON.parse(kv.values.get("skills")!).skills as DeviceSkill[];
  return { kv, files, store, saved };
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => void (warn = vi.spyOn(console, "warn").mockImplementation(() => {})));
afterEach(() => warn.mockRestore());

describe("loading device skills", () => {
  it("keeps well-formed records of the active organisation, by label", async () => {
    const { store } = setup({
      skills: [
        record(ID(1), "beta"),
        record(ID(2), "Alpha"),
        record(ID(3), "other org", "org_2"),
        { ...record(ID(4), "bad files"), files: "SKILL.md" },
        record("lskl123", "short id"),
        record(`sk${ID(5).slice(2)}`, "wrong prefix"),
        { ...record(ID(6), "no org"), org: 7 },
      ],
    });
    expect((await store.list()).map((s) => s.label)).toEqual(["Alpha", "beta"]);
  });

  it.each([["not json {"], [JSON.stringify({ skills: "x" })]])("counts an unreadable entry %j as empty", async (stored) => {
    const { store } = setup(stored);
    expect(await store.list()).toEqual([]);
    expect(warn).toHaveBeenCalledWith("[skills] local store unreadable", expect.anything());
  });

  it("removes the files of skills that have no record once", async () => {
    const { store, files } = setup({ skills: [record(ID(1), "kept", "org_2")] });
    files.bytes.set(`${ID(1)}/SKILL.md`, new Uint8Array());
    files.bytes.set(`${ID(9)}/SKILL.md`, new Uint8Array(1));
    files.bytes.set(`${ID(9)}/refs/a.md`, new Uint8Array(1));
    await store.list();
    expect([...files.bytes.keys()]).toEqual([`${ID(1)}/SKILL.md`]);
    files.bytes.set(`${ID(8)}/SKILL.md`, new Uint8Array(1));
    await store.list();
    expect(files.bytes.has(`${ID(8)}/SKILL.md`)).toBe(true);
  });

  it("leaves files alone when no skill was loaded, and logs a failed sweep", async () => {
    const empty = setup();
    empty.files.bytes.set(`${ID(9)}/SKILL.md`, new Uint8Array(1));
    await empty.store.list();
    expect(empty.files.bytes.size).toBe(1);

    const failing = setup({ skills: [record(ID(1), "a")] });
    failing.files.keys = () => Promise.reject(new Error("io"));
    await failing.store.list();
    expect(warn).toHaveBeenCalledWith("[skills] local file sweep failed", expect.anything());
  });
});

describe("writing device skills", () => {
  it("writes the instructions first, then the record", async () => {
    const { store, files, kv, saved } = setup();
    const setSpy = vi.spyOn(kv, "set").mockImplementation(async (key, value) => {
      files.log.push("record");
      kv.values.set(key, value);
    });
    const skill = await store.create({ label: "Alpha", description: "d", instructions: "ü step" });
    expect(files.log).toEqual(["write SKILL.md", "record"]);
    expect(skill.id).toMatch(/^lskl[a-z0-9]{28}$/);
    expect(saved()).toEqual([
      { id: skill.id, org: "org_1", label: "Alpha", description: "d", pinned: false, updated_at: 1000,
        files: [{ path: "SKILL.md", type: "text/markdown", size: 7, updated_at: 1000 }] },
    ]);
    setSpy.mockRestore();
  });

  it.each([
    [{ label: "x".repeat(121), description: "", instructions: "" }, "Skill name is too long (maximum 120 characters)."],
    [{ label: "", description: "x".repeat(1025), instructions: "" }, "Skill description is too long (maximum 1024 characters)."],
    [{ label: "", description: "", instructions: "x".repeat(65_537) }, "Skill instructions are too long (maximum 65536 characters)."],
  ])("refuses a skill over its limits: %#", async (fields, message) => {
    const { store, files } = setup();
    await expect(store.create(fields)).rejects.toThrow(message);
    expect(files.bytes.size).toBe(0);
  });

  it.each([
    ["no active organisation", { org: null }, NOT_READY],
    ["no file store", { noFiles: true }, NOT_READY],
    ["a full disk", { failWrites: true }, STORAGE_FULL],
  ] as [string, { org?: null; noFiles?: boolean; failWrites?: boolean }, string][])("fails with %s and keeps the list unchanged", async (_, options, message) => {
    const { store } = setup({ skills: [record(ID(1), "a")] }, options);
    await expect(store.create({ label: "b", description: "", instructions: "" })).rejects.toThrow(message);
    if (options.org !== null) expect((await store.list()).map((s) => s.label)).toEqual(["a"]);
    if ("failWrites" in options) expect(warn).toHaveBeenCalledWith("[skills] local store persist failed", expect.anything());
  });

  it("checks every text file and upload before any byte is written", async () => {
    const { store, files } = setup();
    const { id } = await store.create({ label: "a", description: "", instructions: "" });
    await store.writeTextFile(id, "Reference.md", "x");
    await store.uploadFile(id, "logo.png", new Uint8Array([1, 2]), "");
    const cases: [() => Promise<unknown>, string][] = [
      [() => store.writeTextFile(id, "reference.md", "y"), "A file named Reference.md already exists."],
      [() => store.writeTextFile(id, "logo.png", "y"), "logo.png is not a text file and cannot be edited here."],
      [() => store.writeTextFile(id, "b.md", "x".repeat(65_537)), "Skill file is too long (maximum 65536 characters)."],
      [() => store.writeTextFile(id, "Skill.md", "x"), "SKILL.md is managed by the skill itself."],
      [() => store.uploadFile(id, "a/b/c/d.md", new Uint8Array()), "File path may be at most 3 levels deep."],
      [() => store.uploadFile(id, "big.bin", new Uint8Array(2_097_153)), "File is too large (maximum 2 MB)."],
      [() => store.writeTextFile(ID(7), "a.md", ""), `Unknown skill: ${ID(7)}`],
    ];
    const before = files.log.length;
    for (const [run, message] of cases) await expect(run()).rejects.toThrow(message);
    expect(files.log.length).toBe(before);
    const skill = (await store.list())[0];
    expect(skill.files.map((f) => [f.path, f.type, f.size])).toEqual([
      ["Reference.md", "text/markdown", 1],
      ["SKILL.md", "text/markdown", 0],
      ["logo.png", "application/octet-stream", 2],
    ]);
  });

  it("allows 50 files and refuses the 51st", async () => {
    const { store } = setup();
    const { id } = await store.create({ label: "a", description: "", instructions: "" });
    for (let i = 1; i < 50; i++) await store.writeTextFile(id, `f${i}.md`, "");
    await expect(store.uploadFile(id, "one-more.md", new Uint8Array())).rejects.toThrow("A skill may hold at most 50 files.");
    await store.writeTextFile(id, "f1.md", "rewritten");
  });

  it("reads files back, and reports lost bytes", async () => {
    const { store, files } = setup();
    const { id } = await store.create({ label: "a", description: "", instructions: "go" });
    await store.uploadFile(id, "data.csv", new Uint8Array([65]), "text/x-custom");
    expect(await store.readFile(id, "data.csv")).toEqual({ bytes: new Uint8Array([65]), type: "text/x-custom" });
    expect(await store.readFile(id, "none.md")).toBeNull();
    files.bytes.set(`${id}/data.csv`, new Uint8Array([65, 66]));
    await expect(store.readFile(id, "data.csv")).rejects.toThrow("data.csv is missing from the skills on this device.");
    files.bytes.delete(`${id}/SKILL.md`);
    await expect(store.readText(id, "SKILL.md")).rejects.toThrow("SKILL.md is missing from the skills on this device.");
  });

  it("describes and removes files: the record first, then the bytes", async () => {
    const { store, files, kv } = setup();
    const { id } = await store.create({ label: "a", description: "", instructions: "" });
    await store.writeTextFile(id, "refs/a.md", "x");
    await store.describeFile(id, "refs/a.md", "what");
    await store.describeFile(id, "refs/a.md", "");
    await store.writeTextFile(id, "refs/a.md", "xy");
    expect((await store.list())[0].files[1]).toMatchObject({ path: "refs/a.md", description: "what", size: 2 });
    await expect(store.describeFile(id, "b.md", "x")).rejects.toThrow("Unknown file: b.md");
    await expect(store.removeFile(id, "SKILL.md")).rejects.toThrow("SKILL.md cannot be removed.");
    await expect(store.removeFile(id, "b.md")).rejects.toThrow("Unknown file: b.md");

    const order: string[] = [];
    vi.spyOn(kv, "set").mockImplementation(async () => void order.push("record"));
    vi.spyOn(files, "remove").mockImplementation(async () => void order.push("bytes"));
    await store.removeFile(id, "refs/a.md");
    expect(order).toEqual(["record", "bytes"]);
  });

  it("duplicates a skill with its icon and every file", async () => {
    const { store, files } = setup();
    const source = await store.create({ label: "a", description: "", icon: "flag", instructions: "steps" });
    await store.uploadFile(source.id, "img.png", new Uint8Array([9]));
    const copy = await store.duplicate({ label: "a copy", description: "d", source: source.id });
    expect(copy).toMatchObject({ label: "a copy", icon: "flag", pinned: false });
    expect(copy.files.map((f) => f.path)).toEqual(["SKILL.md", "img.png"]);
    expect(await store.readText(copy.id, "SKILL.md")).toBe("steps");
    expect(files.bytes.get(`${copy.id}/img.png`)).toEqual(new Uint8Array([9]));
    await store.remove(source.id);
    expect([...files.bytes.keys()].every((k) => k.startsWith(copy.id))).toBe(true);
  });
});

describe("the bundle for outside coding agents", () => {
  it("takes the text files of each skill within the budgets", async () => {
    const big = new Uint8Array(BUNDLE_SKILL_CHARS).fill(120);
    const file = (path: string, size: number, type = "text/plain") => ({ path, type, size, updated_at: 1 });
    const skills = [1, 2, 3, 4, 5, 6].map((n) => ({
      ...record(ID(n), `s${n}`),
      files: [file("SKILL.md", 2, "text/markdown"), file("big.txt", big.length), file("img.png", 1, "image/png"), file("more.txt", 1)],
    }));
    const { store, files } = setup({ skills });
    for (const n of [1, 2, 3, 4, 5, 6]) {
      files.bytes.set(`${ID(n)}/SKILL.md`, new TextEncoder().encode("go"));
      files.bytes.set(`${ID(n)}/big.txt`, n === 1 ? new Uint8Array(3) : big);
      files.bytes.set(`${ID(n)}/img.png`, new Uint8Array(1));
      files.bytes.set(`${ID(n)}/more.txt`, new TextEncoder().encode("m"));
    }
    const bundle = await store.bundle();
    // The first skill's big file lost its bytes, so it is left out and the next file follows.
    expect(bundle[0]).toEqual({ id: ID(1), label: "s1", description: "", body: "go", files: [{ path: "more.txt", content: "m" }] });
    // Each further big file fills its skill's share; once four of them are taken, the sixth skill no longer fits the total.
    expect(bundle.map((s) => s.files.map((f) => f.path))).toEqual([["more.txt"], ["big.txt"], ["big.txt"], ["big.txt"], ["big.txt"]]);
  });
});

describe("the topic reader of the learn tool", () => {
  it("reads only skills of the active organisation, and nothing for other ids", async () => {
    const { store, files } = setup({ skills: [record(ID(1), "ours"), record(ID(2), "theirs", "org_2")] });
    files.bytes.set(`${ID(1)}/SKILL.md`, new Uint8Array());
    files.bytes.set(`${ID(2)}/SKILL.md`, new Uint8Array());
    expect(await store.topic(ID(1))).toBe(`ours (${ID(1)})`);
    for (const topic of [ID(2), `${ID(2)}/SKILL.md`, "web-browsing", "lskl-short"]) expect(await store.topic(topic)).toBeNull();
  });
});
