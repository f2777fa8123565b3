// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { fakeFetch, memoryLocal, type MemoryLocal } from "../../test/conversion";
import { localDatabaseOperations } from "./operations";

let local: MemoryLocal;
let warnings: string[];

beforeEach(() => {
  local = memoryLocal();
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((message: string) => void warnings.push(message));
});
afterEach(() => vi.restoreAllMocks());

describe("the desktop's sync to cloud", () => {
  it.each([
    { name: "a complete copy", values: [], purgeFails: false, answer: { skipped: 0, finalized: true }, purged: ["ldb"] },
    { name: "skipped value rows", values: [{ _id: "v", record: "P1", attribute: "title", value: "x" }], purgeFails: false, answer: { skipped: 1, finalized: false }, purged: [] },
    { name: "a failed removal", values: [], purgeFails: true, answer: { skipped: 0, finalized: false }, purged: [] },
  ])("removes the local copy only after $name", async ({ values, purgeFails, answer, purged }) => {
    local.answers.set("values_all", values);
    if (purgeFails)
      local.purgeDatabase = async () => {
        throw new Error("locked");
      };
    const cloud = new FakeCloud().on("databases:insert", "cdb");
    const ops = localDatabaseOperations({ cloud, local, fetch: fakeFetch({}), refresh: async () => {}, exportBundle: async () => new Uint8Array() });
    expect(await ops.syncToCloud("ldb", () => {})).toEqual(answer);
    expect(local.purged).toEqual(purged);
    expect(warnings.includes("[local] local copy removal failed")).toBe(purgeFails);
  });
});
