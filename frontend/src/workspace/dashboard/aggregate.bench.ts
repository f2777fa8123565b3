// @vitest-environment node
import { zlibSync } from "fflate";
import { beforeAll, bench, describe } from "vitest";
import { ColumnStore } from "../../columnar/store";
import type { ColumnRequest } from "../../columnar/types";
import { aggregate } from "./aggregate";
import type { Axis } from "./config";

// 50,000 patents with one to three of 2,000 applicants each, as export column files.
let seed = 11;
const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296);
const ids = Array.from({ length: 50_000 }, (_, i) => `EP${3_000_000 + i}`);
const applicants = ids.map(() => Array.from({ length: 1 + Math.floor(random() * 3) }, () => `Applicant ${Math.floor(random() * 2_000)} GmbH`));
const file = (lines: unknown[]) => zlibSync(new TextEncoder().encode(lines.map((l) => JSON.stringify(l)).join("\n") + "\n"));
const files: Record<string, Uint8Array> = { "v1/index": file(ids), "v1/applicants": file(applicants) };
const store = new ColumnStore(
  { concurrency: 2, needsUrl: false, getColumnBytes: async (r: ColumnRequest) => ({ kind: "bytes", bytes: files[r.key] }) },
  { load: async () => [], save: () => {} },
);
const KEY = "db1";
const axis: Axis = { kind: "list", attribute: "applicants" };

beforeAll(async () => {
  store.initialize(KEY, { exportVersion: 1, entries: [{ attribute: "index", key: "v1/index" }, { attribute: "applicants", key: "v1/applicants" }] }, 1);
  await store.load(KEY, "applicants");
  if (store.values(KEY, "applicants").size !== ids.length) throw new Error("the column did not load");
});

describe("Top applicants over 50,000 patents from the column store beside one counting pass into a Map (within 1.5×)", () => {
  bench("one counting pass into a Map, then the ten largest", () => {
    const values = store.values(KEY, "applicants");
    const counts = new Map<string, number>();
    for (const id of store.visibleIndex(KEY)) {
      const list = values.get(id);
      if (Array.isArray(list)) for (const name of new Set(list)) counts.set(name as string, (counts.get(name as string) ?? 0) + 1);
    }
    [...counts].sort((a, b) => b[1] - a[1]).slice(0, 10);
  });
  bench("Top applicants chart", () => {
    aggregate(axis, { ids: store.visibleIndex(KEY), column: (a) => store.values(KEY, a) }, { limit: 10, sort: "value-desc" });
  });
});
