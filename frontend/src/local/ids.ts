// Everything kept on this computer carries an id of "l0c" and 29 characters
// of this alphabet; the cloud never makes such ids.
const ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
const PREFIX = "l0c";

export function isLocalId(value: unknown): value is string {
  return typeof value === "string" && value.startsWith(PREFIX);
}

export function makeLocalId(randomBytes: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n))): string {
  let id = PREFIX;
  for (const byte of randomBytes(29)) id += ALPHABET[byte % 36];
  return id;
}

/** JSON text with the keys of every object sorted, so equal arguments give one text. */
export function sortedJson(value: unknown): string {
  return JSON.stringify(sortKeys(value)) ?? "null";
}

function sortKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value === null || typeof value !== "object") return value;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort()) out[key] = sortKeys((value as Record<string, unknown>)[key]);
  return out;
}

/** Structural equality of JSON-like values (key order does not count). */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return Number.isNaN(a) && Number.isNaN(b);
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!deepEqual(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (!Object.prototype.hasOwnProperty.call(b, k)) return false;
    if (!deepEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

/** The cache key of one local query. */
export function cacheKey(db: string, fn: string, args: unknown): string {
  return `local|${db}|${fn}|${sortedJson(args ?? {})}`;
}

/** The texts of a list (anything else, or a non-list, gives none). */
export function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}
