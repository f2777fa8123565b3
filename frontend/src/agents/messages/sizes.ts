import { escapedSize } from "./text";

// Stored parts are treated as immutable, so a measure taken once per object
// holds for good; the caches only ever see objects, never the strings inside.
const textSizes = new WeakMap<object, number>();
const byteSizes = new WeakMap<object, number>();

/**
 * Characters of a string, or of the JSON text of any other value. A value
 * JSON cannot hold (a cycle, a BigInt, a throwing getter, nothing at all)
 * has no finite size.
 */
export function textSize(value: unknown): number {
  if (typeof value === "string") return value.length;
  return cached(textSizes, value, jsonLength);
}

function cached(sizes: WeakMap<object, number>, value: unknown, measure: (v: unknown) => number): number {
  if (typeof value !== "object" || value === null) return measure(value);
  const known = sizes.get(value);
  if (known !== undefined) return known;
  const size = measure(value);
  sizes.set(value, size);
  return size;
}

function jsonLength(value: unknown): number {
  try {
    const text = JSON.stringify(value);
    if (text === undefined) return Infinity;
    return text.length;
  } catch {
    return Infinity;
  }
}


/**
 * UTF-8 length of the JSON text, with every number counted at no less than 9
 * bytes (stores keep numbers as doubles) and binary buffers counted by their
 * bytes rather than by JSON's object-of-indexes form.
 */
/**
 * Records sizes the caller computed while building `value`, so that nothing
 * measures it again.
 */
export function rememberSizes(value: object, text?: number, bytes?: number): void {
  if (text !== undefined) textSizes.set(value, text);
  if (bytes !== undefined) byteSizes.set(value, bytes);
}

/**
 * The text size of an object from the sizes of its members, so that members
 * measured before are not written out again.
 */
export function composedTextSize(value: Record<string, unknown>): number {
  const known = textSizes.get(value);
  if (known !== undefined) return known;
  let size = 1;
  try {
    for (const name of Object.keys(value)) {
      const member = value[name];
      if (member === undefined || typeof member === "function" || typeof member === "symbol") continue;
      size += 1 + jsonLength(name) + 1 + (typeof member === "string" ? jsonLength(member) : textSize(member));
    }
  } catch {
    size = Infinity;
  }
  if (size === 1) size = 2;
  textSizes.set(value, size);
  return size;
}

export function byteSize(value: unknown): number {
  return cached(byteSizes, value, measureTop);
}

function measureTop(value: unknown): number {
  try {
    const size = measure(value, "", new Set());
    return size === undefined ? Infinity : size;
  } catch {
    return Infinity;
  }
}

class Unmeasurable extends Error {}

/** Bytes of `value` as JSON.stringify would write it; undefined where it writes nothing. */
function measure(value: unknown, key: string, open: Set<object>): number | undefined {
  if (typeof value === "object" && value !== null) {
    const toJSON = (value as { toJSON?: unknown }).toJSON;
    if (typeof toJSON === "function") value = toJSON.call(value, key);
  }
  switch (typeof value) {
    case "string":
      return escapedSize(value) + 2;
    case "number": {
      if (!Number.isFinite(value)) return 4;
      const digits = String(value).length;
      return Math.max(digits, 9);
    }
    case "boolean":
      return value ? 4 : 5;
    case "bigint":
      throw new Unmeasurable();
    case "object":
      break;
    default:
      return undefined;
  }
  if (value === null) return 4;
  const known = byteSizes.get(value);
  if (known !== undefined) return known;
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return 2 + value.byteLength;
  if (open.has(value)) throw new Unmeasurable();
  open.add(value);
  let size = 2;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) {
      if (i > 0) size += 1;
      size += measure(value[i], String(i), open) ?? 4;
    }
  } else {
    let first = true;
    const record = value as Record<string, unknown>;
    for (const name of Object.keys(record)) {
      const member = measure(record[name], name, open);
      if (member === undefined) continue;
      size += (first ? 0 : 1) + escapedSize(name) + 3 + member;
      first = false;
    }
  }
  open.delete(value);
  return size;
}
