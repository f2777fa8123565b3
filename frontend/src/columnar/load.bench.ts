// @vitest-environment node
import { unzlibSync, zlibSync } from "fflate";
import { bench, describe } from "vitest";
import { ColumnValues, fileLines, readColumnFile } from "./columnFile";

// A 50,000-record title column, as an export writes it and as one JSON array.
// The ids as the store holds them: read from the index file.
const index = fileLines(Array.from({ length: 50_000 }, (_, i) => `EP${3_000_000 + i}`).join("\n"));
const rows = new Map(index.map((id, row) => [id, row]));
const titles = index.map((_, i) => (i % 9 === 0 ? null : `Battery housing with cooling channel, variant ${i}`));
const encoder = new TextEncoder();
const ndjson = zlibSync(encoder.encode(titles.map((t) => (t === null ? "" : JSON.stringify(t))).join("\n") + "\n"));
const array = zlibSync(encoder.encode(JSON.stringify(titles)));

describe("a 50,000-record column: inflate, split, parse and map beside one JSON.parse", () => {
  bench("inflate and JSON.parse of the values as one array", () => {
    JSON.parse(new TextDecoder().decode(unzlibSync(array)));
  });
  bench("column file into the store's column values", () => {
    readColumnFile(ndjson, index, new ColumnValues(rows, index));
  });
});

describe("inflating the column: fflate beside the platform's DecompressionStream", () => {
  bench("fflate unzlibSync", () => {
    unzlibSync(ndjson);
  });
  bench.skipIf(typeof DecompressionStream === "undefined")("DecompressionStream deflate", async () => {
    await new Response(new Blob([ndjson]).stream().pipeThrough(new DecompressionStream("deflate"))).arrayBuffer();
  });
});
