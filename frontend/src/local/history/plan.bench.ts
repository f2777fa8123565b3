import { bench, describe } from "vitest";
import { planStep, type PlanWorld } from "./plan";
import type { Operation } from "./types";

// A step as large as undo takes: 4,000 cell edits and page renames spread
// over 16 operations, with values and settings of a realistic size.
const operations: Operation[] = Array.from({ length: 16 }, (_, o) => ({
  _id: `l0cop${String(o).padStart(27, "0")}`,
  step: "s1",
  state: "done",
  stackedAt: 1_000 + o,
  changedAt: 1_000 + o,
  images: Array.from({ length: 250 }, (_, i) => {
    const n = o * 250 + i;
    if (n % 10 === 0) {
      const page = { _id: `page${n}`, name: `Page ${n}`, type: "table", settings: { columns: Array.from({ length: 12 }, (_, c) => ({ id: `col${c}`, width: 120 })) } };
      return { table: "pages", id: `page${n}`, before: page, after: { ...page, name: `Renamed ${n}` } };
    }
    const cell = { _id: `value${n}`, record: `EP${3_000_000 + n}`, attribute: `attr${n % 20}`, value: { text: `Cooling channel variant ${n}`, tags: ["housing", "cell"] } };
    return { table: "values", id: `value${n}`, before: cell, after: { ...cell, value: { ...cell.value, text: `Edited ${n}` } } };
  }),
  docs: [],
}));

const world = (): PlanWorld => ({
  now: 5_000,
  newId: () => "l0cnew0000000000000000000000000",
  attributeName: (id) => `Attribute ${id}`,
  docKind: () => "note",
  attributes: [],
  pages: new Map(),
});

describe("a step of 4,000 writes: planning beside copying its images", () => {
  bench("structuredClone of the operations", () => {
    structuredClone(operations);
  });
  bench("planStep", () => {
    planStep(operations, "undo", world());
  });
});
