import { bench, describe } from "vitest";
import { deepEqual } from "./ids";
import { filterTrashed, trashedIds } from "./trashFilter";

// A large table's values as "values_all" answers them: 10,000 rows over 20
// attributes, with a few of the records and one attribute in the trash.
const rows = Array.from({ length: 10_000 }, (_, i) => ({
  _id: `l0cvalue${String(i).padStart(24, "0")}`,
  _creationTime: 1_700_000_000_000 + i,
  record: `EP${3_000_000 + (i % 2_500)}`,
  attribute: `l0cattr${String(i % 20).padStart(25, "0")}`,
  value: { text: `Cooling channel variant ${i}`, score: (i % 7) / 7, tags: ["housing", "cell"] },
  deletedAt: null,
}));
const text = JSON.stringify(rows);
const ids = trashedIds({ attributes: [rows[3].attribute], products: [], pages: [], patents: ["EP3000010", "EP3000020"], papers: [], standards: [] });
// The cached answer is an equal copy, so the comparison walks every row.
const previous = filterTrashed("values_all", JSON.parse(text), ids);

describe("10,000 values_all rows: the trash filter and the comparison with the cached answer", () => {
  bench("JSON.parse of the answer", () => {
    JSON.parse(text);
  });
  bench("trash filter and deep comparison", () => {
    deepEqual(previous, filterTrashed("values_all", rows, ids));
  });
});
