import { describe, expect, it } from "vitest";
import type { KeyValueStore } from "../../platform/types";
import { applyEdits, createDeviceMemoryStore, MEMORY_BLOCKED, MEMORY_FULL, memorize, NO_MEMORIES, type CloudMemories } from "./memories";

function kv(initial: Record<string, string> = {}): KeyValueStore & { data: Map<string, string>; failNext: boolean } {
  const data = new Map(Object.entries(initial));
  const store = {
    data,
    failNext: false,
    get: async (k: string) => data.get(k) ?? null,
    set: async (k: string, v: string) => {
      if (store.failNext) throw new Error("QuotaExceededError");
      data.set(k, v);
    },
    delete: async (k: string) => void data.delete(k),
  };
  return store;
}

let seq = 0;
const random = (n: number) => new Uint8Array(n).fill(++seq);
const setup = (initial: Record<string, string> = {}) => {
  const backing = kv(initial);
  const store = createDeviceMemoryStore({ kv: backing, organization: () => "org1", random, now: () => 5 });
  return { backing, store, ctx: { store } };
};

describe("memory edits", () => {
  it.each<[string, string, Parameters<typeof applyEdits>[1], string]>([
    ["overwrite", "old", [{ op: "overwrite", text: "new" }], "new"],
    ["append with one blank line", "a  \n", [{ op: "append", text: "\n b" }], "a\n\nb"],
    ["prepend onto nothing", "", [{ op: "prepend", text: "x" }], "x"],
    ["insert after by default", "one three", [{ op: "insert", find: "one", text: "two" }], "one\n\ntwo\n\nthree"],
    ["insert before", "b", [{ op: "insert", find: "b", text: "a", position: "before" }], "a\n\nb"],
    ["replace", "cat sat", [{ op: "replace", find: "cat", text: "dog" }], "dog sat"],
    ["delete", "keep drop", [{ op: "delete", find: " drop" }], "keep"],
    ["a find of text the first edit inserted", "start", [{ op: "append", text: "NEW" }, { op: "replace", find: "NEW", text: "done" }], "start\n\ndone"],
  ])("%s", (_name, body, edits, out) => expect(applyEdits(body, edits)).toBe(out));

  it("fails a find that is missing or present twice, quoting it collapsed and cut", () => {
    expect(() => applyEdits("a", [{ op: "delete", find: "zz  \n z" }])).toThrow('edits: "delete" found no match for "zz z". Read the memory again');
    const long = "word ".repeat(20);
    expect(() => applyEdits(long + long, [{ op: "replace", find: long, text: "" }])).toThrow(`edits: "replace" matched "${"word ".repeat(12).slice(0, 60)}..." more than once.`);
  });
});

describe("memorize on this computer", () => {
  it("lists, creates, reads, updates and forgets", async () => {
    const { ctx, backing } = setup();
    expect(await memorize({}, ctx)).toBe(NO_MEMORIES);
    expect(await memorize({ name: "Style", edits: [{ op: "overwrite", text: "Short answers" }] }, ctx)).toBe('Created memory "Style".\n\nShort answers');
    expect(JSON.parse(backing.data.get("memories")!).memories[0]).toMatchObject({ id: expect.stringMatching(/^lmem[a-z0-9]{28}$/), org: "org1", name: "Style" });
    expect(await memorize({ name: "  style " }, ctx)).toBe("Short answers");
    expect(await memorize({ name: "Style", edits: [{ op: "append", text: "Cite claims" }] }, ctx)).toBe('Updated memory "Style".\n\nShort answers\n\nCite claims');
    expect(await memorize({}, ctx)).toBe("Style");
    expect(await memorize({ name: "Style", edits: [{ op: "overwrite", text: " " }] }, ctx)).toBe('Memory "Style" is now empty, so it has been forgotten.');
    expect(await memorize({ name: "Gone", edits: [{ op: "overwrite", text: "" }] }, ctx)).toBe('Nothing was written: "Gone" does not exist and the edits left it empty.');
    expect(await memorize({ name: "Gone" }, ctx)).toMatch(/^No memory is named "Gone"\./);
  });

  it("leaves the memory unchanged when a later edit fails", async () => {
    const { ctx } = setup();
    await memorize({ name: "M", edits: [{ op: "overwrite", text: "x x" }] }, ctx);
    await expect(memorize({ name: "M", edits: [{ op: "append", text: "y" }, { op: "delete", find: "x" }] }, ctx)).rejects.toThrow("more than once");
    expect(await memorize({ name: "M" }, ctx)).toBe("x x");
  });

  it.each([
    [{ edits: [{ op: "append", text: "a" }] }, "Pass the name of the memory to edit alongside edits."],
    [{ name: " ", edits: [{ op: "append", text: "a" }] }, "A memory needs a name."],
    [{ name: "n".repeat(121), edits: [{ op: "append", text: "a" }] }, "Memory name is too long (maximum 120 characters)."],
    [{ name: "M", edits: [] }, "edits must be a non-empty list of edits."],
    [{ name: "M", edits: [{ op: "paste", text: "a" }] }, "op must be one of"],
    [{ name: "M", edits: [{ op: "replace", text: "a" }] }, '"replace" needs find.'],
    [{ name: "M", edits: [{ op: "overwrite", text: "x".repeat(32_769) }] }, "Memory is too long (maximum 32768 characters). Keep a memory short, or split it into two."],
  ])("refuses %o", async (input, text) => {
    await expect(memorize(input, setup().ctx)).rejects.toThrow(text);
  });

  it("refuses the 101st memory and any call when a name is taken twice", async () => {
    const full = Array.from({ length: 100 }, (_, i) => ({ id: `lmem${String(i).padStart(28, "0")}`, org: "org1", name: `m${i}`, body: "b", updated_at: 1 }));
    const { ctx } = setup({ memories: JSON.stringify({ memories: [...full, { ...full[0]!, id: `lmem${"z".repeat(28)}`, org: "org2" }] }) });
    await expect(memorize({ name: "new", edits: [{ op: "overwrite", text: "x" }] }, ctx)).rejects.toThrow("You already have 100 memories, which is the maximum.");
    const twice = setup({ memories: JSON.stringify({ memories: [full[0], { ...full[1]!, name: " M0 " }] }) });
    await expect(memorize({ name: "m0" }, twice.ctx)).rejects.toThrow('More than one memory is named "m0".');
  });

  it("restores the list when storage fails, with the storage texts", async () => {
    const { ctx, backing, store } = setup();
    await memorize({ name: "A", edits: [{ op: "overwrite", text: "1" }] }, ctx);
    backing.failNext = true;
    await expect(memorize({ name: "A", edits: [{ op: "overwrite", text: "2" }] }, ctx)).rejects.toThrow(MEMORY_FULL);
    expect((await store.list())[0]!.body).toBe("1");
    const blocked = createDeviceMemoryStore({ kv: null, organization: () => "org1" });
    await expect(memorize({ name: "A", edits: [{ op: "overwrite", text: "1" }] }, { store: blocked })).rejects.toThrow(MEMORY_BLOCKED);
  });

  it("goes to the cloud for names only the cloud has", async () => {
    const edits: unknown[] = [];
    const cloud: CloudMemories = { names: async () => ["Cloudy", "a"], body: async (n) => (n === "Cloudy" ? "from cloud" : undefined), edit: async (n, e) => (edits.push([n, e]), "cloud wrote") };
    const { ctx } = setup();
    await memorize({ name: "A", edits: [{ op: "overwrite", text: "1" }] }, ctx);
    expect(await memorize({}, { ...ctx, cloud, readCloud: true })).toBe("A\nCloudy");
    expect(await memorize({ name: "Cloudy" }, { ...ctx, cloud, readCloud: true })).toBe("from cloud");
    expect(await memorize({ name: "Cloudy", edits: [{ op: "append", text: "x" }] }, { ...ctx, cloud, readCloud: true, writeCloud: true })).toBe("cloud wrote");
    expect(await memorize({ name: "Cloudy", edits: [{ op: "append", text: "x" }] }, { ...ctx, cloud, readCloud: true, writeCloud: false })).toMatch(
      /^Memory "Cloudy" is stored in the cloud, and saving memories to the cloud is turned off on this device/,
    );
    expect(edits).toHaveLength(1);
  });
});
