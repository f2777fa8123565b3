import { unzlibSync } from "fflate";
import { warn } from "./types";

export function inflateText(bytes: Uint8Array): string {
  return new TextDecoder().decode(unzlibSync(bytes));
}

/** The lines of a file; a final line feed ends the last line rather than starting an empty one. */
export function fileLines(text: string): string[] {
  const lines = text.split("\n");
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

const LF = 0x0a;
const NULL_TEXT = new TextEncoder().encode("null");

/**
 * The lines of an inflated file as the bytes of one JSON array (an empty line
 * is null), and how many lines there are; a final line feed ends the last
 * line rather than starting an empty one. Done on bytes, before decoding: one
 * parse of the whole column is far quicker than a parse per line, and the
 * bytes are cheaper to rewrite than the decoded text.
 */
function asJsonArray(raw: Uint8Array): { json: Uint8Array; lines: number } {
  if (raw.length === 0) return { json: new Uint8Array([0x5b, 0x5d]), lines: 0 };
  const end = raw[raw.length - 1] === LF ? raw.length - 1 : raw.length;
  let feeds = 0;
  let empty = 0;
  let start = 0;
  for (let at = raw.indexOf(LF); at !== -1 && at < end; at = raw.indexOf(LF, at + 1)) {
    if (at === start) empty += 1;
    feeds += 1;
    start = at + 1;
  }
  if (end === start) empty += 1;
  const json = new Uint8Array(end + 2 + empty * NULL_TEXT.length);
  json[0] = 0x5b;
  if (empty === 0) {
    json.set(raw.subarray(0, end), 1);
    for (let at = json.indexOf(LF, 1); at !== -1; at = json.indexOf(LF, at + 1)) json[at] = 0x2c;
  } else {
    let out = 1;
    let lineStart = true;
    for (let i = 0; i < end; i++) {
      const byte = raw[i];
      if (byte === LF) {
        if (lineStart) {
          json.set(NULL_TEXT, out);
          out += NULL_TEXT.length;
        }
        json[out++] = 0x2c;
        lineStart = true;
      } else {
        json[out++] = byte;
        lineStart = false;
      }
    }
    if (lineStart) json.set(NULL_TEXT, out);
  }
  json[json.length - 1] = 0x5d;
  return { json, lines: feeds + 1 };
}

/**
 * One attribute's values in a dataset: an array aligned with the index and
 * the index's row of each id, so that a column file is taken in as the one
 * array it parses to rather than by one map insertion per record (which costs
 * more than the parse). A cell that is null or undefined holds no value; ids
 * the index lacks (an optimistic insert given a value) are kept apart.
 */
export class ColumnValues implements ReadonlyMap<string, unknown> {
  #rows: ReadonlyMap<string, number>;
  #index: readonly string[];
  #cells: unknown[];
  #others = new Map<string, unknown>();
  #size = -1;

  constructor(rows: ReadonlyMap<string, number>, index: readonly string[], cells: unknown[] = []) {
    this.#rows = rows;
    this.#index = index;
    this.#cells = cells;
  }

  get size(): number {
    if (this.#size < 0) {
      let n = this.#others.size;
      for (let r = 0; r < this.#index.length; r++) if (this.#cells[r] != null) n += 1;
      this.#size = n;
    }
    return this.#size;
  }

  get(id: string): unknown {
    const row = this.#rows.get(id);
    if (row === undefined) return this.#others.get(id);
    const value = this.#cells[row];
    return value == null ? undefined : value;
  }

  has(id: string): boolean {
    return this.get(id) !== undefined;
  }

  set(id: string, value: unknown): this {
    const row = this.#rows.get(id);
    if (row !== undefined) this.#cells[row] = value;
    else if (value == null) this.#others.delete(id);
    else this.#others.set(id, value);
    this.#size = -1;
    return this;
  }

  /** Takes in a file's row-aligned values; an empty cell leaves what is held. */
  fill(cells: unknown[]): void {
    this.#size = -1;
    if (this.#cells.length === 0 && cells.length >= this.#index.length) {
      this.#cells = cells;
      return;
    }
    for (let r = 0; r < this.#index.length; r++) if (cells[r] != null) this.#cells[r] = cells[r];
  }

  /** The same values over another index; an id it lacks is dropped. */
  rebase(rows: ReadonlyMap<string, number>, index: readonly string[]): ColumnValues {
    const next = new ColumnValues(rows, index, new Array(index.length));
    for (const [id, value] of this) if (rows.has(id)) next.set(id, value);
    return next;
  }

  *entries(): MapIterator<[string, unknown]> {
    for (let r = 0; r < this.#index.length; r++) {
      const value = this.#cells[r];
      if (value != null) yield [this.#index[r], value];
    }
    yield* this.#others;
  }

  *keys(): MapIterator<string> {
    for (const [id] of this.entries()) yield id;
  }

  *values(): MapIterator<unknown> {
    for (const [, value] of this.entries()) yield value;
  }

  [Symbol.iterator](): MapIterator<[string, unknown]> {
    return this.entries();
  }

  forEach(callback: (value: unknown, id: string, map: ReadonlyMap<string, unknown>) => void, thisArg?: unknown): void {
    for (const [id, value] of this.entries()) callback.call(thisArg, value, id, this);
  }
}

/**
 * Reads an NDJSON column aligned with the index into `values` (line i is
 * record i, an empty line no value). False when the file has fewer lines than
 * the index: a file not yet consistent, or cut off. Empty lines count, so a
 * sparse column is complete.
 */
export function readColumnFile(bytes: Uint8Array, index: readonly string[], values: ColumnValues): boolean {
  const raw = unzlibSync(bytes);
  const { json, lines: lineCount } = asJsonArray(raw);
  if (lineCount < index.length) return false;
  // A file with a bad line gives another count and is read line by line, losing only that line.
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(new TextDecoder().decode(json));
  } catch {
    parsed = null;
  }
  if (Array.isArray(parsed) && parsed.length === lineCount) {
    values.fill(parsed);
    return true;
  }
  const lines = fileLines(new TextDecoder().decode(raw));
  const cells = new Array<unknown>(index.length);
  for (let i = 0; i < index.length; i++) {
    const line = lines[i];
    if (line === "") continue;
    try {
      cells[i] = JSON.parse(line);
    } catch {
      warn("Failed to parse NDJSON line:", line.slice(0, 200));
    }
  }
  values.fill(cells);
  return true;
}
